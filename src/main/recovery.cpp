#include "recovery.hpp"

#include <poll.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "bridge.hpp"
#include "connect.hpp"
#include "daemon/logging.hpp"
#include "detached.hpp"
#include "log.hpp"
#include "navigation.hpp"
#include "server_output.hpp"

namespace mirvane {
namespace {

void wait_until_readable(const daemon::Fd& fd) {
  pollfd waiting{fd.get(), POLLIN, 0};
  while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

void watch_shown_server(const AppHandle& app) {
  auto notice = app->shell().started.exit_notice();
  if (!notice) return;
  auto notifier = std::make_shared<daemon::Fd>(std::move(notice->notifier));
  start_detached([app, pid = notice->pid, notifier] {
    StartedSlot& started = app->shell().started;
    std::optional<StartedSlot::Ended> ended;
    if (*notifier) {
      wait_until_readable(*notifier);
      ended = started.take_ended(pid);
    } else {
      // No way to be told: look as often as the start does, for as long as it is recorded.
      while (started.server_pid() == pid && !(ended = started.take_ended(pid)))
        std::this_thread::sleep_for(poll_pause);
    }
    if (!ended) return;  // stopped by this program, not ended by itself
    const std::string how = exit_status_text(ended->wait_status);
    log("tarnix serve stopped: " + how);
    const std::string said = log_output(ended->output.get());
    back_to_status_page(
        *app, "failed",
        {with_last_line("tarnix serve stopped (" + how + "). Press Retry to start it again.",
                        said)});
  });
}

bool page_failed(App& app, std::string_view url, bool network_error) {
  const auto parsed = parse_url(url);
  if (!network_error || !parsed || !local_server_address(*parsed)) return false;
  const std::string where = *parsed->host + (parsed->port.empty() ? "" : ":" + parsed->port);
  // The address last: a masked token value runs to the end of the line.
  log("the server at " + where + " stopped answering: could not load " + daemon::redact(url));
  back_to_status_page(
      app, "failed",
      {"The tarnix server at " + where + " stopped answering. Press Retry to connect again."});
  return true;
}

void web_process_ended(App& app, std::string_view why) {
  log("the window's web process ended: " + std::string(why));
  back_to_status_page(app, "failed",
                      {"The page stopped working (its web process " + std::string(why) +
                       "). Press Retry to load it again."});
}

}  // namespace mirvane
