/*
 * Keeps at most one started server behind one mutex and ties every change to it to the guardian.
 * start creates the server held, records it, tells the guardian of its group and only then lets it
 * run. The take_ended overloads and the stops drop the record under the lock, then tell the
 * guardian to forget the group once the lock is released. exiting_, set by stop_at_exit, makes
 * every later start return Exiting, so no server appears after the exit handler has stopped the
 * last one.
 */
#include "started_slot.hpp"

#include <utility>

#include "guardian.hpp"

namespace mirvane {

StartedSlot::StartResult StartedSlot::start(const daemon::Launcher& launcher, std::uint16_t port) {
  std::optional<Release> release;
  pid_t group;
  {
    std::lock_guard lock(mutex_);
    if (exiting_) return {StartResult::Kind::Exiting};
    // create_server runs with the lock held, so a stop_at_exit cannot slip in between creating the
    // server and recording it; the process does not run yet.
    auto result = create_server(launcher, port);
    if (auto* error = std::get_if<int>(&result)) return {StartResult::Kind::Failed, *error};
    Created& created = std::get<Created>(result);
    // The child's pid also names its process group, which the guardian watches and stop() ends as
    // a whole.
    group = created.started.child.pid();
    server_ = std::move(created.started);
    release.emplace(std::move(created.release));
  }
  // The guardian hears of the group before the server can run, and without the lock: telling
  // never waits, and a stop that comes first cancels the watch.
  guardian::watch(group);
  // let_run is called without the lock; the release was moved out of the locked block for this.
  const auto wsl_pid = let_run(std::move(*release));
  if (wsl_pid) {
    std::lock_guard lock(mutex_);
    // While the lock was free, the server may have been stopped or replaced; the pid check keeps a
    // reported WSL pid off any other server.
    if (server_ && server_->child.pid() == group) server_->wsl_pid = wsl_pid;
  }
  return {StartResult::Kind::Recorded};
}

std::optional<StartedSlot::Ended> StartedSlot::take_ended() {
  return forgotten(locked_take_if_ended(std::nullopt));
}

std::optional<StartedSlot::Ended> StartedSlot::take_ended(pid_t pid) {
  return forgotten(locked_take_if_ended(pid));
}

std::optional<StartedSlot::Ended> StartedSlot::locked_take_if_ended(std::optional<pid_t> pid) {
  std::lock_guard lock(mutex_);
  if (!server_ || (pid && server_->child.pid() != *pid)) return std::nullopt;
  // Reaps only a child that has already ended; a running server yields nothing and stays recorded.
  const auto status = server_->child.reap(Child::Wait::IfEnded);
  if (!status) return std::nullopt;
  Ended ended{*status, server_->output, server_->child.pid()};
  server_.reset();  // closes its pipes; the child is already collected
  return ended;
}

std::optional<StartedSlot::Ended> StartedSlot::forgotten(std::optional<Ended> ended) {
  if (ended) guardian::forget(ended->group);
  return ended;
}

std::shared_ptr<ServerOutput> StartedSlot::output() {
  std::lock_guard lock(mutex_);
  return server_ ? server_->output : nullptr;
}

std::optional<StartedSlot::ExitNotice> StartedSlot::exit_notice() {
  std::lock_guard lock(mutex_);
  if (!server_) return std::nullopt;
  return ExitNotice{server_->child.pid(), server_->child.exit_notifier()};
}

void StartedSlot::stop_previous() {
  std::optional<pid_t> stopped;
  {
    std::lock_guard lock(mutex_);
    stopped = stop_recorded();
  }
  if (stopped) guardian::forget(*stopped);
}

bool StartedSlot::stop_at_exit() {
  std::optional<pid_t> stopped;
  {
    std::lock_guard lock(mutex_);
    // Set in the same locked block as the stop, so a start waiting on the lock sees it and returns
    // Exiting instead of creating a server nobody would stop.
    exiting_ = true;
    stopped = stop_recorded();
  }
  if (stopped) guardian::forget(*stopped);
  return stopped.has_value();
}

std::optional<pid_t> StartedSlot::stop_recorded() {
  // The record is emptied first; stop() then owns the server and may wait up to stop_grace while
  // the caller still holds the lock.
  auto server = std::exchange(server_, std::nullopt);
  if (!server) return std::nullopt;
  const pid_t group = server->child.pid();
  stop(std::move(*server));
  return group;
}

std::optional<pid_t> StartedSlot::server_pid() {
  std::lock_guard lock(mutex_);
  if (!server_) return std::nullopt;
  return server_->child.pid();
}

void StartedSlot::record(Started started) {
  std::lock_guard lock(mutex_);
  server_ = std::move(started);
}

}  // namespace mirvane
