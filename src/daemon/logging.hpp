#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "env.hpp"
#include "os.hpp"

namespace mirvane::daemon {

// Where the desktop log lives; nothing without a home folder.
std::optional<std::filesystem::path> log_path(Os os, const Env& env);

// Masks the value of the first "token=" in the text, whatever the text is.
std::string redact(std::string_view text);

}  // namespace mirvane::daemon
