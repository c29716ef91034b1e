#include "state.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "utf8.hpp"

namespace mirvane::daemon {
namespace {

using nlohmann::json;

bool token_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Closes the socket on every path.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool connect_within(int fd, std::uint16_t port, std::chrono::milliseconds limit) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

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

void set_io_limits(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> state_path(const Env& env) {
  if (!env.home) return std::nullopt;
  return std::filesystem::path(*env.home) / ".config" / "mirvane" / "serve.json";
}

std::optional<ServeState> parse_state(std::string_view text) {
  // The JSON reader skips a byte-order mark by itself, but such a file is not valid JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;

  const json* port = member(value, "port");
  if (port == nullptr || !port->is_number_unsigned()) return std::nullopt;
  const auto number = port->get<std::uint64_t>();
  if (number < 1 || number > 65535) return std::nullopt;

  const json* token = member(value, "token");
  if (token == nullptr || !token->is_string()) return std::nullopt;
  const auto& token_text = token->get_ref<const std::string&>();
  if (token_text.empty()) return std::nullopt;
  for (char c : token_text)
    if (!token_character(c)) return std::nullopt;

  const json* url = member(value, "url");
  if (url == nullptr || !url->is_string()) return std::nullopt;
  const auto& url_text = url->get_ref<const std::string&>();
  if (!url_text.starts_with("http://127.0.0.1:" + std::to_string(number) + "/"))
    return std::nullopt;

  return ServeState{token_text, url_text, static_cast<std::uint16_t>(number)};
}

std::string health_request(std::uint16_t port, std::string_view token) {
  return "GET /api/health HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAuthorization: Bearer " + std::string(token) + "\r\nConnection: close\r\n\r\n";
}

bool healthy_answer(std::string_view first_bytes) {
  const std::string text = lossy_utf8(first_bytes.substr(0, 16));
  return text.size() >= 13 && text.starts_with("HTTP/1.") && text.substr(8, 5) == " 200 ";
}

bool healthy(std::uint16_t port, std::string_view token, std::chrono::milliseconds limit) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0 || !connect_within(socket.fd(), port, limit)) return false;
  set_io_limits(socket.fd(), limit);
  if (!send_all(socket.fd(), health_request(port, token))) return false;

  char answer[16];
  std::size_t filled = 0;
  while (filled < sizeof answer) {
    const ssize_t got = ::recv(socket.fd(), answer + filled, sizeof answer - filled, 0);
    if (got <= 0) break;  // closed, timed out, interrupted or failed: decide on what we have
    filled += static_cast<std::size_t>(got);
  }
  return healthy_answer(std::string_view(answer, filled));
}

}  // namespace mirvane::daemon
