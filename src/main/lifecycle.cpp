#include "lifecycle.hpp"

#include <algorithm>

#include "log.hpp"
#include "version.hpp"

namespace mirvane {

bool asks_for_version(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& arg) { return arg == "-V" || arg == "--version"; });
}

std::string version_banner() {
  return std::string("Mirvane ") + version;
}

std::string start_line() {
  return version_banner() + " starting";
}

void on_run_event(App& app, RunEvent event) {
  if (event != RunEvent::Exit) return;
  if (!app.shell().started.stop_at_exit()) log("leaving the attached tarnix serve running");
}

}  // namespace mirvane
