#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace mirvane::guardian {

// Forks a small guardian process that outlives this one. When this process ends in any way
// (a quit, SIGKILL, a crash, a lost display), the guardian interrupts every server group it
// was told about and not told to forget, kills what is left after the grace, and exits.
// Call at the top of main, before any thread exists. A guardian that dies is noticed and
// started again as `program` run with `mode_switch`. False when it could not be started.
bool start(std::filesystem::path program = "/proc/self/exe");

// The program's one argument that makes it a guardian (started again after a guardian died),
// and what main runs then: the link is descriptor 3. Returns the exit status.
inline constexpr std::string_view mode_switch = "--guardian";
int run_as_guardian();

// A started server's process group, to be stopped if this process dies; no-ops without a
// guardian (tests). Never blocks: a guardian that cannot be told is logged.
void watch(pid_t group);
// The group has been stopped or has ended by itself: it needs no watching any more. A forget
// that overtakes its watch cancels it.
void forget(pid_t group);

// The guardian's process, while there is one.
std::optional<pid_t> process();

// One message on the link: "+GROUP" (watch) or "-GROUP" (forget), with an optional line feed.
struct Message {
  bool watch;
  pid_t group;
};
std::optional<Message> parse_message(std::string_view text);

}  // namespace mirvane::guardian
