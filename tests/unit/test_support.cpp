/*
 * Helpers that unit tests use to set up and inspect their surroundings. TempDir and ScopedEnv are
 * scope guards: the first makes a private folder and deletes it with everything in it, the second
 * changes one environment variable and restores it afterwards. read_file and write_file move whole
 * files as raw bytes. log_messages builds on read_file, and eventually is the polling loop that
 * descriptors_once_running relies on. process_alive and descriptors_once_running read /proc, so
 * they work only on Linux.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>

namespace mirvane::testing {

TempDir::TempDir() {
  // mkdtemp rewrites the trailing X's in place, so the pattern must sit in a writable buffer,
  // which string::data() gives.
  std::string pattern = (std::filesystem::temp_directory_path() / "mirvane-test-XXXXXX").string();
  // mkdtemp also creates the folder, so the path is ready to use.
  path_ = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing, for example when a test has
  // already removed the folder.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The previous value is copied now so that the destructor can put it back. A variable that was
  // unset stays unset after the object ends.
  if (const char* old = ::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  // This restores the state seen at construction, not the state at some later point.
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps bytes unchanged. A file that cannot be opened yields an empty string, and
  // callers rely on that.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  // Parent folders are created first, so a test can write deep inside a fresh TempDir.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> log_messages(const std::filesystem::path& home) {
  std::vector<std::string> messages;
  std::istringstream lines(read_file(home / ".local/state/mirvane/desktop.log"));
  for (std::string line; std::getline(lines, line);) {
    // Each line loses everything up to and including its first space, so "12:00:01 started"
    // becomes "started". A line with no space is kept whole.
    const auto space = line.find(' ');
    messages.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return messages;
}

}  // namespace mirvane::testing

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace mirvane::testing {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // done is checked before the deadline is. A condition that already holds returns true at once,
  // and one more check is made after the limit passes.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool process_alive(pid_t pid) {
  // The line has the form "pid (comm) state ...". comm may itself hold ')' or spaces, so the state
  // letter is read two characters after the last ')'. A missing process gives an empty string and
  // so false.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

}  // namespace mirvane::testing

namespace mirvane::testing {

std::uint16_t closed_port() {
  // sin_port stays zero from the value-initialisation, so bind lets the kernel choose a free port,
  // and getsockname reads that port back.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace mirvane::testing

namespace mirvane::testing {

std::optional<std::vector<int>> descriptors_once_running(pid_t pid,
                                                         const std::string& program_name) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  // While the link cannot be read, the error gives an empty path whose filename never matches, so
  // polling continues until the default limit.
  const bool running = eventually([&] {
    std::error_code error;
    return std::filesystem::read_symlink(proc / "exe", error).filename() == program_name;
  });
  if (!running) return std::nullopt;
  // Entries in fd are named by descriptor number. The list is sorted so that two listings compare
  // equal whatever order the directory yields.
  const auto listing = [&] {
    std::vector<int> fds;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(proc / "fd", error), end;
         !error && entry != end; entry.increment(error))
      fds.push_back(std::stoi(entry->path().filename().string()));
    std::sort(fds.begin(), fds.end());
    return fds;
  };
  // /proc names the new program a moment before the kernel has closed the descriptors marked
  // close-on-exec: the listing counts once it holds still. A descriptor that leaked stays.
  std::vector<int> fds = listing();
  // Each round waits 20 ms and compares with the previous listing. The result of eventually is
  // ignored, so the last listing is returned even if it never settled.
  eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<int> again = listing();
    const bool still = again == fds;
    fds = std::move(again);
    return still;
  });
  return fds;
}

// Opened without O_CLOEXEC, so a child process that execs keeps this descriptor open.
InheritableDescriptor::InheritableDescriptor() : fd(::open("/dev/urandom", O_RDONLY)) {}

InheritableDescriptor::~InheritableDescriptor() {
  ::close(fd);
}

}  // namespace mirvane::testing
