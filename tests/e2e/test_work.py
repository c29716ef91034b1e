"""The real program under Xvfb: work is never lost and there is always a way back.

Quitting asks the page first; a page that closes the window leads back to the server's start
page; back, forward and home; a server that goes away while its page shows.

Run from anywhere: python3 tests/e2e/test_work.py (or, from the repository root,
python3 -m unittest -v tests.e2e.test_work).
"""

import os
import re
import signal
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (  # noqa: E402
    LEFT_RUNNING,
    NOT_INSTALLED,
    STANDIN,
    STATUS_PAGE,
    STOPPED,
    Desktop,
    DesktopTestCase,
    is_running,
    page_requests,
    poll_until,
    server_loaded,
    write_state,
)

ASKS = "the page asks before it is left"
STAYED = "stayed on the page"
LEFT = "left the page"
KEPT = "kept the page: it asks before it is left"
STATUS_LOADED = f"page loaded: {STATUS_PAGE}"
QUESTION = "^Leave this page\\?$"
BAR = (0x3B, 0x2F, 0x1C)  # the bar's background
# The focus order of /work: the draft, About, "Save a copy" (a download), Close.
TABS_TO_CLOSE = ["Tab", "Tab", "Tab"]


def loaded(path, port=r"\d+"):
    """The log line of a stand-in page at `path` (no token in its address) having loaded."""
    return re.compile(rf"page loaded: http://127\.0\.0\.1:{port}{re.escape(path)}")


class WorkTest(DesktopTestCase):
    def questions(self, desk=None):
        desk = desk or self.desk
        out = desk.x(desk.xdotool_bin, "search", "--onlyvisible", "--name", QUESTION, check=False)
        return [int(w) for w in out.split()] if out else []

    def wait_for_question(self, desk=None):
        desk = desk or self.desk
        return poll_until(lambda: self.questions(desk), "the page's question", on_timeout=desk.context)[0]

    # ------------------------------------------------------------ quitting

    def attach_to(self, desk, path, **standin_env):
        """Attach to a stand-in that announces its page at `path` as its start page; returns
        the window and the stand-in once that page has loaded."""
        standin = desk.start_standin(**standin_env)
        port, token = standin.state["port"], standin.state["token"]
        write_state(desk.state_path, {**standin.state, "url": f"http://127.0.0.1:{port}{path}?token={token}"})
        desk.start_app(MIRVANE_TARNIX=STANDIN)
        window = desk.wait_for_window()
        desk.wait_for_log(loaded(f"{path}?token=REDACTED", port))
        return window, standin

    def start_with_draft(self, desk):
        """Attach to a stand-in whose announced start page is /work; type into its draft."""
        window, standin = self.attach_to(desk, "/work")
        desk.keys(window, "d", "r", "a", "f", "t")
        return window, standin

    def test_quitting_asks_a_page_with_unsaved_work_and_stay_keeps_everything(self):
        desk = self.desk
        window, standin = self.start_with_draft(desk)
        for ask in (lambda: desk.keys(window, "ctrl+q"), lambda: desk.keys(window, "ctrl+w"),
                    lambda: desk.close_window(window)):
            mark = len(desk.messages())
            ask()
            question = self.wait_for_question()
            desk.wait_for_log(ASKS, start=mark)
            desk.keys(question, "Escape")
            desk.wait_for_log(STAYED, start=mark)
            poll_until(lambda: not self.questions(), "the question to go", on_timeout=desk.context)
            self.assertTrue(desk.app.running(), "staying quit the program")
            self.assertEqual(desk.find_windows(), [window])
        self.assertTrue(standin.running())

        # Leave: the program quits as it always did, leaving the attached server running.
        desk.close_window(window)
        desk.keys(self.wait_for_question(), "alt+l")
        self.assertEqual(desk.app.wait(), 0, desk.context())
        self.assertEqual(desk.messages()[-2:], [LEFT, LEFT_RUNNING])
        self.assertTrue(standin.running(), "the attached server was stopped")
        self.assertEqual(standin.stop(), 0)

    def test_a_close_right_after_a_dialog_closed_is_never_lost(self):
        # Close after close, each right after the page's question was answered with Stay, by
        # every way a person closes; then one right after the save dialog was dismissed.
        desk = self.desk
        window, standin = self.start_with_draft(desk)
        ways = [lambda: desk.close_window(window), lambda: desk.keys(window, "ctrl+q"),
                lambda: desk.keys(window, "ctrl+w")]
        for round in range(9):
            mark = len(desk.messages())
            ways[round % len(ways)]()
            question = self.wait_for_question()
            desk.keys(question, "Escape")
            desk.wait_for_log(STAYED, start=mark)
        self.assertEqual(desk.messages().count(ASKS), 9, desk.context())

        desk.keys(window, "ctrl+s")  # the page's own key: save a copy
        dialog = poll_until(self.save_dialogs, "the save dialog", on_timeout=desk.context)[0]
        # A close while the save dialog is open is heard too.
        mark = len(desk.messages())
        desk.close_window(window)
        desk.keys(self.wait_for_question(), "Escape")
        desk.wait_for_log(STAYED, start=mark)
        desk.keys(dialog, "Escape")
        desk.wait_for_log("a download was not saved: no place was chosen")
        mark = len(desk.messages())
        desk.keys(window, "ctrl+q")
        desk.keys(self.wait_for_question(), "Escape")
        desk.wait_for_log(STAYED, start=mark)

        # A close while the page asks about leaving for another page (Home here): leaving
        # the page then quits too.
        mark = len(desk.messages())
        desk.keys(window, "alt+Home")
        question = self.wait_for_question()
        desk.close_window(window)
        desk.wait_for_log("asked to quit while the page asks: leaving it quits", start=mark)
        desk.keys(question, "alt+l")
        self.assertEqual(desk.app.wait(), 0, desk.context())
        self.assertEqual(desk.messages()[-1], LEFT_RUNNING)
        self.assertEqual(standin.stop(), 0)

    def save_dialogs(self):
        out = self.desk.x(self.desk.xdotool_bin, "search", "--onlyvisible", "--name", "^Save the download$",
                          check=False)
        return [int(w) for w in out.split()] if out else []

    def test_a_page_that_hangs_cannot_keep_anyone_from_quitting(self):
        desk = self.desk
        window, standin = self.attach_to(desk, "/busy")
        desk.keys(window, "space")  # the page hangs from here on
        desk.keys(window, "ctrl+q")
        self.assertEqual(desk.app.wait(), 0, desk.context())
        self.assertIn(desk.messages()[-2], (
            "the page stopped responding while asked to close: quitting",
            "the page did not answer the request to close: quitting",
            "the page is not responding: quitting without asking it"))
        self.assertEqual(desk.messages()[-1], LEFT_RUNNING)
        self.assertEqual(standin.stop(), 0)

    def test_the_status_page_and_pages_without_work_never_ask(self):
        desk = self.desk
        desk.start_app()
        window = desk.wait_for_window()
        desk.wait_for_log(STATUS_LOADED)
        desk.close_window(window)
        self.assertEqual(desk.app.wait(), 0, desk.context())
        self.assertNotIn(ASKS, desk.messages())

    def test_signals_quit_at_once_even_with_unsaved_work(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                desk = self.desk if number == signal.SIGTERM else Desktop(self)
                window, standin = self.start_with_draft(desk)
                desk.app.send_signal(number)
                self.assertEqual(desk.app.wait(), 0, desk.context())
                self.assertEqual(self.questions(desk), [])
                self.assertNotIn(ASKS, desk.messages())
                self.assertEqual(desk.messages()[-1], LEFT_RUNNING)
                self.assertEqual(standin.stop(), 0)

    # ------------------------------------------------------------ a page that closes the window

    def test_a_page_that_closes_the_window_leads_back_to_the_start_page(self):
        # /work announced as the start page; its Close button calls window.close() after a
        # round trip to the server. Nothing typed: nothing to ask about.
        desk = self.desk
        requests = desk.out / "requests.txt"
        window, standin = self.attach_to(desk, "/work", TARNIX_STANDIN_REQUEST_LOG=requests)
        port = standin.state["port"]
        start_page = f"/work?token={standin.state['token']}"
        mark = len(desk.messages())
        desk.keys(window, *TABS_TO_CLOSE, "Return")
        desk.wait_for_log("the page closed the window: going back to the start page", start=mark)
        desk.wait_for_log(loaded("/work?token=REDACTED", port), start=mark)
        self.assertTrue(desk.app.running(), "the program quit")
        self.assertEqual(desk.find_windows(), [window])
        self.assertEqual(page_requests(requests), [f"GET {start_page}", "GET /api/report?closing=1",
                                                   f"GET {start_page}"])

        # The same with more history behind the page: About, then back to the page.
        mark = len(desk.messages())
        desk.keys(window, "Tab", "Return")
        desk.wait_for_log(loaded("/about", port), start=mark)
        desk.keys(window, "alt+Left")
        desk.wait_for_log(loaded("/work?token=REDACTED", port), start=mark)
        mark = len(desk.messages())
        desk.keys(window, *TABS_TO_CLOSE, "Return")
        desk.wait_for_log("the page closed the window: going back to the start page", start=mark)
        desk.wait_for_log(loaded("/work?token=REDACTED", port), start=mark)
        self.assertTrue(desk.app.running(), "the program quit")

        self.assertEqual(self.quit_and_wait(), 0, desk.context())
        self.assertEqual(standin.stop(), 0)

    # ------------------------------------------------------------ always a way back

    def test_back_forward_and_home_as_in_a_browser(self):
        desk = self.desk
        requests = desk.out / "requests.txt"
        standin = desk.start_standin(TARNIX_STANDIN_REQUEST_LOG=requests)
        port, token = standin.state["port"], standin.state["token"]
        desk.start_app(MIRVANE_TARNIX=STANDIN)
        window = desk.wait_for_window()
        desk.wait_for_log(server_loaded(port))
        start, about = server_loaded(port), loaded("/about", port)
        # The start page's focus order: the documentation link, then four more to About.
        mark = len(desk.messages())
        desk.keys(window, "Tab", "Tab", "Tab", "Tab", "Return")
        desk.wait_for_log(about, start=mark)
        steps = [("alt+Left", start), ("alt+Right", about), ("click 8", start), ("click 9", about)]
        for step, page in steps:
            mark = len(desk.messages())
            if step.startswith("click"):
                geometry = desk.geometry(window)
                desk.x(desk.xdotool_bin, "mousemove", str(geometry[0] + 100), str(geometry[1] + 100))
                desk.x(desk.xdotool_bin, "click", step.split()[1])
            else:
                desk.keys(window, step)
            desk.wait_for_log(page, start=mark)

        # Home: the start page as the server announced it, token and all, from anywhere.
        mark = len(desk.messages())
        desk.keys(window, "alt+Home")
        desk.wait_for_log(start, start=mark)
        self.assertEqual(page_requests(requests)[-1], f"GET /?token={token}")
        self.assertEqual(self.quit_and_wait(), 0, desk.context())
        self.assertEqual(standin.stop(), 0)

    def test_back_never_lands_on_a_stale_status_page_and_f5_always_does_something(self):
        # A started server is killed while its page shows: the status page offers Retry; F5
        # retries and the new server's page shows. Back from there must not land on the old
        # status page saying "Waking" with nothing to press.
        desk = self.desk
        desk.start_app(MIRVANE_TARNIX=STANDIN)
        window = desk.wait_for_window()
        desk.wait_for_log(server_loaded())
        pid = desk.server_pid()
        mark = len(desk.messages())
        os.kill(pid, signal.SIGKILL)
        desk.wait_for_log(re.compile(r"tarnix serve stopped: .*"), start=mark)
        desk.wait_for_log(STATUS_LOADED, start=mark)
        desk.server_pid_path.unlink()
        # The new server would listen on the port of the first (it is asked for it), and the
        # first server's page would load again: forget that port, so this one takes another.
        (desk.home / ".local" / "state" / "mirvane" / "server-port").unlink()
        mark = len(desk.messages())
        desk.keys(window, "F5")
        desk.wait_for_log(server_loaded(), start=mark)
        new_pid = desk.server_pid()

        mark = len(desk.messages())
        desk.keys(window, "alt+Left")
        # Past the status page, to the first server's page, whose server is gone: the status
        # page again, saying so, with Retry.
        desk.wait_for_log(re.compile(r"nothing answers at 127\.0\.0\.1:\d+: could not load .*"), start=mark)
        desk.wait_for_log(STATUS_LOADED, start=mark)
        mark = len(desk.messages())
        desk.keys(window, "F5")
        desk.wait_for_log(server_loaded(), start=mark)
        self.assertTrue(is_running(new_pid))
        self.assertEqual(self.quit_and_wait(), 0, desk.context())
        self.assertEqual(desk.messages()[-1], STOPPED)

    # ------------------------------------------------------------ the server going away

    def test_an_attached_server_that_stops_is_noticed_without_a_click(self):
        desk = self.desk
        for stop in (signal.SIGINT, signal.SIGKILL):
            with self.subTest(stop=stop.name):
                desk = self.desk if stop == signal.SIGINT else Desktop(self)
                standin = desk.start_standin()
                port = standin.state["port"]
                desk.start_app(MIRVANE_TARNIX=STANDIN)
                desk.wait_for_window()
                desk.wait_for_log(server_loaded(port))
                mark = len(desk.messages())
                standin.send_signal(stop)
                standin.wait()
                desk.wait_for_log(f"the attached tarnix serve at 127.0.0.1:{port} stopped answering", start=mark)
                desk.wait_for_log(STATUS_LOADED, start=mark)
                self.assertEqual(self.quit_and_wait_for(desk), 0, desk.context())

    def test_a_page_with_unsaved_work_stays_under_a_bar_when_its_server_stops(self):
        desk = self.desk
        window, standin = self.start_with_draft(desk)
        port = standin.state["port"]
        mark = len(desk.messages())
        self.assertEqual(standin.stop(), 0)
        desk.wait_for_log(f"the attached tarnix serve at 127.0.0.1:{port} stopped answering", start=mark)
        desk.wait_for_log(KEPT, start=mark)
        # The page stays, with the bar above it; nothing asked the person yet.
        region = desk.geometry(window)
        desk.wait_for_screen(region, lambda shot: shot.count(BAR) > 1000, "the bar over the kept page")
        self.assertNotIn(STATUS_LOADED, desk.messages()[mark:])
        self.assertEqual(self.questions(), [])

        # The bar's Retry leaves the page, which asks the person first; Stay keeps it.
        mark = len(desk.messages())
        desk.keys(window, "alt+r")
        desk.keys(self.wait_for_question(), "Escape")
        desk.wait_for_log(STAYED, start=mark)
        desk.keys(window, "alt+r")
        desk.keys(self.wait_for_question(), "alt+l")
        desk.wait_for_log(STATUS_LOADED, start=mark)
        # Retry then starts a server of its own, and the window shows it.
        desk.wait_for_log("started tarnix serve", start=mark)
        desk.wait_for_log(server_loaded(), start=mark)
        self.assertEqual(self.quit_and_wait(), 0, desk.context())
        self.assertEqual(desk.messages()[-1], STOPPED)

    def quit_and_wait_for(self, desk):
        desk.app.send_signal(signal.SIGTERM)
        return desk.app.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
