#include "server_state.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "child.hpp"
#include "daemon/commands.hpp"
#include "daemon/health.hpp"

namespace mirvane {

bool exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<daemon::ServeState> read_state(const std::optional<daemon::Launcher>& launcher,
                                             const daemon::Env& env) {
  std::string text;
  if (launcher && launcher->is_wsl()) {
    // A missing file only prints nothing; the exit status does not matter.
    const auto read =
        run_to_end(daemon::wsl_shell_command(launcher->path, daemon::wsl_read_state_script),
                   {.out = Stream::Pipe});
    const auto* finished = std::get_if<Finished>(&read);
    if (finished == nullptr) return std::nullopt;
    text = finished->output;
  } else {
    const auto path = daemon::state_path(env);
    if (!path) return std::nullopt;
    std::ifstream file(*path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream contents;
    contents << file.rdbuf();
    if (file.bad()) return std::nullopt;
    text = contents.str();
  }
  return daemon::parse_state(text);
}

std::optional<daemon::ServeState> answering_server(const std::optional<daemon::Launcher>& launcher,
                                                   const daemon::Env& env) {
  auto state = read_state(launcher, env);
  if (state && daemon::healthy(state->port, state->token, probe_limit)) return state;
  return std::nullopt;
}

}  // namespace mirvane
