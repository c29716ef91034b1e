"""The real program under Xvfb: its window, its start and quit, the version switch.

Run from anywhere: python3 tests/e2e/test_window.py (or, from the repository root,
python3 -m unittest -v tests.e2e.test_window).
"""

import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (  # noqa: E402
    BINARY,
    DEADLINE,
    LEFT_RUNNING,
    LIGHT_PAGE_BACKGROUND,
    NOT_INSTALLED,
    PAGE_BACKGROUND,
    START_LINE,
    STATUS_PAGE,
    VERSION_BANNER,
    Desktop,
    DesktopTestCase,
    poll_until,
)


class WindowTest(DesktopTestCase):
    def start_without_tool(self, *args):
        """Start with nothing to find: no MIRVANE_TARNIX, no tarnix on PATH or in HOME."""
        desk = self.desk
        before = len(desk.messages())
        app = desk.start_app(*args)
        window = desk.wait_for_window()
        desk.wait_for_log(NOT_INSTALLED, start=before)
        return app, window, before

    def test_opens_one_window_over_the_status_page(self):
        desk = self.desk
        _, window, _ = self.start_without_tool()

        self.assertEqual(desk.find_windows(), [window], "exactly one window titled Mirvane")
        x, y, width, height = desk.geometry(window)
        self.assertEqual((width, height), (1280, 820))

        desk.wait_for_log(f"page loaded: {STATUS_PAGE}")
        lines = desk.log_lines()
        messages = [line.message for line in lines]
        # A fresh home: the first line of the file is this run's first line.
        self.assertEqual(messages[0], START_LINE)
        self.assertRegex(lines[0].stamp, r"^[1-9][0-9]*$", "whole Unix seconds")
        self.assertLess(abs(int(lines[0].stamp) - time.time()), 24 * 3600, "a Unix time of today")
        self.assertIn("tarnix: None", messages)
        self.assertLess(messages.index("tarnix: None"), messages.index(NOT_INSTALLED))

        # The page really painted: its dark background fills most of the window, and the
        # illustration and the text add thousands of other colours.
        def painted(shot):
            return 0.5 < shot.share(PAGE_BACKGROUND) < 0.98 and len(shot.histogram()) > 1000

        desk.wait_for_screen((x, y, width, height), painted, "status-page")

        status = self.quit_and_wait(signal.SIGTERM)
        self.assertEqual(status, 0, desk.context())
        self.assertEqual(desk.messages()[-1], LEFT_RUNNING)
        self.assertEqual(desk.opened(), [], "nothing was handed to the browser")
        self.assertFalse(desk.server_pid_path.exists(), "no server was started")

    def test_the_window_fits_the_screen_and_keeps_its_size_for_the_next_run(self):
        # A screen smaller than the first size: the window fits it, its title bar on screen.
        desk = Desktop(self, screen="1024x700x24")
        desk.start_app()
        window = desk.wait_for_window()
        desk.wait_for_log(f"page loaded: {STATUS_PAGE}")
        self.assertEqual(desk.geometry(window), (0, 0, 1024, 700))

        desk.x(desk.xdotool_bin, "windowsize", "--sync", str(window), "950", "650")
        poll_until(lambda: desk.geometry(window)[2:] == (950, 650), "the window to take its new size")
        time.sleep(1)  # GTK takes the new size into its state at its next frame; nothing shows when
        desk.app.send_signal(signal.SIGTERM)
        self.assertEqual(desk.app.wait(), 0, desk.context())
        kept = desk.home / ".local" / "state" / "mirvane" / "window-state"
        self.assertEqual(kept.read_text(), "950 650 normal\n")

        mark = len(desk.messages())
        desk.start_app()
        window = desk.wait_for_window()
        desk.wait_for_log(f"page loaded: {STATUS_PAGE}", start=mark)
        self.assertEqual(desk.geometry(window)[2:], (950, 650), "the size of the last run")
        desk.app.send_signal(signal.SIGTERM)
        self.assertEqual(desk.app.wait(), 0, desk.context())

    def test_sigint_and_sighup_quit_like_sigterm(self):
        # A closed terminal (SIGHUP) must not end the program before it has stopped its server.
        for number in (signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                if number != signal.SIGINT:
                    self.desk = Desktop(self)
                desk = self.desk
                _, _, before = self.start_without_tool()
                status = self.quit_and_wait(number)
                self.assertEqual(status, 0, desk.context())
                messages = desk.messages()[before:]
                self.assertEqual(messages[-1], LEFT_RUNNING)
                self.assertEqual(messages.count(LEFT_RUNNING), 1)

    def test_no_flash_of_the_other_colour_before_the_status_page(self):
        # From the first frame the window shows, it has the status page's colour: dark on a
        # dark desktop (no light grey or white first), light on a light one (no dark first).
        schemes = {
            "prefer-dark": (PAGE_BACKGROUND, lambda colour: min(colour) >= 200, "light"),
            "prefer-light": (LIGHT_PAGE_BACKGROUND, lambda colour: max(colour) <= 60, "dark"),
        }
        for scheme, (background, other, named) in schemes.items():
            with self.subTest(scheme=scheme):
                desk = self.desk if scheme == "prefer-dark" else Desktop(self)
                desk.start_app(ADW_DEBUG_COLOR_SCHEME=scheme)
                frames = []
                end = time.monotonic() + DEADLINE
                while time.monotonic() < end:
                    windows = desk.find_windows()
                    shot = desk.screenshot(desk.geometry(windows[0])) if windows else None
                    if shot is None or shot.share((0, 0, 0)) > 0.99:
                        continue  # not mapped yet
                    frames.append(shot)
                    if shot.share(background) > 0.5 and len(shot.histogram()) > 1000:
                        break  # the status page has painted
                self.assertGreater(frames[-1].share(background), 0.5, f"the status page never painted in {scheme}")
                flashes = [f for f in frames
                           if sum(n for c, n in f.histogram().items() if other(c)) > 0.5 * f.width * f.height]
                for index, shot in enumerate(flashes):
                    desk.keep(shot, f"{named}-{index}")
                self.assertEqual(len(flashes), 0, f"{len(flashes)} of {len(frames)} frames were mostly {named}")
                desk.app.send_signal(signal.SIGTERM)
                self.assertEqual(desk.app.wait(), 0, desk.context())

    def run_version(self, *args, argv0=None):
        argv = [argv0 if argv0 is not None else str(BINARY), *args]
        return subprocess.run(
            argv,
            executable=str(BINARY),
            env=self.desk.env(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=DEADLINE,
        )

    def test_version_switch_prints_the_banner_and_nothing_else_happens(self):
        cases = {
            "short": (["-V"], None),
            "long": (["--version"], None),
            "after other arguments": (["--verbose", "x", "-V"], None),
            "before a near miss": (["--version", "--version=1"], None),
            # The program's own name is scanned too.
            "as the program name": ([], "--version"),
        }
        for name, (args, argv0) in cases.items():
            with self.subTest(name):
                result = self.run_version(*args, argv0=argv0)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                self.assertEqual(result.stdout, (VERSION_BANNER + "\n").encode())
                self.assertEqual(self.desk.find_windows(), [])
        # Not even the log's folders were made.
        self.assertEqual(list(self.desk.home.iterdir()), [])

    def test_near_misses_of_the_version_switch_start_the_program(self):
        for arg in ("-v", "--Version", "--version=1", "-V1", "--versio"):
            with self.subTest(arg):
                app, _, before = self.start_without_tool(arg)
                self.assertEqual(self.desk.messages()[before], START_LINE)
                status = self.quit_and_wait(signal.SIGTERM)
                self.assertEqual(status, 0, self.desk.context())
                self.assertEqual(app.stdout(), "", "no version banner")
                self.assertEqual(self.desk.messages()[-1], LEFT_RUNNING)
                # The next run must not find this run's window.
                poll_until(lambda: not self.desk.find_windows(), "the window to go away")


if __name__ == "__main__":
    unittest.main(verbosity=2)
