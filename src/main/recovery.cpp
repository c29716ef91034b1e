#include "recovery.hpp"

#include <poll.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "bridge.hpp"
#include "change_watch.hpp"
#include "connect.hpp"
#include "daemon/logging.hpp"
#include "detached.hpp"
#include "log.hpp"
#include "navigation.hpp"
#include "server_output.hpp"
#include "server_state.hpp"

namespace mirvane {
namespace {

// How the watch of a started server begins its report: the server's exit status and its last
// line follow, which says more than that it stopped answering.
constexpr std::string_view how_it_stopped = "tarnix serve stopped (";

bool says_how_it_stopped(const StatusCall& recorded) {
  return recorded.function == "failed" && !recorded.args.empty() &&
         recorded.args[0].starts_with(how_it_stopped);
}

void wait_until_readable(const daemon::Fd& fd) {
  pollfd waiting{fd.get(), POLLIN, 0};
  while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

void watch_shown_server(const AppHandle& app) {
  if (auto notice = app->shell().started.exit_notice()) watch_shown_server(app, std::move(*notice));
}

void watch_shown_server(const AppHandle& app, StartedSlot::ExitNotice notice) {
  auto notifier = std::make_shared<daemon::Fd>(std::move(notice.notifier));
  start_detached([app, pid = notice.pid, notifier] {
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
    back_to_status_page(*app, failed_call(with_last_line(std::string(how_it_stopped) + how +
                                                             "). Press Retry to start it again.",
                                                         said),
                                          headline_stopped));
  });
}

void watch_attached_server(const AppHandle& app, daemon::ServeState server) {
  const unsigned shown = app->shell().shown.load();
  // Only a weak hold: a watch never keeps an application that has gone (a test's) alive.
  start_detached([weak = std::weak_ptr<App>(app), server = std::move(server), shown] {
    const auto shown_still = [&] {
      const AppHandle app = weak.lock();
      return app && app->shell().shown.load() == shown ? app : nullptr;
    };
    // A server that stops cleanly takes its state file away: that wakes the watch at once.
    const auto env = daemon::Env::from_process(daemon::built_os);
    ChangeWatch changes(daemon::state_path(env).value_or(""), daemon::Fd());
    for (;;) {
      changes.wait(attached_probe_pause);
      if (!shown_still()) return;
      if (still_answering(server)) continue;
      // One more look before the page is taken away: a busy server may miss one probe.
      std::this_thread::sleep_for(poll_pause);
      const AppHandle app = shown_still();
      if (!app) return;
      if (still_answering(server)) continue;
      const std::string where = "127.0.0.1:" + std::to_string(server.port);
      log("the attached tarnix serve at " + where + " stopped answering");
      back_to_status_page(*app, failed_call("The tarnix server at " + where +
                                                " stopped answering. Press Retry to connect again.",
                                            headline_stopped));
      return;
    }
  });
}

namespace {

std::string host_and_port(const Url& url) {
  return url.host.value_or("") + (url.port.empty() ? "" : ":" + url.port);
}

}  // namespace

bool page_failed(App& app, std::string_view url, bool network_error) {
  const auto parsed = parse_url(url);
  if (!network_error || !parsed || !local_server_address(*parsed)) return false;
  const std::string where = host_and_port(*parsed);
  const auto home = *app.shell().server_home.lock();
  const auto home_url = home ? parse_url(*home) : std::nullopt;
  // The address last: a masked token value runs to the end of the line.
  if (home_url && host_and_port(*home_url) == where) {
    log("the server at " + where + " stopped answering: could not load " + daemon::redact(url));
    // The watch of a started server may have reported its end already: that report stays.
    back_to_status_page(app,
                        failed_call("The tarnix server at " + where +
                                        " stopped answering. Press Retry to connect again.",
                                    headline_stopped),
                        says_how_it_stopped);
  } else {
    // Another program's address, or none at all: the tarnix server is not to blame.
    log("nothing answers at " + where + ": could not load " + daemon::redact(url));
    back_to_status_page(app, failed_call("Nothing answers at " + where +
                                             ". Press Retry to go back to tarnix serve.",
                                         headline_nothing_answers(where)));
  }
  return true;
}

void web_process_ended(App& app, std::string_view why) {
  log("the window's web process ended: " + std::string(why));
  back_to_status_page(app, failed_call("The page stopped working (its web process " +
                                           std::string(why) + "). Press Retry to load it again.",
                                       headline_page_stopped));
}

}  // namespace mirvane
