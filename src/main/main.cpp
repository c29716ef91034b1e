#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gtk_app.hpp"
#include "guardian.hpp"
#include "lifecycle.hpp"
#include "log.hpp"

int main(int argc, char** argv) {
  // Before anything opens a descriptor: GTK's warnings go to descriptor 2, whatever it is.
  mirvane::open_standard_streams();
  if (argc == 2 && argv[1] == mirvane::guardian::mode_switch)
    return mirvane::guardian::run_as_guardian();
  const std::vector<std::string> args(argv, argv + argc);
  if (mirvane::asks_for_version(args)) {
    std::printf("%s\n", mirvane::version_banner().c_str());
    return 0;
  }
  if (mirvane::asks_for_help(args)) {
    std::fputs(mirvane::usage_text().c_str(), stdout);
    return 0;
  }
  // Before GTK and before any thread: a fork is only safe here.
  const bool guarded = mirvane::guardian::start();
  mirvane::log(mirvane::start_line());
  if (!guarded)
    mirvane::log(
        "could not start the guardian: a server started now is not stopped if Mirvane dies");
  const int status = mirvane::run_application(argv[0]);
  // Connection workers are detached and may still run: end without running static
  // destructors underneath them.
  std::fflush(nullptr);
  _exit(status);
}
