#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace mirvane::daemon {

// Owns one file descriptor: a socket, a pipe end or a file. -1 means closed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT); false once `deadline` has
// passed or when polling fails. Interrupted waits resume against the same deadline.
bool ready_before(const Fd& fd, short events, std::chrono::steady_clock::time_point deadline);

// Reads to the end, or `limit` bytes if that comes first; nothing when `fd` is closed or a
// read fails (a /proc file fails once its process has ended).
std::optional<std::string> read_up_to(const Fd& fd, std::size_t limit);

}  // namespace mirvane::daemon
