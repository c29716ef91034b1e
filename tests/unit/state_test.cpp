// The state file: where it is, what is accepted, how it is read; and the health probe.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "connect.hpp"
#include "daemon/commands.hpp"
#include "daemon/state.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

using daemon::ServeState;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(StatePath, UnderHomeOnEveryPlatform) {
  daemon::Env env;
  EXPECT_EQ(daemon::state_path(env), std::nullopt);
  env.home = "/h";
  EXPECT_EQ(daemon::state_path(env), fs::path("/h/.config/mirvane/serve.json"));
}

TEST(ParseState, AcceptsOnlyWellFormedFiles) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<ServeState> state;
  };
  const ServeState ok{"tok-EN_9", "http://127.0.0.1:8080/", 8080};
  const Row rows[] = {
      {"minimal", R"({"port":8080,"token":"tok-EN_9","url":"http://127.0.0.1:8080/"})", ok},
      {"whitespace, key order, extra keys",
       " \n\t{\"extra\":[1,{}],\"url\":\"http://127.0.0.1:8080/"
       "\",\"token\":\"tok-EN_9\",\"port\":8080}\r\n ",
       ok},
      {"path and query kept whole",
       R"({"port":1,"token":"t","url":"http://127.0.0.1:1/a/b?token=t&x=1"})",
       ServeState{"t", "http://127.0.0.1:1/a/b?token=t&x=1", 1}},
      {"highest port", R"({"port":65535,"token":"t","url":"http://127.0.0.1:65535/"})",
       ServeState{"t", "http://127.0.0.1:65535/", 65535}},
      {"port 0", R"({"port":0,"token":"t","url":"http://127.0.0.1:0/"})", std::nullopt},
      {"port 65536", R"({"port":65536,"token":"t","url":"http://127.0.0.1:65536/"})", std::nullopt},
      {"negative port", R"({"port":-80,"token":"t","url":"http://127.0.0.1:-80/"})", std::nullopt},
      {"fraction", R"({"port":80.0,"token":"t","url":"http://127.0.0.1:80/"})", std::nullopt},
      {"exponent", R"({"port":8e1,"token":"t","url":"http://127.0.0.1:80/"})", std::nullopt},
      {"port as string", R"({"port":"80","token":"t","url":"http://127.0.0.1:80/"})", std::nullopt},
      {"huge port", R"({"port":18446744073709551696,"token":"t","url":"http://127.0.0.1:80/"})",
       std::nullopt},
      {"port missing", R"({"token":"t","url":"http://127.0.0.1:80/"})", std::nullopt},
      {"empty token", R"({"port":80,"token":"","url":"http://127.0.0.1:80/"})", std::nullopt},
      {"token with dot", R"({"port":80,"token":"a.b","url":"http://127.0.0.1:80/"})", std::nullopt},
      {"token with equals", R"({"port":80,"token":"a=b","url":"http://127.0.0.1:80/"})",
       std::nullopt},
      {"token with space", R"({"port":80,"token":"a b","url":"http://127.0.0.1:80/"})",
       std::nullopt},
      {"token non-ascii", "{\"port\":80,\"token\":\"t\xc3\xa9\",\"url\":\"http://127.0.0.1:80/\"}",
       std::nullopt},
      {"token not a string", R"({"port":80,"token":5,"url":"http://127.0.0.1:80/"})", std::nullopt},
      {"localhost url", R"({"port":80,"token":"t","url":"http://localhost:80/"})", std::nullopt},
      {"url for another port", R"({"port":80,"token":"t","url":"http://127.0.0.1:81/"})",
       std::nullopt},
      {"url port with leading zero", R"({"port":80,"token":"t","url":"http://127.0.0.1:080/"})",
       std::nullopt},
      {"url without slash", R"({"port":80,"token":"t","url":"http://127.0.0.1:80"})", std::nullopt},
      {"https url", R"({"port":80,"token":"t","url":"https://127.0.0.1:80/"})", std::nullopt},
      {"url missing", R"({"port":80,"token":"t"})", std::nullopt},
      {"top-level array", R"([{"port":80,"token":"t","url":"http://127.0.0.1:80/"}])",
       std::nullopt},
      {"top-level string", R"("http://127.0.0.1:80/")", std::nullopt},
      {"byte-order mark",
       "\xEF\xBB\xBF{\"port\":80,\"token\":\"t\",\"url\":\"http://127.0.0.1:80/\"}", std::nullopt},
      {"trailing garbage", R"({"port":80,"token":"t","url":"http://127.0.0.1:80/"} x)",
       std::nullopt},
      {"two values", R"({"port":80,"token":"t","url":"http://127.0.0.1:80/"}{})", std::nullopt},
      {"empty", "", std::nullopt},
      {"truncated", R"({"port":80,"token":"t","url":"http://127.0)", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(daemon::parse_state(row.text), row.state) << row.name;
}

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
  enum class Mode { Whole, ByteByByte, Silent };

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
    done_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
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
    } else if (mode_ == Mode::ByteByByte) {
      for (char c : answer_) {
        ::send(client, &c, 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(5ms);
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
  std::atomic<bool> done_{false};
  std::thread thread_;
};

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
    EXPECT_EQ(daemon::healthy(server.port(), "tok_1", 2000ms), row.healthy) << row.name;
    EXPECT_EQ(server.request(),
              "GET /api/health HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nAuthorization: Bearer tok_1\r\nConnection: close\r\n\r\n")
        << row.name;
  }
}

TEST(Healthy, GivesUpOnASilentServer) {
  FakeServer server("", FakeServer::Mode::Silent);
  // Returns at all (false) rather than hanging on the read; the limit bounds each read.
  EXPECT_FALSE(daemon::healthy(server.port(), "t", 300ms));
}

TEST(Healthy, NothingListening) {
  // Take a free port and close it again: the connection is refused.
  std::uint16_t port;
  port = testing::closed_port();
  EXPECT_FALSE(daemon::healthy(port, "t", 800ms));
}

class ReadState : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::ScopedEnv home_env{"HOME", home.path().string()};
  fs::path state_file = home.path() / ".config/mirvane/serve.json";
  const std::string good =
      R"({"port":4242,"token":"abc","url":"http://127.0.0.1:4242/?token=abc"})";
  daemon::Env env() { return daemon::Env::from_process(daemon::Os::Linux); }
  daemon::Launcher fake_wsl{daemon::Launcher::Kind::Wsl, testing::fixtures / "wsl.exe"};
};

TEST_F(ReadState, Natively) {
  EXPECT_EQ(read_state(std::nullopt, env()), std::nullopt);
  testing::write_file(state_file, good);
  const ServeState expected{"abc", "http://127.0.0.1:4242/?token=abc", 4242};
  EXPECT_EQ(read_state(std::nullopt, env()), expected);
  EXPECT_EQ(read_state(daemon::Launcher{daemon::Launcher::Kind::Native, "/x"}, env()), expected);
  testing::write_file(state_file,
                      "{\"port\":4242,\"token\":\"abc\",\"url\":\"http://127.0.0.1:4242/\xff\"}");
  EXPECT_EQ(read_state(std::nullopt, env()), std::nullopt) << "not UTF-8";
  daemon::Env homeless;
  EXPECT_EQ(read_state(std::nullopt, homeless), std::nullopt);
}

TEST_F(ReadState, ThroughWsl) {
  EXPECT_EQ(read_state(fake_wsl, env()), std::nullopt) << "no state file inside WSL";
  testing::write_file(state_file, good);
  // The home folder comes from the shell inside WSL, not from our snapshot.
  daemon::Env other = env();
  other.home = "/nonexistent";
  EXPECT_EQ(read_state(fake_wsl, other),
            (ServeState{"abc", "http://127.0.0.1:4242/?token=abc", 4242}));
  EXPECT_EQ(read_state(daemon::Launcher{daemon::Launcher::Kind::Wsl, "/no/wsl.exe"}, env()),
            std::nullopt);
}

TEST_F(ReadState, FromTheStandInServer) {
  auto started = Child::spawn({testing::standin, {"serve", "--port", "0"}}, {}, true);
  ASSERT_TRUE(std::holds_alternative<Child>(started));
  Child& server = std::get<Child>(started);
  std::optional<ServeState> state;
  EXPECT_TRUE(
      testing::eventually([&] { return (state = read_state(std::nullopt, env())).has_value(); }));
  if (state) {
    EXPECT_TRUE(daemon::healthy(state->port, state->token, 800ms));
    EXPECT_FALSE(daemon::healthy(state->port, state->token + "x", 800ms));
    EXPECT_EQ(state->url,
              "http://127.0.0.1:" + std::to_string(state->port) + "/?token=" + state->token);
  }
  server.signal_group(SIGINT);
  const auto status = server.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_FALSE(fs::exists(state_file)) << "the stand-in removes its state file when it stops";
}

TEST(Commands, StartAndStop) {
  using daemon::Command;
  using daemon::Launcher;
  EXPECT_EQ(daemon::start_command({Launcher::Kind::Native, "/Applications/My Tools/tarnix"}),
            (Command{"/Applications/My Tools/tarnix", {"serve", "--port", "0"}}));
  const Command wsl =
      daemon::start_command({Launcher::Kind::Wsl, "C:\\Windows\\System32\\wsl.exe"});
  EXPECT_EQ(wsl.program, "C:\\Windows\\System32\\wsl.exe");
  ASSERT_EQ(wsl.args.size(), 4u);
  EXPECT_EQ(
      wsl.args[3],
      R"(echo $$; g=$(command -v tarnix || echo "$HOME/.local/bin/tarnix"); exec "$g" serve --port 0)");
  EXPECT_EQ(wsl.args[3].size(), 91u);
  EXPECT_EQ((std::vector<std::string>(wsl.args.begin(), wsl.args.begin() + 3)),
            (std::vector<std::string>{"-e", "sh", "-c"}));
  EXPECT_EQ(daemon::wsl_stop_command("w.exe", 4294967295u),
            (Command{"w.exe", {"-e", "kill", "-INT", "4294967295"}}));
  EXPECT_EQ(daemon::wsl_stop_command("w.exe", 7).args.back(), "7");
}

}  // namespace
}  // namespace mirvane
