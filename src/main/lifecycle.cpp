/*
 * Answers the version and help switches and builds the start banner. Reopens missing standard
 * descriptors before anything else opens one. On the Exit event, stops the started server or only
 * logs that an attached one keeps running.
 */
#include "lifecycle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "log.hpp"
#include "version.hpp"

namespace mirvane {

bool asks_for_version(const std::vector<std::string>& args) {
  // Every element is compared, argv[0] included, and only exact matches count.
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& arg) { return arg == "-V" || arg == "--version"; });
}

bool asks_for_help(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& arg) { return arg == "-h" || arg == "--help"; });
}

std::string usage_text() {
  return "Usage: mirvane-desktop [-V | --version] [-h | --help]\n"
         "The desktop window of tarnix, a web service that runs on this computer.\n"
         "\n"
         "  -V, --version  print the version and exit\n"
         "  -h, --help     print this help and exit\n"
         "\n"
         "The tarnix tool is looked for through MIRVANE_TARNIX (its path), UV_TOOL_BIN_DIR,\n"
         "XDG_BIN_HOME (or ~/.local/bin), UV_TOOL_DIR, XDG_DATA_HOME (or ~/.local/share) and\n"
         "PATH, in that order. HOME holds the server's state file, ~/.config/mirvane/serve.json.\n"
         "The log is $XDG_STATE_HOME/mirvane/desktop.log (by default\n"
         "~/.local/state/mirvane/desktop.log).\n";
}

void open_standard_streams() {
  // In order, so that the lowest free descriptor /dev/null gets is the one missing.
  for (int fd = 0; fd <= 2; ++fd) {
    // Skips a descriptor that is open, or whose check failed for any reason other than EBADF.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    // Descriptors below fd are open by now, so open returns fd itself when fd was closed and it
    // simply stays; a larger number is duplicated onto fd and closed, and -1 is skipped.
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
  // A Ready event changes nothing.
  if (event != RunEvent::Exit) return;
  // A false result leaves the server running, and only this line records it.
  if (!app.shell().started.stop_at_exit()) log("leaving the attached tarnix serve running");
}

}  // namespace mirvane
