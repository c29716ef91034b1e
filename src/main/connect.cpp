#include "connect.hpp"

#include <set>
#include <string>

#include "bridge.hpp"
#include "change_watch.hpp"
#include "daemon/discovery.hpp"
#include "detached.hpp"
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

// Polls until the started server answers, ends, or the time runs out.
void wait_for_server(const AppHandle& handle, const daemon::Launcher& launcher,
                     const daemon::Env& env, ServerLookup& find_server) {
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
      return;
    }
    if (auto state = find_server()) {
      navigate(app, state->url);
      watch_shown_server(handle);
      return;
    }
    // An empty slot means the exit handler took the record: keep polling until we are ended.
    if (const auto ended = app.shell().started.take_ended()) {
      const std::string how = exit_status_text(ended->wait_status);
      log("tarnix serve exited early: " + how);
      const std::string said = log_output(ended->output.get());
      show_call(app, "failed",
                {with_last_line("tarnix serve stopped as it started (" + how + "). Run `" + doctor +
                                    "` in a terminal to see why.",
                                said)});
      return;
    }
    changes.wait(poll_pause);
  }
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
  const auto start = app.shell().started.start(*launcher);
  switch (start.kind) {
    case StartedSlot::StartResult::Kind::Exiting:
      return;
    case StartedSlot::StartResult::Kind::Failed: {
      const std::string why = os_error_text(start.error);
      log("could not start tarnix serve: " + why);
      show_call(app, "failed",
                {"Could not start tarnix serve with " + daemon::to_text(*launcher) + ": " + why});
      return;
    }
    case StartedSlot::StartResult::Kind::Recorded:
      break;
  }
  log("started tarnix serve");
  wait_for_server(handle, *launcher, env, find_server);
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
