/*
 * Probes a local server's health endpoint over a nonblocking IPv4 socket to 127.0.0.1. The
 * connect, send and receive are all bound by one deadline computed at the start. The caller's
 * may_send check sits between connecting and sending, so the bearer token is written only after
 * that check passes. Only the status line is judged: up to 16 bytes are read, and healthy_answer
 * looks for an HTTP/1.x 200.
 */
#include "health.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "fd.hpp"
#include "utf8.hpp"

namespace mirvane::daemon {
namespace {

using Clock = std::chrono::steady_clock;

bool connect_before(const Fd& socket, std::uint16_t port, Clock::time_point deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return true;
  // EINPROGRESS means the nonblocking connect is still under way; its outcome is read from
  // SO_ERROR once the socket becomes writable.
  if (errno != EINPROGRESS) return false;  // refused at once
  if (!ready_before(socket, POLLOUT, deadline)) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool send_before(const Fd& socket, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!ready_before(socket, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a signal. A partial send
    // loops on the remaining bytes.
    const ssize_t sent = ::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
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
  // "HTTP/1.1 200 OK" passes because bytes 8 to 12 are " 200 "; "HTTP/1.1 204 No" fails the same
  // slice.
  return text.size() >= 13 && text.starts_with("HTTP/1.") && text.substr(8, 5) == " 200 ";
}

bool healthy(std::uint16_t port, std::string_view token, std::chrono::milliseconds limit,
             const std::function<bool()>& may_send) {
  const auto deadline = Clock::now() + limit;
  const Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket || !connect_before(socket, port, deadline)) return false;
  if (may_send && !may_send()) return false;
  if (!send_before(socket, health_request(port, token), deadline)) return false;

  char answer[16];
  std::size_t filled = 0;
  while (filled < sizeof answer && ready_before(socket, POLLIN, deadline)) {
    const ssize_t got = ::recv(socket.get(), answer + filled, sizeof answer - filled, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;  // closed or failed: decide on what we have
    filled += static_cast<std::size_t>(got);
  }
  return healthy_answer(std::string_view(answer, filled));
}

}  // namespace mirvane::daemon
