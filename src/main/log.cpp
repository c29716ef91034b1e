#include "log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <variant>
#include <vector>

#include "child.hpp"
#include "daemon/env.hpp"
#include "daemon/fd.hpp"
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

namespace {

std::atomic<bool> said_no_log = false;

// Says once, on standard error, that the program goes on without its log.
void without_log(const std::filesystem::path& path, const std::string& why) {
  if (said_no_log.exchange(true)) return;
  std::fprintf(stderr, "Mirvane: carrying on without a log: %s: %s\n", path.c_str(), why.c_str());
}

// The log's folder, or why not: a folder of the user's own that others cannot write to.
std::variant<daemon::Fd, std::string> open_folder(const std::filesystem::path& folder) {
  daemon::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return os_error_text(errno);
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0) return os_error_text(errno);
  if (info.st_uid != ::geteuid()) return "its folder belongs to another user";
  if ((info.st_mode & S_IWOTH) != 0) return "its folder is writable by others";
  return dir;
}

// The log's file in `dir`, opened for appending, or why not: only a regular file of the user's
// own. Never follows a link in the file's place, never waits on a FIFO there.
std::variant<daemon::Fd, std::string> open_file(int dir, const char* name) {
  daemon::Fd file(::openat(
      dir, name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!file) return os_error_text(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return os_error_text(errno);
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return "not a regular file of this user's";
  // A log made by an older version, or by hand, may be readable by others.
  if ((info.st_mode & 077) != 0) ::fchmod(file.get(), 0600);
  return file;
}

// What the log remembers between its lines. Never destroyed: a thread may log while the
// program exits.
struct LogState {
  std::mutex mutex;
  std::filesystem::path path;  // the log `limit` counts for; another one starts afresh
  RepeatLimit limit;
};

LogState& log_state() {
  static auto* state = new LogState;
  return *state;
}

// The repeat limit of the log at `path`: another log starts afresh. Under `state.mutex`.
RepeatLimit& limit_for(LogState& state, const std::filesystem::path& path) {
  if (state.path != path) {
    state.path = path;
    state.limit = RepeatLimit();
  }
  return state.limit;
}

// Writes the lines (after the counts of what was left out), or says once why it cannot.
void write_lines(const std::filesystem::path& path, const std::vector<std::string>& messages) {
  if (path.has_parent_path()) create_private_folders(path.parent_path());
  std::string text;
  const auto now = std::chrono::system_clock::now();
  for (const std::string& message : messages) text += log_line(now, message);
  if (const auto why = append_to_log(path, text)) without_log(path, *why);
}

std::optional<std::filesystem::path> log_file() {
  // A fresh snapshot each time: nothing about the log is cached between calls.
  return daemon::log_path(daemon::built_os, daemon::Env::from_process(daemon::built_os));
}

}  // namespace

std::vector<std::string> RepeatLimit::counts() {
  std::vector<std::string> lines;
  for (auto& [message, seen] : seen_)
    if (seen.left_out > 0) {
      lines.push_back(message + " (" + std::to_string(seen.left_out) + " more like this)");
      seen.left_out = 0;
    }
  return lines;
}

std::vector<std::string> RepeatLimit::repeatable(std::string_view message, Clock::time_point now) {
  std::erase_if(seen_, [&](const auto& entry) {
    return entry.second.left_out == 0 && now - entry.second.written >= pause_;
  });
  const auto found = seen_.find(message);
  if (found != seen_.end() && now - found->second.written < pause_) {
    ++found->second.left_out;
    return {};
  }
  std::vector<std::string> lines = counts();
  // So many different messages within a pause are not counted, only written.
  constexpr std::size_t remembered = 256;
  if (found != seen_.end())
    found->second.written = now;
  else if (seen_.size() < remembered)
    seen_.emplace(std::string(message), Seen{now});
  lines.emplace_back(message);
  return lines;
}

std::optional<std::string> append_to_log(const std::filesystem::path& path, std::string_view text,
                                         std::uintmax_t size_limit) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  auto dir = open_folder(folder);
  if (const auto* why = std::get_if<std::string>(&dir)) return *why;
  const int dir_fd = std::get<daemon::Fd>(dir).get();
  const std::string name = path.filename().string();
  auto file = open_file(dir_fd, name.c_str());
  if (const auto* why = std::get_if<std::string>(&file)) return *why;
  struct stat info {};
  if (::fstat(std::get<daemon::Fd>(file).get(), &info) != 0) return os_error_text(errno);
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  if (size > 0 && size + text.size() > size_limit) {
    // Within the folder already checked: a link or anything else at NAME.1 is replaced, never
    // followed.
    if (::renameat(dir_fd, name.c_str(), dir_fd, (name + ".1").c_str()) != 0)
      return "it is full and cannot be moved to " + name + ".1: " + os_error_text(errno);
    file = open_file(dir_fd, name.c_str());
    if (const auto* why = std::get_if<std::string>(&file)) return *why;
  }
  // One write for all the lines, so lines of two processes do not interleave.
  [[maybe_unused]] const ssize_t written =
      ::write(std::get<daemon::Fd>(file).get(), text.data(), text.size());
  return std::nullopt;
}

void log(std::string_view message) {
  const auto path = log_file();
  if (!path) return;
  std::string line = masked(message);
  LogState& state = log_state();
  std::lock_guard lock(state.mutex);
  std::vector<std::string> lines = limit_for(state, *path).counts();
  lines.push_back(std::move(line));
  write_lines(*path, lines);
}

void log_repeatable(std::string_view message) {
  const auto path = log_file();
  if (!path) return;
  const std::string line = masked(message);
  LogState& state = log_state();
  std::lock_guard lock(state.mutex);
  // A line left out costs no file system call: it is only counted.
  const auto lines = limit_for(state, *path).repeatable(line, RepeatLimit::Clock::now());
  if (!lines.empty()) write_lines(*path, lines);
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
