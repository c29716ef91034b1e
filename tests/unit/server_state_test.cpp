// Whether a server is running: the file test, the state read natively and through WSL, and
// whose the listener is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <future>
#include <thread>

#include "child.hpp"
#include "daemon/health.hpp"
#include "line_reader.hpp"
#include "server_state.hpp"
#include "test_support.hpp"

namespace mirvane {
namespace {

using daemon::ServeState;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test gets its own temporary home with HOME pointed at it. Members start in declaration
// order, so `home` must stay above `home_env` and `state_file`, which both use its path.
class ReadState : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::ScopedEnv home_env{"HOME", home.path().string()};
  // The same path that state_path builds under a home, so writing here is what read_state finds
  // natively.
  fs::path state_file = home.path() / ".config/mirvane/serve.json";
  // A state whose url names the same port and carries the token. Every row that should be accepted
  // writes this text.
  const std::string good =
      R"({"port":4242,"token":"abc","url":"http://127.0.0.1:4242/?token=abc"})";
  // Built anew on each call, so the snapshot is taken after `home_env` has set HOME to the
  // temporary folder.
  daemon::Env env() { return daemon::Env::from_process(daemon::Os::Linux); }
  // A launcher of WSL kind that runs a script from the test fixtures, so reads through WSL run
  // without a real WSL.
  daemon::Launcher fake_wsl{daemon::Launcher::Kind::Wsl, testing::fixtures / "wsl.exe"};
};

// With no file yet nothing is read. A native launcher reads the same local file as no launcher at
// all: its path "/x" does not change the result. A 0xff byte, which never occurs in UTF-8, makes
// an otherwise good file rejected. A default Env with no home gives no path, so nothing is read.
TEST_F(ReadState, Natively) {
  EXPECT_EQ(read_state(std::nullopt, env()).state, std::nullopt);
  testing::write_file(state_file, good);
  const ServeState expected{"abc", "http://127.0.0.1:4242/?token=abc", 4242};
  EXPECT_EQ(read_state(std::nullopt, env()).state, expected);
  EXPECT_EQ(read_state(daemon::Launcher{daemon::Launcher::Kind::Native, "/x"}, env()).state,
            expected);
  testing::write_file(state_file,
                      "{\"port\":4242,\"token\":\"abc\",\"url\":\"http://127.0.0.1:4242/\xff\"}");
  EXPECT_EQ(read_state(std::nullopt, env()).state, std::nullopt) << "not UTF-8";
  daemon::Env homeless;
  EXPECT_EQ(read_state(std::nullopt, homeless).state, std::nullopt);
}

// Reads on a thread, so that a read that blocks fails the test instead of hanging it.
StateFound read_natively_or_fail(const daemon::Env& env, const fs::path& file) {
  // The promise carries the result back from the thread, and its future lets the wait have a 10
  // second limit.
  std::promise<StateFound> result;
  auto found = result.get_future();
  // The thread refers to `result` and `env` by reference, so the join below must come before this
  // function returns.
  std::thread reader([&] { result.set_value(read_state(std::nullopt, env)); });
  if (found.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "reading the state file blocks";
    // A reader stuck opening a FIFO goes on once a writer comes and goes.
    if (const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  }
  // Reached even after a timeout. It returns only because the open above has let a reader blocked
  // on a FIFO go on.
  reader.join();
  return found.get();
}

// Each row builds one kind of file at the state path. The row then checks whether the state is
// read and the exact complaint given when it is not.
TEST_F(ReadState, OnlyASmallRegularFileOfThisUserThatOnlyItMayWrite) {
  const std::string not_regular = "ignoring the state file: not a regular file";
  // Pads `good` with spaces to exactly `size` bytes, so the JSON stays valid. For example, 65536
  // adds 65536 minus good.size() spaces. `size` must not be below good.size().
  const auto padded = [&](std::size_t size) { return good + std::string(size - good.size(), ' '); };
  // `mode` is captured by value because the returned maker runs later, after this call has
  // returned.
  const auto with_mode = [&](mode_t mode) {
    return [&, mode](const fs::path& f) {
      testing::write_file(f, good);
      ::chmod(f.c_str(), mode);
    };
  };
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string ignored;  // empty: the state is read
    // Rows that change a file's owner run only when the effective user is root; other users skip
    // them.
    bool needs_root = false;
  };
  // Being readable by others is accepted; only being writable is refused. Group write gives the
  // same "writable by others" text. A link is followed to a regular file, but links to devices are
  // refused. 65536 bytes pass and 65537 do not.
  const Row rows[] = {
      {"regular file", with_mode(0600), ""},
      {"readable by all", with_mode(0644), ""},
      {"link to a regular file",
       [&](const fs::path& f) {
         // The link's target lies outside the config folder, so removing the link after the row
         // leaves the target in place.
         testing::write_file(home.path() / "elsewhere.json", good);
         fs::create_symlink(home.path() / "elsewhere.json", f);
       },
       ""},
      {"fifo", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }, not_regular},
      {"link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
       not_regular},
      {"link to /dev/null", [](const fs::path& f) { fs::create_symlink("/dev/null", f); },
       not_regular},
      {"folder", [](const fs::path& f) { fs::create_directory(f); }, not_regular},
      {"exactly 64 KiB", [&](const fs::path& f) { testing::write_file(f, padded(65536)); }, ""},
      {"one byte more than 64 KiB",
       [&](const fs::path& f) { testing::write_file(f, padded(65537)); },
       "ignoring the state file: larger than 64 KiB"},
      {"writable by others", with_mode(0602), "ignoring the state file: writable by others"},
      {"writable by the group", with_mode(0620), "ignoring the state file: writable by others"},
      {"another user's",
       [&](const fs::path& f) {
         testing::write_file(f, good);
         // Gives the file to uid and gid 65534, which differ from root's, so the reader sees a
         // file of another user.
         EXPECT_EQ(::chown(f.c_str(), 65534, 65534), 0);
       },
       "ignoring the state file: owned by another user", true},
  };
  for (const Row& row : rows) {
    if (row.needs_root && ::geteuid() != 0) continue;
    // Needed for the first row. Later rows remove only the state path itself, so this is a no-op
    // for them.
    fs::create_directories(state_file.parent_path());
    row.make(state_file);
    // Read through the thread helper, because opening the FIFO row for reading would block with no
    // writer.
    const StateFound found = read_natively_or_fail(env(), state_file);
    EXPECT_EQ(found.state.has_value(), row.ignored.empty()) << row.name;
    EXPECT_EQ(found.ignored, row.ignored) << row.name;
    // remove_all also clears the folder row, and for link rows it removes only the link.
    fs::remove_all(state_file);
  }
  // After the last row the file is gone, and a missing file gives neither a state nor a complaint.
  EXPECT_EQ(read_state(std::nullopt, env()).ignored, "") << "no file is nothing to complain of";
}

TEST_F(ReadState, ThroughWsl) {
  // Nothing has been written yet, so the WSL side finds no file.
  EXPECT_EQ(read_state(fake_wsl, env()).state, std::nullopt) << "no state file inside WSL";
  testing::write_file(state_file, good);
  // The home folder comes from the shell inside WSL, not from our snapshot.
  daemon::Env other = env();
  // The read still succeeds with a home that does not exist. This shows the path is resolved by
  // the shell inside WSL and not from this Env.
  other.home = "/nonexistent";
  EXPECT_EQ(read_state(fake_wsl, other).state,
            (ServeState{"abc", "http://127.0.0.1:4242/?token=abc", 4242}));
  // A launcher path with no program behind it gives no state.
  EXPECT_EQ(read_state(daemon::Launcher{daemon::Launcher::Kind::Wsl, "/no/wsl.exe"}, env()).state,
            std::nullopt);
  // No more output is read than a state file can hold.
  fs::remove(state_file);
  // Natively, /dev/zero is refused as not a regular file. Through WSL its output never ends, so
  // the read stops at the 64 KiB limit and reports size instead.
  fs::create_symlink("/dev/zero", state_file);
  const StateFound endless = read_state(fake_wsl, env());
  EXPECT_EQ(endless.state, std::nullopt);
  EXPECT_EQ(endless.ignored, "ignoring the state file: larger than 64 KiB");
}

TEST_F(ReadState, ThroughAWslThatDoesNotEnd) {
  const fs::path pid_file = home.path() / "wsl.pid";
  // The fixture hangs when this variable is set and writes its pid to the named file, so the test
  // can check the process afterwards.
  testing::ScopedEnv hang("FAKE_WSL_HANG", pid_file.string());
  testing::write_file(state_file, good);
  const StateFound found = read_state(fake_wsl, env());
  EXPECT_EQ(found.state, std::nullopt);
  EXPECT_EQ(found.ignored,
            "reading the state file inside WSL took over 5 seconds: stopped wsl.exe");
  const std::string pid = testing::read_file(pid_file);
  ASSERT_FALSE(pid.empty());
  // A zombie keeps its /proc entry, so the entry being gone shows wsl.exe was both killed and
  // reaped.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(std::stoi(pid)))) << "killed and collected";
}

TEST_F(ReadState, FromTheStandInServer) {
  // Port 0 lets the server choose a free port. The state file it writes is the only way the test
  // learns that port.
  auto started = Child::spawn({testing::standin, {"serve", "--port", "0"}}, {}, true);
  ASSERT_TRUE(std::holds_alternative<Child>(started));
  Child& server = std::get<Child>(started);
  std::optional<ServeState> state;
  // Polls until the server has written its file. The assignment inside keeps the last state read
  // for the checks below.
  EXPECT_TRUE(testing::eventually(
      [&] { return (state = read_state(std::nullopt, env()).state).has_value(); }));
  if (state) {
    EXPECT_TRUE(daemon::healthy(state->port, state->token, 800ms));
    // The same port with a token changed by one character must fail, so the health check depends
    // on the token.
    EXPECT_FALSE(daemon::healthy(state->port, state->token + "x", 800ms));
    EXPECT_EQ(state->url,
              "http://127.0.0.1:" + std::to_string(state->port) + "/?token=" + state->token);
    EXPECT_EQ(port_listener(state->port), daemon::Listener::Ours);
    // answering_server gives the very state read from the file, because the listener belongs to
    // this user.
    EXPECT_EQ(answering_server(std::nullopt, env()).state, state) << "it listens as this user";
  }
  // SIGINT to the group must end the server with exit status 0, and the server removes its state
  // file on the way out.
  server.signal_group(SIGINT);
  const auto status = server.reap(Child::Wait::UntilEnded);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_FALSE(fs::exists(state_file)) << "the stand-in removes its state file when it stops";
}

// Another user's listener on the port that a stale state file names must not get the token,
// even though it answers like a server.
TEST_F(ReadState, TheTokenGoesOnlyToAListenerOfThisUser) {
  // Listening as another user needs root and setpriv, so the test is skipped otherwise.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root to listen as another user";
  // The listener binds a random port and prints it. It accepts one connection within 30 seconds,
  // replies 200 only if bytes came, then prints how many bytes it got.
  const char* script =
      "import socket\n"
      "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1); s.settimeout(30)\n"
      "print(s.getsockname()[1], flush=True)\n"
      "c, _ = s.accept(); c.settimeout(5)\n"
      "got = c.recv(65536)\n"
      "if got: c.sendall(b'HTTP/1.1 200 OK\\r\\n\\r\\n')\n"
      "print(len(got), flush=True)\n";
  // setpriv drops to uid and gid 65534 with no groups before starting python, so the port belongs
  // to a user other than root.
  auto started = Child::spawn(
      {"/usr/bin/setpriv",
       {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", script}},
      {.out = Stream::Pipe}, true);
  ASSERT_TRUE(std::holds_alternative<Child>(started));
  Child& listener = std::get<Child>(started);
  LineReader output(listener.take_stdout());
  const auto port_line = output.read_line(20s);
  ASSERT_TRUE(port_line);
  // Converting through stoi drops the newline from the printed port line.
  const std::string port = std::to_string(std::stoi(*port_line));
  testing::write_file(
      state_file,
      R"({"port":)" + port + R"(,"token":"secret","url":"http://127.0.0.1:)" + port + R"(/"})");

  // The state file names a port that answers like a server, but its owner is not this user.
  const StateFound found = answering_server(std::nullopt, env());
  EXPECT_EQ(found.state, std::nullopt);
  EXPECT_EQ(found.ignored, "ignoring the state file: port " + port + " belongs to another user");
  // The expected "0" line means the listener accepted a connection that ended without a single
  // byte, so the token never reached it.
  EXPECT_EQ(output.read_line(20s), "0\n") << "bytes received by another user's listener";
  // The listener is killed and reaped whether or not the checks above passed.
  listener.signal_group(SIGKILL);
  listener.reap(Child::Wait::UntilEnded);
}

// mirvane::exists is true for a regular file, whether reached directly or through a link, even
// with no execute bit. It is false for folders, dangling links, links to folders, missing paths
// and paths below a file.
TEST(Exists, RegularFilesAfterLinksOnly) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "tool";
  testing::write_file(file, "#!/bin/sh\n");
  ::chmod(file.c_str(), 0644);  // no execute bit: still found
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(file, dir.path() / "link-to-file");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  fs::create_symlink(dir.path() / "folder", dir.path() / "link-to-folder");

  EXPECT_TRUE(mirvane::exists(file));
  EXPECT_TRUE(mirvane::exists(dir.path() / "link-to-file"));
  EXPECT_FALSE(mirvane::exists(dir.path() / "folder"));
  EXPECT_FALSE(mirvane::exists(dir.path() / "dangling"));
  EXPECT_FALSE(mirvane::exists(dir.path() / "link-to-folder"));
  EXPECT_FALSE(mirvane::exists(dir.path() / "missing"));
  EXPECT_FALSE(mirvane::exists(file / "below-a-file"));
}

}  // namespace
}  // namespace mirvane
