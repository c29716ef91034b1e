#include "lifecycle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "log.hpp"
#include "version.hpp"

namespace mirvane {

bool asks_for_version(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& arg) { return arg == "-V" || arg == "--version"; });
}

void open_standard_streams() {
  // In order, so that the lowest free descriptor /dev/null gets is the one missing.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null > fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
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
