#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "started_slot.hpp"

namespace mirvane {

// A value that is only reached while its own mutex is held.
template <class T>
class Guarded {
 public:
  class Access {
   public:
    explicit Access(Guarded& owner) : lock_(owner.mutex_), value_(owner.value_) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Access lock() { return Access(*this); }

 private:
  std::mutex mutex_;
  T value_{};
};

// The one application-wide state, shared by the main thread and connection workers.
struct Shell {
  StartedSlot started;
  Guarded<std::optional<std::string>> last_call;  // script of the last status-page call
  std::atomic<bool> connecting{false};
};

// The running application as workers and hooks see it. The window-shell implementation posts
// every request to the main thread; tests use a recording fake.
class App {
 public:
  virtual ~App() = default;
  virtual Shell& shell() = 0;
  // Both act on the window labelled "main" later, on the main thread, in the order asked;
  // without that window they do nothing.
  virtual void evaluate_in_main(std::string script) = 0;
  virtual void navigate_main(std::string url) = 0;
};

// Cheap to copy and safe to move to any thread.
using AppHandle = std::shared_ptr<App>;

}  // namespace mirvane
