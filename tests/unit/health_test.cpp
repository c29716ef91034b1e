// The health probe against real TCP servers on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "daemon/health.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

using namespace std::chrono_literals;

// Only the start of the answer is judged. It must be "HTTP/1.0 " or "HTTP/1.1 " in that exact
// case, then exactly 200 and a space. "HTTP/1.1 200\r\n\r\n" fails for want of that space, while
// the bytes after "200 " are not checked, as the invalid-UTF-8 row shows.
TEST(HealthyAnswer, DecidesOnTheStatusLine) {
  struct Row {
    std::string answer;
    bool healthy;
  };
  const Row rows[] = {
      {"HTTP/1.1 200 OK\r\n", true},
      {"HTTP/1.0 200 OK\r\n", true},
      {"HTTP/1.1 200 \r\n", true},
      {"HTTP/1.1 200\r\n\r\n", false},
      {"HTTP/1.1 401 Unauthorized", false},
      {"HTTP/1.1 204 No Content", false},
      {"HTTP/2 200 OK\r\n", false},
      {"HTTP/1.1 2000 OK", false},
      {"HTTP/1.1 200", false},
      {"", false},
      {"http/1.1 200 OK\r\n", false},
      {"HTTP/1.1 200 \xff\xff\xff", true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(daemon::healthy_answer(row.answer), row.healthy) << row.answer;
}

// A one-connection TCP server on 127.0.0.1 that reads the request and answers as told.
class FakeServer {
 public:
  // Whole sends the answer in one call. ByteByByte sends one byte every 5 ms and Trickle one every
  // 300 ms. Silent reads the request and then sends nothing until the server is destroyed.
  enum class Mode { Whole, ByteByByte, Trickle, Silent };

  // The zeroed address means port 0, so the kernel picks a free loopback port, which getsockname
  // reads back. One connection is then served on its own thread.
  FakeServer(std::string answer, Mode mode) : answer_(std::move(answer)), mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    // Set first so that a Silent or trickling serve() stops sending. The shutdown is there to end
    // an accept() still waiting for a client, so that the join returns.
    done_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  // Joins serve() so request_ is complete and no longer being written. An empty thread is then put
  // in place so the destructor still has a joinable thread to join.
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  // Reads until the blank line that ends the headers, or until the peer closes or fails. request_
  // therefore holds whatever arrived, which is nothing if the client never sent.
  void serve() {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    char buffer[512];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(got));
    }
    if (mode_ == Mode::Silent) {
      while (!done_) std::this_thread::sleep_for(10ms);
    } else if (mode_ == Mode::ByteByByte || mode_ == Mode::Trickle) {
      for (char c : answer_) {
        if (done_ || ::send(client, &c, 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(mode_ == Mode::Trickle ? 300ms : 5ms);
      }
    } else {
      ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    }
    ::close(client);
  }

  std::string answer_;
  Mode mode_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string request_;
  // Atomic because the destructor writes it on the test's thread while serve() polls it.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Whatever the answer, every row also checks the exact request: an HTTP/1.0 GET of /api/health
// with a Host header, the bearer token and Connection: close.
TEST(Healthy, AgainstRealServers) {
  struct Row {
    const char* name;
    std::string answer;
    FakeServer::Mode mode;
    bool healthy;
  };
  const Row rows[] = {
      {"1.1 ok", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", FakeServer::Mode::Whole, true},
      {"1.0 ok", "HTTP/1.0 200 OK\r\n\r\n", FakeServer::Mode::Whole, true},
      {"one byte at a time", "HTTP/1.1 200 OK\r\n\r\n", FakeServer::Mode::ByteByByte, true},
      {"unauthorized", "HTTP/1.1 401 Unauthorized\r\n\r\n", FakeServer::Mode::Whole, false},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", FakeServer::Mode::Whole, false},
      {"http/2", "HTTP/2 200 OK\r\n\r\n", FakeServer::Mode::Whole, false},
      {"no reason phrase", "HTTP/1.1 200\r\n\r\n", FakeServer::Mode::Whole, false},
      {"12 bytes then close", "HTTP/1.1 200", FakeServer::Mode::Whole, false},
      {"closes at once", "", FakeServer::Mode::Whole, false},
  };
  for (const Row& row : rows) {
    FakeServer server(row.answer, row.mode);
    // 2000 ms is far beyond the slowest row: ByteByByte needs about 5 ms per byte.
    EXPECT_EQ(daemon::healthy(server.port(), "tok_1", 2000ms), row.healthy) << row.name;
    EXPECT_EQ(server.request(),
              "GET /api/health HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nAuthorization: Bearer tok_1\r\nConnection: close\r\n\r\n")
        << row.name;
  }
}

TEST(Healthy, GivesUpOnASilentServer) {
  FakeServer server("", FakeServer::Mode::Silent);
  // Returns at all (false) rather than hanging on the read.
  EXPECT_FALSE(daemon::healthy(server.port(), "t", 300ms));
}

TEST(Healthy, TheLimitIsOneDeadlineForTheWholeProbe) {
  // Every single byte comes well within the limit, the whole answer (about 5 s) does not.
  // A limit per read would let it through: its bytes arrive 300 ms apart.
  FakeServer server("HTTP/1.1 200 OK\r\n\r\n", FakeServer::Mode::Trickle);
  // The 19-byte answer has 18 gaps of 300 ms between its bytes, about 5.4 s in all, far past 800
  // ms.
  EXPECT_FALSE(daemon::healthy(server.port(), "t", 800ms));
}

TEST(Healthy, SendsNothingWhenTheListenerMayNotHaveTheToken) {
  FakeServer server("HTTP/1.1 200 OK\r\n\r\n", FakeServer::Mode::Whole);
  int asked = 0;
  // The fourth argument is asked once. Because it answers false, the probe stops before writing a
  // request. The comma expression counts the call and then yields false.
  EXPECT_FALSE(daemon::healthy(server.port(), "secret", 800ms, [&] { return ++asked, false; }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(server.request(), "") << "the token never left";
}

TEST(Healthy, NothingListening) {
  // Take a free port and close it again: the connection is refused.
  std::uint16_t port;
  // closed_port gives a port with nothing listening, so the connection is refused and the probe
  // must report false.
  port = testing::closed_port();
  EXPECT_FALSE(daemon::healthy(port, "t", 800ms));
}

}  // namespace
}  // namespace mirvane
