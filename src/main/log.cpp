#include "log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "daemon/env.hpp"
#include "daemon/logging.hpp"
#include "daemon/utf8.hpp"

namespace mirvane {
namespace {

constexpr std::size_t kept_tokens = 8;

std::mutex tokens_mutex;
std::vector<std::string> tokens;  // guarded by tokens_mutex

std::vector<std::string> masked_tokens() {
  std::lock_guard lock(tokens_mutex);
  return tokens;
}

// The Unicode line breaks, which a reader may split lines on as it does on "\n".
struct LineBreak {
  std::string_view utf8;
  std::string_view escaped;
};
constexpr LineBreak line_breaks[] = {
    {"\xC2\x85", "\\u0085"}, {"\xE2\x80\xA8", "\\u2028"}, {"\xE2\x80\xA9", "\\u2029"}};

const LineBreak* line_break_at(std::string_view text) {
  for (const LineBreak& line_break : line_breaks)
    if (text.starts_with(line_break.utf8)) return &line_break;
  return nullptr;
}

// Escapes control characters and line breaks in a message that is valid UTF-8.
std::string escape_controls(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t at = 0; at < message.size(); ++at) {
    const char c = message[at];
    const auto byte = static_cast<unsigned char>(c);
    if (const LineBreak* line_break = line_break_at(message.substr(at))) {
      out += line_break->escaped;
      at += line_break->utf8.size() - 1;
    } else if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out;
}

// Creates the missing folders up to `folder` readable by the user alone; folders that
// exist already keep their mode.
void create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty() || ::mkdir(folder.c_str(), 0700) == 0 || errno != ENOENT) return;
  if (folder.parent_path() == folder) return;
  create_private_folders(folder.parent_path());
  ::mkdir(folder.c_str(), 0700);
}

}  // namespace

std::string log_line(std::chrono::system_clock::time_point now, std::string_view message) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string line = std::to_string(seconds < 0 ? 0 : seconds);
  line += ' ';
  line += escape_controls(daemon::lossy_utf8(message));
  line += '\n';
  return line;
}

void log(std::string_view message) {
  // A fresh snapshot each time: nothing about the log is cached between calls.
  const auto path = daemon::log_path(daemon::built_os, daemon::Env::from_process(daemon::built_os));
  if (!path) return;
  if (path->has_parent_path()) create_private_folders(path->parent_path());
  const std::string line = log_line(std::chrono::system_clock::now(), masked(message));
  const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // A log made by an older version, or by hand, may be readable by others.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
    ::fchmod(fd, 0600);
  // One write per line, so lines of two threads do not interleave.
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

std::string masked(std::string_view text) {
  return daemon::redact(text, masked_tokens());
}

void mask_in_log(std::string token) {
  std::lock_guard lock(tokens_mutex);
  if (token.empty() || std::find(tokens.begin(), tokens.end(), token) != tokens.end()) return;
  tokens.push_back(std::move(token));
  if (tokens.size() > kept_tokens) tokens.erase(tokens.begin());
}

}  // namespace mirvane
