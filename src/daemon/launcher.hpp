#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace mirvane::daemon {

// How the server tool is run: its own executable, or through wsl.exe on a Windows host.
struct Launcher {
  enum class Kind { Native, Wsl };
  Kind kind;
  std::filesystem::path path;  // the tool for Native, wsl.exe for Wsl

  // Every server command then runs through wsl.exe.
  bool is_wsl() const { return kind == Kind::Wsl; }

  bool operator==(const Launcher&) const = default;
};

// Native("/path") / Wsl("C:\\...") with the path quoted and escaped, as the log shows it.
std::string to_text(const Launcher& launcher);
// None, or Some(...) around the launcher's text.
std::string to_text(const std::optional<Launcher>& launcher);

}  // namespace mirvane::daemon
