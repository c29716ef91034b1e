#include "connect.hpp"

#include <set>
#include <string>

#include "bridge.hpp"
#include "change_watch.hpp"
#include "daemon/discovery.hpp"
#include "detached.hpp"
#include "kept_port.hpp"
#include "log.hpp"
#include "recovery.hpp"
#include "server_output.hpp"
#include "server_state.hpp"

namespace mirvane {
namespace {

using Clock = std::chrono::steady_clock;

// Looks for a server that answers. Says why a state file was ignored once per cause in a
// connection attempt, not at every poll; lets the log mask the token of a server found.
class ServerLookup {
 public:
  ServerLookup(const std::optional<daemon::Launcher>& launcher, const daemon::Env& env)
      : launcher_(launcher), env_(env) {}

  std::optional<daemon::ServeState> operator()() {
    StateFound found = answering_server(launcher_, env_);
    if (!found.ignored.empty() && said_.insert(found.ignored).second) log(found.ignored);
    if (found.state) mask_in_log(found.state->token);
    return std::move(found.state);
  }

 private:
  const std::optional<daemon::Launcher>& launcher_;
  const daemon::Env& env_;
  std::set<std::string> said_;
};

// How the user runs the tool's own checks in a terminal: by its name, unless it was found
// where a terminal would not find it by name.
std::string doctor_command(daemon::Os os, const daemon::Env& env, const daemon::Launcher& tool) {
  if (tool.is_wsl() || !daemon::found_off_path(os, env, tool.path)) return "tarnix doctor";
  std::error_code ignored;
  return std::filesystem::absolute(tool.path, ignored).string() + " doctor";
}

// Shows the started server's page. A page keeps what it stores under its origin, and so under
// the server's port: on the port of the last run it finds it again. On another port, what
// pages stored under the ports before is cleared first (no page of theirs can reach it any
// more), and this port is kept for the next start.
void show_started_server(App& app, const daemon::Env& env, const daemon::ServeState& server) {
  const auto kept_file = kept_port_path(daemon::built_os, env);
  const auto kept = kept_file ? load_kept_port(*kept_file) : std::nullopt;
  if (kept != server.port) {
    log("tarnix serve listens on port " + std::to_string(server.port) +
        ": clearing what pages stored under other ports");
    app.forget_page_data();
    if (kept_file) save_kept_port(*kept_file, server.port);
  }
  navigate(app, server.url);
}

enum class Waited { Shown, Failed, EndedEarly };

// Polls until the started server answers, ends, or the time runs out. A server that ends
// early is reported as a failure unless `quietly`: the caller then starts another.
Waited wait_for_server(const AppHandle& handle, const daemon::Launcher& launcher,
                       const daemon::Env& env, ServerLookup& find_server, bool quietly) {
  const std::string doctor = doctor_command(daemon::built_os, env, launcher);
  App& app = *handle;
  const auto deadline = Clock::now() + wait_limit;
  // Woken when the state file's folder changes or the server ends; a state read through WSL
  // has no folder here to watch.
  const auto state_file = launcher.is_wsl() ? std::nullopt : daemon::state_path(env);
  auto notice = app.shell().started.exit_notice();
  ChangeWatch changes(state_file.value_or(""), notice ? std::move(notice->notifier) : daemon::Fd());
  for (;;) {
    if (Clock::now() >= deadline) {
      const std::string message = "tarnix serve did not answer within " + seconds_text(wait_limit);
      log(message);
      const std::string said = log_output(app.shell().started.output().get());
      show_call(app, "failed", {with_last_line(message + ".", said)});
      return Waited::Failed;
    }
    if (auto state = find_server()) {
      show_started_server(app, env, *state);
      watch_shown_server(handle);
      return Waited::Shown;
    }
    // An empty slot means the exit handler took the record: keep polling until we are ended.
    if (const auto ended = app.shell().started.take_ended()) {
      const std::string how = exit_status_text(ended->wait_status);
      log("tarnix serve exited early: " + how);
      const std::string said = log_output(ended->output.get());
      if (quietly) return Waited::EndedEarly;
      show_call(app, "failed",
                {with_last_line("tarnix serve stopped as it started (" + how + "). Run `" + doctor +
                                    "` in a terminal to see why.",
                                said)});
      return Waited::Failed;
    }
    changes.wait(poll_pause);
  }
}

// The port to ask a new server for: the one the last started server listened on, while it is
// free. Through WSL the server picks its own (the start command asks for none).
std::uint16_t port_for(const daemon::Launcher& launcher, const daemon::Env& env) {
  if (launcher.is_wsl()) return 0;
  const auto kept_file = kept_port_path(daemon::built_os, env);
  const auto kept = kept_file ? load_kept_port(*kept_file) : std::nullopt;
  if (!kept) return 0;
  const std::uint16_t port = port_to_ask(kept, port_listener(*kept));
  log(port == 0 ? "port " + std::to_string(*kept) + " is in use: tarnix serve picks a free port"
                : "asking tarnix serve for port " + std::to_string(port) + ", as last time");
  return port;
}

// Starts the server, asked for `port`, and says so; false when it was not started (the
// failure shown).
bool start_server(App& app, const daemon::Launcher& launcher, std::uint16_t port) {
  const auto start = app.shell().started.start(launcher, port);
  switch (start.kind) {
    case StartedSlot::StartResult::Kind::Exiting:
      return false;
    case StartedSlot::StartResult::Kind::Failed: {
      const std::string why = os_error_text(start.error);
      log("could not start tarnix serve: " + why);
      show_call(app, "failed",
                {"Could not start tarnix serve with " + daemon::to_text(launcher) + ": " + why});
      return false;
    }
    case StartedSlot::StartResult::Kind::Recorded:
      break;
  }
  log("started tarnix serve");
  return true;
}

void run_connection(const AppHandle& handle) {
  App& app = *handle;
  const auto os = daemon::built_os;
  const auto env = daemon::Env::from_process(os);
  if (env.tarnix_override)
    if (const auto why = why_not_a_file(*env.tarnix_override))
      log("MIRVANE_TARNIX is ignored: " + *env.tarnix_override + ": " + *why);
  auto launcher = daemon::find_tarnix(os, env, exists);
  if (launcher && launcher->is_wsl() && !wsl_has_tarnix(launcher->path)) {
    log("wsl.exe found, but no tarnix inside WSL2");
    launcher.reset();
  }
  log("tarnix: " + daemon::to_text(launcher));
  *app.shell().tool.lock() = launcher;

  ServerLookup find_server(launcher, env);
  if (auto state = find_server()) {
    log("attaching to a running tarnix serve");
    navigate(app, state->url);
    watch_attached_server(handle, std::move(*state));
    return;
  }

  app.shell().started.stop_previous();

  if (!launcher) {
    log("Mirvane is not installed: showing the install command");
    show_call(app, "install", {install_command});
    return;
  }

  show_call(app, "waking");
  for (std::uint16_t port = port_for(*launcher, env);; port = 0) {
    if (!start_server(app, *launcher, port)) return;
    if (wait_for_server(handle, *launcher, env, find_server, port != 0) != Waited::EndedEarly)
      return;
    // Most likely another program took the port since it was looked at.
    log("tarnix serve could not use port " + std::to_string(port) + ": starting it on a free port");
  }
}

}  // namespace

void connect(const AppHandle& app) {
  Shell& shell = app->shell();
  if (shell.connecting.exchange(true, std::memory_order_acq_rel)) return;
  run_connection(app);
  shell.connecting.store(false, std::memory_order_release);
}

void start_connect_worker(const AppHandle& app) {
  start_detached([app] { connect(app); });
}

}  // namespace mirvane
