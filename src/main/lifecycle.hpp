#pragma once

#include <string>
#include <vector>

#include "shell.hpp"

namespace mirvane {

// Opens /dev/null on whichever of descriptors 0-2 is closed, so that nothing the program opens
// later (the guardian's link, the log) becomes its standard input, output or error.
void open_standard_streams();

// "-V" or "--version" anywhere, exactly: print the banner and end.
bool asks_for_version(const std::vector<std::string>& args);

// "-h" or "--help" anywhere, exactly (the version switch wins): print the usage and end.
bool asks_for_help(const std::vector<std::string>& args);

// What --help prints: the usage line, the environment the program reads, where its log is.
std::string usage_text();

// "Mirvane 0.6.0", and the log line a start begins with.
std::string version_banner();
std::string start_line();

enum class RunEvent { Ready, Exit };

// On exit: stop the server this program started, or leave an attached one running.
void on_run_event(App& app, RunEvent event);

}  // namespace mirvane
