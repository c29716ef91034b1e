#include "health.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "fd.hpp"
#include "utf8.hpp"

namespace mirvane::daemon {
namespace {

bool connect_within(const Fd& socket, std::uint16_t port, std::chrono::milliseconds limit) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  const int fd = socket.get();
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return false;  // refused at once
    pollfd waiting{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  return fcntl(fd, F_SETFL, flags) == 0;
}

void set_io_limits(const Fd& socket, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(const Fd& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

std::string health_request(std::uint16_t port, std::string_view token) {
  return "GET /api/health HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAuthorization: Bearer " + std::string(token) + "\r\nConnection: close\r\n\r\n";
}

bool healthy_answer(std::string_view first_bytes) {
  const std::string text = lossy_utf8(first_bytes.substr(0, 16));
  return text.size() >= 13 && text.starts_with("HTTP/1.") && text.substr(8, 5) == " 200 ";
}

bool healthy(std::uint16_t port, std::string_view token, std::chrono::milliseconds limit) {
  const Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket || !connect_within(socket, port, limit)) return false;
  set_io_limits(socket, limit);
  if (!send_all(socket, health_request(port, token))) return false;

  char answer[16];
  std::size_t filled = 0;
  while (filled < sizeof answer) {
    const ssize_t got = ::recv(socket.get(), answer + filled, sizeof answer - filled, 0);
    if (got <= 0) break;  // closed, timed out, interrupted or failed: decide on what we have
    filled += static_cast<std::size_t>(got);
  }
  return healthy_answer(std::string_view(answer, filled));
}

}  // namespace mirvane::daemon
