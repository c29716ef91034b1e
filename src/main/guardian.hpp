#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <utility>

namespace mirvane::guardian {

// Forks a small guardian process that outlives this one. When this process ends in any way
// (a quit, SIGKILL, a crash, a lost display), the guardian interrupts every server group it
// was told about and not told to forget, kills what is left after the grace, and exits.
// Call at the top of main, before any thread exists. False when it could not be started.
bool start();

// A started server's process group, to be stopped if this process dies; no-ops without a
// guardian (tests).
void watch(pid_t group);
// The group has been stopped or has ended by itself: it needs no watching any more.
void forget(pid_t group);

// One line the guardian reads: '+' or '-' and a process group, "+1234"; nothing for anything
// else.
std::optional<std::pair<char, pid_t>> parse_message(std::string_view line);

}  // namespace mirvane::guardian
