#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "env.hpp"
#include "launcher.hpp"
#include "os.hpp"

namespace mirvane::daemon {

using FileTest = std::function<bool(const std::filesystem::path&)>;

// The folders of a search-path value, in order; empty entries give no folder.
std::vector<std::filesystem::path> split_path(Os os, std::string_view value);

// Every place the tool may be installed, in the order they are tried.
std::vector<std::filesystem::path> tarnix_candidates(Os os, const Env& env);

// Where wsl.exe may be, in the order it is tried (Windows only).
std::vector<std::filesystem::path> wsl_exe(const Env& env);

// True when `tool` is a place a terminal would not find by the name "tarnix": the
// MIRVANE_TARNIX override or a uv tool environment.
bool found_off_path(Os os, const Env& env, const std::filesystem::path& tool);

// The first candidate that passes `file_exists`, or wsl.exe on Windows, or nothing.
std::optional<Launcher> find_tarnix(Os os, const Env& env, const FileTest& file_exists);

}  // namespace mirvane::daemon
