#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "env.hpp"
#include "os.hpp"

namespace mirvane::daemon {

// Where the desktop log lives; nothing without a home folder.
std::optional<std::filesystem::path> log_path(Os os, const Env& env);

// Masks every "token=" value in the text (up to the next "&" or the end), whatever the text
// is, and every occurrence of each of `secrets`.
std::string redact(std::string_view text, std::span<const std::string> secrets = {});

}  // namespace mirvane::daemon
