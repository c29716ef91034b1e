#include "started_slot.hpp"

#include <utility>

#include "guardian.hpp"

namespace mirvane {

StartedSlot::StartResult StartedSlot::start(const daemon::Launcher& launcher) {
  std::lock_guard lock(mutex_);
  if (exiting_) return {StartResult::Kind::Exiting};
  auto result = spawn(launcher);
  if (auto* error = std::get_if<int>(&result)) return {StartResult::Kind::Failed, *error};
  server_ = std::move(std::get<Started>(result));
  guardian::watch(server_->child.pid());
  return {StartResult::Kind::Recorded};
}

std::optional<StartedSlot::Ended> StartedSlot::take_ended() {
  std::lock_guard lock(mutex_);
  return take_if_ended(std::nullopt);
}

std::optional<StartedSlot::Ended> StartedSlot::take_ended(pid_t pid) {
  std::lock_guard lock(mutex_);
  return take_if_ended(pid);
}

std::optional<StartedSlot::Ended> StartedSlot::take_if_ended(std::optional<pid_t> pid) {
  if (!server_ || (pid && server_->child.pid() != *pid)) return std::nullopt;
  const auto status = server_->child.reap(Child::Wait::IfEnded);
  if (!status) return std::nullopt;
  guardian::forget(server_->child.pid());
  Ended ended{*status, server_->output};
  server_.reset();  // closes its pipes; the child is already collected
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
  std::lock_guard lock(mutex_);
  stop_recorded();
}

bool StartedSlot::stop_at_exit() {
  std::lock_guard lock(mutex_);
  exiting_ = true;
  return stop_recorded();
}

bool StartedSlot::stop_recorded() {
  auto server = std::exchange(server_, std::nullopt);
  if (!server) return false;
  const pid_t group = server->child.pid();
  stop(std::move(*server));
  guardian::forget(group);
  return true;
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
