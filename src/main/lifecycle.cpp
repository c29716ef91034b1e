#include "lifecycle.hpp"

#include <algorithm>
#include <utility>

#include "connect.hpp"
#include "log.hpp"

namespace mirvane {

bool asks_for_version(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& arg) { return arg == "-V" || arg == "--version"; });
}

void on_run_event(App& app, RunEvent event) {
  if (event != RunEvent::Exit) return;
  auto slot = app.shell().started.lock();
  slot->exiting = true;
  auto server = std::exchange(slot->server, std::nullopt);
  if (server) {
    stop(std::move(*server));  // with the lock held: a worker waits rather than races
  } else {
    log("leaving the attached tarnix serve running");
  }
}

}  // namespace mirvane
