#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mirvane::testing {

// A fresh folder under the system temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nothing, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// The messages of a desktop log, timestamps removed.
std::vector<std::string> log_messages(const std::filesystem::path& home);

}  // namespace mirvane::testing

#include <chrono>
#include <functional>
#include <mutex>

#include "shell.hpp"

namespace mirvane::testing {

inline const std::filesystem::path source_dir = SOURCE_DIR;
inline const std::filesystem::path standin = source_dir / "tools/tarnix";
inline const std::filesystem::path fixtures = source_dir / "tests/fixtures";

// Records what the program asks of its window, in order, instead of showing it.
class RecordingApp final : public App {
 public:
  Shell& shell() override { return shell_; }
  void evaluate_in_status_page(std::string script) override { record("eval " + script); }
  void navigate_main(std::string url) override { record("navigate " + url); }
  void leave_for_status_page() override { record("leave for the status page"); }
  void forget_page_data() override { record("forget page data"); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void record(std::string request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  Shell shell_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Polls `done` until it holds or `limit` passes; the limit only keeps a broken test from hanging.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// A loopback port that nothing listens on (bound once, then closed).
std::uint16_t closed_port();

// False for a missing process and for a zombie nobody has collected.
bool process_alive(pid_t pid);

// The descriptors a process holds, by number, once it runs `program` (an exec it is on its
// way to); nothing if it never gets there.
std::optional<std::vector<int>> descriptors_once_running(pid_t pid,
                                                         const std::string& program_name);

// A descriptor opened as some libraries open theirs: without close-on-exec.
struct InheritableDescriptor {
  InheritableDescriptor();
  ~InheritableDescriptor();
  InheritableDescriptor(const InheritableDescriptor&) = delete;
  InheritableDescriptor& operator=(const InheritableDescriptor&) = delete;
  int fd;
};

}  // namespace mirvane::testing
