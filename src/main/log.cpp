#include "log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "daemon/env.hpp"
#include "daemon/logging.hpp"

namespace mirvane {

std::string log_line(std::chrono::system_clock::time_point now, std::string_view message) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string line = std::to_string(seconds < 0 ? 0 : seconds);
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

void log(std::string_view message) {
  // A fresh snapshot each time: nothing about the log is cached between calls.
  const auto path = daemon::log_path(daemon::built_os, daemon::Env::from_process(daemon::built_os));
  if (!path) return;
  std::error_code ignored;
  if (path->has_parent_path()) std::filesystem::create_directories(path->parent_path(), ignored);
  const std::string line = log_line(std::chrono::system_clock::now(), message);
  const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // One write per line, so lines of two threads do not interleave.
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace mirvane
