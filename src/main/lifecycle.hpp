#pragma once

#include <string>
#include <vector>

#include "shell.hpp"

namespace mirvane {

// "-V" or "--version" anywhere, exactly: print the banner and end.
bool asks_for_version(const std::vector<std::string>& args);

inline constexpr const char* version_banner = "Mirvane 0.6.0";
inline constexpr const char* start_line = "Mirvane 0.6.0 starting";

enum class RunEvent { Ready, Exit };

// On exit: stop the server this program started, or leave an attached one running.
void on_run_event(App& app, RunEvent event);

}  // namespace mirvane
