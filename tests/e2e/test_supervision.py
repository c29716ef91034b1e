"""The real program under Xvfb with the stand-in tarnix: attach, start, fail, retry, quit.

Run from anywhere: python3 tests/e2e/test_supervision.py (or, from the repository root,
python3 -m unittest -v tests.e2e.test_supervision).
"""

import http.client
import os
import re
import signal
import socket
import sys
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (  # noqa: E402
    BUTTON_GREEN,
    CODE_BACKGROUND,
    DEADLINE,
    KILLED,
    Desktop,
    LEFT_RUNNING,
    NOT_INSTALLED,
    STANDIN,
    STATUS_PAGE,
    STOPPED,
    DesktopTestCase,
    is_running,
    page_requests,
    poll_until,
    read_state,
    server_loaded,
    server_page,
    write_state,
)

# The colour of the message under a failure heading.
WHY_TEXT = (0xE0, 0xA9, 0x6D)

EARLY_EXIT_1 = "tarnix serve exited early: exit status: 1"
GUARDED = "Mirvane ended without stopping the tarnix serve it started: stopping it"


def launcher_line(path):
    return f'tarnix: Some(Native("{path}"))'


def health(port, token):
    """The status code of the server's health check, as the tool's own clients ask it."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("GET", "/api/health", headers={"Authorization": f"Bearer {token}"})
        return conn.getresponse().status
    finally:
        conn.close()


def install_state(shot):
    # The command's code block and the green Retry button are both on screen.
    return shot.count(CODE_BACKGROUND) > 5000 and shot.count(BUTTON_GREEN) > 1000


def failed_state(shot):
    # Retry and the orange message, but no install command (a command named in the message is
    # a small code span).
    return shot.count(BUTTON_GREEN) > 1000 and shot.count(WHY_TEXT) > 50 and shot.count(CODE_BACKGROUND) < 5000


RETRY_ADDRESS = "http://retry.mirvane.invalid/retry"


class ScriptedServer:
    """A server on 127.0.0.1 whose pages the test steers: a page that never finishes
    loading, a page that answers only when the test says so. Runs on threads of the test
    process; every held request is let go and the socket closed at clean-up."""

    TOKEN = "scripted-token-4f1c2a"

    def __init__(self, test):
        self.requests = []
        self.go = threading.Event()  # the first page may leave
        self.answer_second = threading.Event()  # the second page may be served
        self.closing = threading.Event()
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def send(self, body, content_type="text/html; charset=utf-8", length=None):
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body) if length is None else length))
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()

            def hold(self, event):
                while not event.wait(0.2):
                    if server.closing.is_set():
                        return False
                return True

            def do_GET(self):
                server.requests.append(self.path)
                path = self.path.split("?", 1)[0]
                if path == "/api/health":
                    ok = self.headers.get("Authorization") == f"Bearer {server.TOKEN}"
                    self.send_response(200 if ok else 401)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif path == "/":
                    self.send(server.first_page())
                elif path == "/stuck.png":
                    # Headers and a first few bytes, then nothing: the page never finishes.
                    self.send(b"\x89PNG", content_type="image/png", length=100000)
                    self.hold(server.closing)
                elif path == "/go":
                    if self.hold(server.go):
                        self.send(b"go", content_type="text/plain")
                elif path == "/second":
                    if self.hold(server.answer_second):
                        self.send(server.plain_page("second", next_page="/third"))
                elif path == "/third":
                    self.send(server.plain_page("third"))
                else:
                    self.send_error(404)

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self.thread.start()
        test.addCleanup(self.close)

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}?token={self.TOKEN}"

    def first_page(self):
        # Still loading (the stuck image) when it leaves for the retry address.
        return (
            "<!doctype html><html><body style='background:#15171c;color:#eee'><h1>first</h1>"
            "<img src='/stuck.png'>"
            f"<script>fetch('/go').then(function () {{ location.href = '{RETRY_ADDRESS}'; }});</script>"
            "</body></html>"
        ).encode()

    def plain_page(self, title, next_page=None):
        leave = f"<script>addEventListener('load', function () {{ location.href = '{next_page}'; }});</script>"
        return (
            f"<!doctype html><html><body style='background:#15171c;color:#eee'><h1>{title}</h1>"
            f"{leave if next_page else ''}</body></html>"
        ).encode()

    def announce(self, state_path, path):
        """Write the state file that sends the program to PATH on this server."""
        write_state(state_path, {"port": self.port, "token": self.TOKEN, "url": self.url(path)})

    def close(self):
        self.closing.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def page_requests_of(server):
    """What a scripted server was asked for, health checks left out."""
    return [r for r in server.requests if not r.startswith("/api/health")]


class SupervisionTest(DesktopTestCase):
    def test_attaches_to_a_running_server_and_leaves_it_running(self):
        desk = self.desk
        requests = desk.out / "requests.txt"
        standin = desk.start_standin(TARNIX_STANDIN_REQUEST_LOG=requests)
        port, token = standin.state["port"], standin.state["token"]

        desk.start_app(MIRVANE_TARNIX=STANDIN)
        desk.wait_for_window()
        desk.wait_for_log(server_loaded(port))
        messages = desk.messages()
        # Page loads are checked on their own below (test_a_page_cut_short_...).
        self.assertEqual(
            [m for m in messages if not m.startswith("page loaded: ")],
            [
                "Mirvane 0.6.0 starting",
                launcher_line(STANDIN),
                "attaching to a running tarnix serve",
                f"loading http://127.0.0.1:{port}/?token=REDACTED",
            ],
        )
        # The window asked the server for its page, with the real token.
        self.assertEqual(page_requests(requests), [f"GET /?token={token}"])
        self.assertFalse(desk.server_pid_path.exists(), "the program started a server of its own")

        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())
        self.assertEqual(desk.messages()[-1], LEFT_RUNNING)
        self.assertNotIn(STOPPED, desk.messages())
        # Still running and still serving.
        self.assertTrue(standin.running(), "the attached server was stopped")
        self.assertEqual(health(port, token), 200)
        self.assert_no_token_in_log(token)
        self.assertEqual(standin.stop(), 0)

    def test_starts_a_server_found_on_path_shows_it_and_stops_it_on_quit(self):
        desk = self.desk
        tool = desk.install_tool_in_path()
        desk.start_app()
        window = desk.wait_for_window()
        desk.wait_for_log(server_loaded())
        pid = desk.server_pid()
        state = read_state(desk.state_path)
        self.assertIsNotNone(state, "the started server wrote no state file")
        port, token = state["port"], state["token"]

        messages = desk.messages()
        for line in (
            launcher_line(tool),
            "started tarnix serve",
            f"loading http://127.0.0.1:{port}/?token=REDACTED",
            f"page loaded: http://127.0.0.1:{port}/?token=REDACTED",
        ):
            self.assertIn(line, messages)
        loading = f"loading http://127.0.0.1:{port}/?token=REDACTED"
        self.assertLess(messages.index("started tarnix serve"), messages.index(loading))
        self.assertNotIn("attaching to a running tarnix serve", messages)
        desk.wait_for_screen(desk.geometry(window), server_page, "server-page")
        self.assertTrue(is_running(pid))

        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())
        self.assertEqual(desk.messages()[-1], STOPPED)
        self.assertFalse(is_running(pid), "the started server outlived the program")
        # It ended on its own terms (a killed server leaves its state file behind).
        self.assertFalse(desk.state_path.exists(), "the server did not shut down cleanly")
        self.assert_no_token_in_log(token)
        # Nothing of the program is left behind: no web process, no guardian.
        poll_until(lambda: not desk.leftover_processes(), "every process of the program to end")

    def test_a_program_that_dies_leaves_no_server_running(self):
        # Killed outright, or cut off from its display, the program cannot stop its server:
        # the guardian it forked at start does, and then ends too.
        cases = (
            ("SIGKILL", None, STOPPED),
            ("SIGKILL", "1", KILLED),  # the server ignores SIGINT: killed after the grace
            ("display lost", None, STOPPED),
        )
        for index, (how, ignores_sigint, last) in enumerate(cases):
            with self.subTest(how=how, ignores_sigint=bool(ignores_sigint)):
                desk = self.desk if index == 0 else Desktop(self)
                desk.start_app(MIRVANE_TARNIX=STANDIN, TARNIX_STANDIN_IGNORE_SIGINT=ignores_sigint)
                desk.wait_for_log(server_loaded())
                pid = desk.server_pid()
                if how == "SIGKILL":
                    desk.app.send_signal(signal.SIGKILL)
                else:
                    desk.xvfb.end(first=signal.SIGKILL)
                desk.app.wait()
                poll_until(lambda: not is_running(pid), "the server to be stopped", on_timeout=desk.context)
                poll_until(lambda: not desk.leftover_processes(), "the guardian to end", on_timeout=desk.context)
                messages = desk.messages()
                self.assertEqual(messages[-2:], [GUARDED, last], desk.context())
                self.assertNotIn(LEFT_RUNNING, messages)
                self.assertEqual(desk.state_path.exists(), last == KILLED, "stopped cleanly unless killed")

    def test_shows_the_install_command_when_no_tool_is_found(self):
        desk = self.desk
        desk.start_app()
        window = desk.wait_for_window()
        desk.wait_for_log(NOT_INSTALLED)
        desk.wait_for_log(f"page loaded: {STATUS_PAGE}")
        desk.wait_for_screen(desk.geometry(window), install_state, "install-state")

        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())
        messages = desk.messages()
        self.assertEqual(messages[-1], LEFT_RUNNING)
        self.assertNotIn("started tarnix serve", messages)
        self.assertFalse(desk.server_pid_path.exists(), "a server was started without a tool")

    def test_early_exit_is_shown_and_retry_from_the_keyboard_tries_again(self):
        desk = self.desk
        desk.start_app(MIRVANE_TARNIX=STANDIN, TARNIX_STANDIN_EXIT=1)
        window = desk.wait_for_window()
        first = desk.wait_for_log(EARLY_EXIT_1)
        desk.wait_for_log(f"page loaded: {STATUS_PAGE}")
        region = desk.geometry(window)
        desk.wait_for_screen(region, failed_state, "failed-state")

        # The failure puts the keyboard focus on Retry: Return alone tries again.
        desk.keys(window, "Return")
        again = desk.wait_for_log(launcher_line(STANDIN), start=first + 1)
        started = desk.wait_for_log("started tarnix serve", start=again + 1)
        second = desk.wait_for_log(EARLY_EXIT_1, start=started + 1)
        # The Retry button is back, with the same failure, and has the focus again.
        desk.wait_for_screen(region, failed_state, "failed-again")
        desk.keys(window, "Return")
        again = desk.wait_for_log(launcher_line(STANDIN), start=second + 1)
        started = desk.wait_for_log("started tarnix serve", start=again + 1)
        desk.wait_for_log(EARLY_EXIT_1, start=started + 1)
        desk.wait_for_screen(region, failed_state, "failed-third")

        messages = desk.messages()
        self.assertEqual(messages.count(EARLY_EXIT_1), 3)
        # What the server said before it ended follows each time.
        said = "tarnix serve said: tarnix: exiting with status 1 (TARNIX_STANDIN_EXIT)"
        self.assertEqual([messages[i + 1] for i, m in enumerate(messages) if m == EARLY_EXIT_1], [said] * 3)
        self.assertEqual([m for m in messages if m.startswith("page loaded:")], [f"page loaded: {STATUS_PAGE}"])
        self.assertFalse([m for m in messages if m.startswith("blocked")], "the retry address was blocked")
        self.assertEqual(desk.opened(), [], "the retry address went to the browser")

        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())
        # A server that ended by itself is not stopped again.
        self.assertEqual(desk.messages()[-1], LEFT_RUNNING)

    def test_external_link_opens_in_the_browser_and_the_window_stays(self):
        desk = self.desk
        requests = desk.out / "requests.txt"
        desk.start_app(MIRVANE_TARNIX=STANDIN, TARNIX_STANDIN_REQUEST_LOG=requests)
        window = desk.wait_for_window()
        desk.wait_for_log(server_loaded())
        token = read_state(desk.state_path)["token"]
        region = desk.geometry(window)
        desk.wait_for_screen(region, server_page, "server-page")

        # The documentation link has the focus once the page has loaded.
        mark = len(desk.messages())
        desk.keys(window, "Return")
        opened = poll_until(desk.opened, "the fake xdg-open to be called", on_timeout=desk.context)
        self.assertEqual(opened, [["https://example.org/tarnix-docs"]])

        # Still on the same page: its links still work from where the focus was. Tab past
        # target=_blank, other port and mailto to the page's own About link.
        desk.keys(window, "Tab", "Tab", "Tab", "Tab", "Return")
        about = desk.wait_for_log(re.compile(r"page loaded: http://127\.0\.0\.1:\d+/about"), start=mark)
        self.assertEqual(page_requests(requests), [f"GET /?token={token}", "GET /about"])
        self.assertEqual(desk.messages()[mark:about], [], "the link to the other site changed the window")
        self.assertEqual(desk.opened(), [["https://example.org/tarnix-docs"]])
        desk.wait_for_screen(region, server_page, "about-page")

        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())
        self.assertEqual(desk.messages()[-1], STOPPED)
        self.assert_no_token_in_log(token)

    def test_server_ignoring_sigint_is_killed_before_the_program_ends(self):
        desk = self.desk
        desk.start_app(MIRVANE_TARNIX=STANDIN, TARNIX_STANDIN_IGNORE_SIGINT=1)
        desk.wait_for_window()
        desk.wait_for_log(server_loaded())
        pid = desk.server_pid()
        token = read_state(desk.state_path)["token"]

        desk.app.send_signal(signal.SIGTERM)
        # The grace period is 5 seconds; the deadline only keeps a broken program from hanging.
        status = desk.app.wait(DEADLINE + 10)
        self.assertEqual(status, 0, desk.context())
        messages = desk.messages()
        # The last event; what the killed server said last follows it.
        self.assertIn(KILLED, messages)
        after = messages[messages.index(KILLED) + 1 :]
        self.assertTrue(after, "nothing of what the server said was logged")
        self.assertTrue(all(m.startswith("tarnix serve said: ") for m in after), after)
        self.assertNotIn(STOPPED, messages)
        self.assertNotIn(LEFT_RUNNING, messages)
        self.assertFalse(is_running(pid), "the server outlived the program")
        # Killed outright: it had no chance to remove its state file.
        self.assertTrue(desk.state_path.exists(), "the server got a signal it could handle")
        self.assert_no_token_in_log(token)

    def test_an_address_the_window_cannot_load_shows_the_failure(self):
        # A server that answers its health check but announces an address with a space in it:
        # the window cannot load it, so it must not sit on "waking" for ever.
        desk = self.desk
        server = ScriptedServer(self)
        server.announce(desk.state_path, "/a b")
        desk.start_app()
        window = desk.wait_for_window()
        desk.wait_for_log(f"tarnix serve announced an address the window cannot load: "
                          f"http://127.0.0.1:{server.port}/a b?token=REDACTED")
        desk.wait_for_screen(desk.geometry(window), failed_state, "cannot-load")
        self.assertFalse([m for m in desk.messages() if m.startswith("loading ")], "reported as loading")
        self.assertEqual(page_requests_of(server), [], "the window asked the server for a page")
        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())
        self.assert_no_token_in_log(server.TOKEN)

    def test_a_started_server_that_stops_while_shown_brings_back_retry(self):
        desk = self.desk
        desk.start_app(MIRVANE_TARNIX=STANDIN)
        window = desk.wait_for_window()
        desk.wait_for_log(server_loaded())
        os.kill(desk.server_pid(), signal.SIGKILL)
        desk.wait_for_log("tarnix serve stopped: signal: 9 (SIGKILL)")
        region = desk.geometry(window)
        desk.wait_for_screen(region, failed_state, "server-stopped")
        self.assertEqual(desk.messages()[-1], f"page loaded: {STATUS_PAGE}")

        # Retry has the focus: a new server is started and shown.
        desk.server_pid_path.unlink()
        mark = len(desk.messages())
        desk.keys(window, "Return")
        started = desk.wait_for_log("started tarnix serve", start=mark)
        desk.wait_for_log(server_loaded(), start=started)
        desk.wait_for_screen(region, server_page, "server-again")
        self.assertEqual(self.quit_and_wait(), 0, desk.context())
        self.assertEqual(desk.messages()[-1], STOPPED)

    def attach_and_show(self, **standin_env):
        """A running stand-in, and the window attached to it showing its page."""
        desk = self.desk
        standin = desk.start_standin(**standin_env)
        desk.start_app(MIRVANE_TARNIX=STANDIN)
        window = desk.wait_for_window()
        desk.wait_for_log(server_loaded(standin.state["port"]))
        region = desk.geometry(window)
        desk.wait_for_screen(region, server_page, "server-page")
        return standin, window, region

    def test_a_local_page_that_cannot_load_brings_back_retry(self):
        # A link to a local address where nothing answers (the page's "Other port"): no error
        # page of WebKit's, nothing logged as loaded, and the headline does not blame the
        # tarnix server, which still runs. (A server that stops is noticed by itself now.)
        desk = self.desk
        # A port nothing listens on (port 1, the link's default, is one WebKit refuses outright).
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            closed = probe.getsockname()[1]
        standin, window, region = self.attach_and_show(TARNIX_STANDIN_OTHER_PORT=closed)
        mark = len(desk.messages())
        desk.keys(window, "Tab", "Tab", "Return")
        desk.wait_for_log(f"nothing answers at 127.0.0.1:{closed}: could not load http://127.0.0.1:{closed}/other",
                          start=mark)
        desk.wait_for_screen(region, failed_state, "nothing-answers")
        self.assertFalse([m for m in desk.messages()[mark:] if "/other" in m and m.startswith("page loaded")])

        # Retry goes back to the server, which answers.
        desk.keys(window, "Return")
        attached = desk.wait_for_log("attaching to a running tarnix serve", start=mark)
        desk.wait_for_log(server_loaded(standin.state["port"]), start=attached)
        self.assertEqual(self.quit_and_wait(), 0, desk.context())
        self.assertEqual(standin.stop(), 0)

    def test_a_crashed_web_process_brings_back_retry(self):
        desk = self.desk
        standin, window, region = self.attach_and_show()
        port = standin.state["port"]

        for pid in desk.web_processes():
            os.kill(pid, signal.SIGKILL)
        mark = desk.wait_for_log("the window's web process ended: crashed")
        desk.wait_for_screen(region, failed_state, "crashed")

        # Retry attaches to the server, which still runs.
        desk.keys(window, "Return")
        attached = desk.wait_for_log("attaching to a running tarnix serve", start=mark)
        desk.wait_for_log(server_loaded(port), start=attached)
        desk.wait_for_screen(region, server_page, "server-again")
        self.assertEqual(self.quit_and_wait(), 0, desk.context())
        self.assertEqual(standin.stop(), 0)

    def test_a_page_cut_short_is_not_logged_as_the_next_one(self):
        # The window is on a server page that is still loading when a retry attaches to a
        # server at a new address; the new page does not answer until the test says so.
        # The log may only say that a page loaded once it has.
        desk = self.desk
        server = ScriptedServer(self)
        server.announce(desk.state_path, "/")
        desk.start_app()
        desk.wait_for_window()
        poll_until(lambda: "/stuck.png" in server.requests, "the first page to be loading", on_timeout=desk.context)

        server.announce(desk.state_path, "/second")
        server.go.set()
        second = f"http://127.0.0.1:{server.port}/second?token=REDACTED"
        mark = desk.wait_for_log(f"loading {second}")
        poll_until(
            lambda: f"/second?token={server.TOKEN}" in server.requests,
            "the window to ask for the second page",
            on_timeout=desk.context,
        )

        server.answer_second.set()
        third = re.compile(rf"page loaded: http://127\.0\.0\.1:{server.port}/third")
        end = desk.wait_for_log(third, start=mark)
        loaded = [m for m in desk.messages()[mark:end] if m.startswith("page loaded: ")]
        self.assertEqual(
            loaded,
            [f"page loaded: {second}"],
            "PROGRAM BUG: a page load that was cut short by the next navigation is logged as "
            "'page loaded' with the address of the page that had not even answered yet"
            + desk.context(),
        )
        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())
        self.assert_no_token_in_log(server.TOKEN)


if __name__ == "__main__":
    unittest.main(verbosity=2)
