/*
 * Finds, reads and writes the small files the program keeps beside its log from one run to the
 * next. Reading opens without following a link or waiting on a FIFO, and accepts only a regular
 * file owned by the effective user. Writing goes through a ".new" temporary created with mode 0600
 * and renamed over the target, so a reader sees either the old text or the new text whole. Every
 * failure gives nothing or leaves the old file in place.
 */
#include "kept_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/fd.hpp"
#include "daemon/logging.hpp"

namespace mirvane {

std::optional<std::filesystem::path> kept_file_path(daemon::Os os, const daemon::Env& env,
                                                    std::string_view name) {
  if (os == daemon::Os::Mac) return std::nullopt;
  const auto log = daemon::log_path(os, env);
  if (!log) return std::nullopt;
  return log->parent_path() / name;
}

std::optional<std::string> read_kept_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK keeps a FIFO placed at the path from hanging the open.
  daemon::Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ::geteuid())
    return std::nullopt;
  return daemon::read_up_to(file, limit);
}

void write_kept_file(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path folder = path.parent_path();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  ::chmod(folder.c_str(), 0700);  // as the log's folder: this user's alone
  // Any leftover temporary is removed first so the exclusive create can succeed; O_EXCL with
  // O_NOFOLLOW means a link planted there is never written through.
  const std::filesystem::path temporary = folder / (path.filename().string() + ".new");
  ::unlink(temporary.c_str());
  daemon::Fd file(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return;
  const bool written =
      ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  file.close();
  // On a short write or a failed rename the temporary goes, and the previous file stays as it was.
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace mirvane
