#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/launcher.hpp"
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

// One call of the status page's script interface (`qx`), kept as data: it is rendered into a
// script only when it is sent to the page.
struct StatusCall {
  std::string function;  // waking, install or failed
  std::vector<std::string> args;
  bool operator==(const StatusCall&) const = default;
};

// The one application-wide state, shared by the main thread and connection workers.
struct Shell {
  StartedSlot started;
  Guarded<std::optional<StatusCall>> last_call;  // replayed whenever the status page loads
  std::atomic<bool> connecting{false};
  // The start page of the server in use, as it announced it (token included): where Home and
  // a page that closes the window lead.
  Guarded<std::optional<std::string>> server_home;
  // Changes whenever the window is pointed at a server or sent back to the status page; a
  // watcher of the server shown ends once it has changed.
  std::atomic<unsigned> shown{0};
  // The tool the last connection attempt found (nothing: not found, or not looked for yet).
  Guarded<std::optional<daemon::Launcher>> tool;
};

// The running application as workers and hooks see it. The window-shell implementation posts
// every request to the main thread; tests use a recording fake.
class App {
 public:
  virtual ~App() = default;
  virtual Shell& shell() = 0;
  // These act on the window labelled "main" later, on the main thread, in the order asked;
  // without that window they do nothing.
  // Runs the script in the status page; nothing while the window shows another page.
  virtual void evaluate_in_status_page(std::string script) = 0;
  virtual void navigate_main(std::string url) = 0;
  // Clears what pages stored (local storage, IndexedDB…); the requests asked after it wait
  // until it is done.
  virtual void forget_page_data() = 0;
  // Sends the window back to the status page, which then shows the last status call. A page
  // that asks before it is left is kept instead, under a bar that says what happened.
  virtual void leave_for_status_page() = 0;
};

// Cheap to copy and safe to move to any thread.
using AppHandle = std::shared_ptr<App>;

}  // namespace mirvane
