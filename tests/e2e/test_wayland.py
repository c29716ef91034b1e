"""The real program on Wayland (a headless sway): the window maps, the status page and the
started server's page show, and every way to quit stops the server the program started.

Run from anywhere: python3 tests/e2e/test_wayland.py (or, from the repository root,
python3 -m unittest -v tests.e2e.test_wayland).
"""

import signal
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (  # noqa: E402
    LEFT_RUNNING,
    NOT_INSTALLED,
    PAGE_BACKGROUND,
    STATUS_PAGE,
    STOPPED,
    is_running,
    poll_until,
    read_state,
    server_loaded,
    server_page,
)
from wayland_desktop import APP_ID, WaylandTestCase  # noqa: E402

GUARDED = "Mirvane ended without stopping the tarnix serve it started: stopping it"


class WaylandTest(WaylandTestCase):
    def start(self, desk):
        """Start the program as in a Wayland session, which always has a session bus."""
        return desk.start_app(DBUS_SESSION_BUS_ADDRESS=desk.start_session_bus())

    def wait_for_our_window(self):
        """The one window titled Mirvane, checked to be this program's own Wayland window."""
        desk = self.desk
        window = desk.wait_for_window()
        self.assertEqual(desk.find_windows(), [window], "exactly one window titled Mirvane")
        view = desk.view(window)
        self.assertEqual(view["app_id"], APP_ID, "the window carries the application id")
        self.assertEqual(view["pid"], desk.app.pid, "the window is the program's own")
        self.assertEqual(view["shell"], "xdg_shell", "a native Wayland window")
        return window

    def test_the_window_maps_over_the_status_page(self):
        desk = self.desk
        self.start(desk)
        window = self.wait_for_our_window()
        desk.wait_for_log(NOT_INSTALLED)
        desk.wait_for_log(f"page loaded: {STATUS_PAGE}")
        x, y, width, height = desk.geometry(window)
        self.assertEqual((width, height), (1280, 820))

        # What a person sees: the page's dark background fills most of the window, and the
        # illustration adds tens of thousands of other colours (the text alone, hundreds).
        def painted(shot):
            return 0.5 < shot.share(PAGE_BACKGROUND) < 0.98 and len(shot.histogram()) > 10000

        desk.wait_for_screen((x, y, width, height), painted, "status-page")

        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())
        self.assertEqual(desk.messages()[-1], LEFT_RUNNING)
        self.assertFalse(desk.server_pid_path.exists(), "no server was started")
        poll_until(lambda: not desk.leftover_processes(), "every process of the program to end")

    def press_until_heard(self, desk, window, chord):
        """Type the chord until the program says it was asked to quit. Each wtype run is a
        fresh virtual keyboard, and sway sometimes drops its first keys (seen as no log line
        at all); the program must quit once the key reaches it."""
        mark = len(desk.messages())
        for _ in range(5):
            desk.keys(window, chord)
            try:
                poll_until(lambda: not desk.app.running() or "asked to quit: the page is asked first"
                           in desk.messages()[mark:], "the key to reach the program", deadline=6)
                return
            except AssertionError:
                continue

    def test_f11_makes_the_window_full_screen_and_back(self):
        # A compositor decides what full screen is: sway has one, Xvfb alone has none.
        desk = self.desk
        self.start(desk)
        window = self.wait_for_our_window()
        desk.wait_for_log(f"page loaded: {STATUS_PAGE}")

        def fullscreen():
            return desk.view(window).get("fullscreen_mode", 0) == 1

        # F11 toggles, so a press is repeated only after a long wait has shown it was lost:
        # a press that arrives late would otherwise be undone by the next one.
        for wanted in (True, False):
            for _ in range(3):
                desk.keys(window, "F11")
                try:
                    poll_until(lambda: fullscreen() == wanted, f"full screen to be {wanted}", deadline=8)
                    break
                except AssertionError:
                    continue
            self.assertEqual(fullscreen(), wanted, desk.context())
        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())

    def test_the_server_page_shows_and_each_way_to_quit_stops_the_server(self):
        quits = {
            "SIGTERM": lambda desk, window: desk.app.send_signal(signal.SIGTERM),
            "ctrl+q": lambda desk, window: self.press_until_heard(desk, window, "ctrl+q"),
            "the compositor closes the window": lambda desk, window: desk.close_window(window),
        }
        for index, (how, ask) in enumerate(quits.items()):
            with self.subTest(quit=how):
                if index > 0:
                    self.desk = self.desktop(self)
                desk = self.desk
                desk.install_tool_in_path()
                self.start(desk)
                window = self.wait_for_our_window()
                desk.wait_for_log(server_loaded())
                pid = desk.server_pid()
                state = read_state(desk.state_path)
                self.assertIsNotNone(state, "the started server wrote no state file")
                desk.wait_for_log(server_loaded(state["port"]))
                desk.wait_for_screen(desk.geometry(window), server_page, "server-page")
                self.assertTrue(is_running(pid))

                ask(desk, window)
                self.assertEqual(desk.app.wait(), 0, desk.context())
                self.assertEqual(desk.messages()[-1], STOPPED, desk.context())
                self.assertFalse(is_running(pid), "the started server outlived the program")
                self.assertFalse(desk.state_path.exists(), "the server did not shut down cleanly")
                self.assertNotIn(state["token"], desk.log_text(), "the log holds the server's token")
                poll_until(lambda: not desk.leftover_processes(), "every process of the program to end")

    def test_a_compositor_that_goes_away_leaves_no_server_running(self):
        # A session that ends or a compositor that crashes takes the window with it, and GTK
        # ends the program on the spot: the guardian stops the server the program started.
        desk = self.desk
        desk.install_tool_in_path()
        self.start(desk)
        self.wait_for_our_window()
        desk.wait_for_log(server_loaded())
        pid = desk.server_pid()
        desk.compositor.end()
        desk.app.wait()
        poll_until(lambda: not is_running(pid), "the server to be stopped", on_timeout=desk.context)
        poll_until(lambda: not desk.leftover_processes(), "the guardian to end", on_timeout=desk.context)
        self.assertEqual(desk.messages()[-2:], [GUARDED, STOPPED], desk.context())
        self.assertFalse(desk.state_path.exists(), "the server did not shut down cleanly")


if __name__ == "__main__":
    unittest.main(verbosity=2)
