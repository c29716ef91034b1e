#include "commands.hpp"

namespace mirvane::daemon {

Command start_command(const Launcher& launcher, std::uint16_t port) {
  if (launcher.kind == Launcher::Kind::Wsl)
    return wsl_shell_command(launcher.path, wsl_launch_script);
  // A bare name ("tarnix" as the override) names a file in the working folder, which is what
  // discovery checked; run as it is, it would be looked up on the search path instead.
  const auto& path = launcher.path;
  return {path.has_parent_path() ? path : std::filesystem::path(".") / path,
          {"serve", "--port", std::to_string(port)}};
}

Command wsl_stop_command(const std::filesystem::path& wsl, std::uint32_t pid) {
  return {wsl, {"-e", "kill", "-INT", std::to_string(pid)}};
}

Command wsl_shell_command(const std::filesystem::path& wsl, std::string script) {
  return {wsl, {"-e", "sh", "-c", std::move(script)}};
}

}  // namespace mirvane::daemon
