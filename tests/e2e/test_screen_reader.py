"""What a screen reader gets from the real window: the status page and the server's page,
read over AT-SPI as a screen reader reads them, and a button pressed the same way.

Needs GTK 4.14 or newer (WebKitGTK hands the page's accessibility tree to GTK only from there
on), at-spi2-core and python3-pyatspi: ./dev debian13 runs it in its Debian 13 root. On GTK 4.8
the window shows an empty filler where the page is, and this test fails.
"""

import json
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (  # noqa: E402
    DEADLINE,
    MARKER,
    NOT_INSTALLED,
    SYSTEM_PATH,
    DesktopTestCase,
    Process,
    poll_until,
)

READER = Path(__file__).resolve().parent / "atspi_tree.py"
# The system's Python: pyatspi is a Debian package.
PYTHON = shutil.which("python3", path=SYSTEM_PATH) or "python3"
BUS_LAUNCHER = Path("/usr/libexec/at-spi-bus-launcher")
INSTALL_LINE = "This app is a window onto Mirvane, which runs on your computer. Install it with this command:"
BUTTON_ROLES = ("push button", "button")


class ScreenReaderTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        desk = self.desk
        self.session = desk.start_session_bus()
        # The accessibility bus, found through the session bus as a desktop session finds it.
        launcher = Process(
            f"a11y{len(desk.processes)}",
            [str(BUS_LAUNCHER), "--launch-immediately"],
            env={"PATH": SYSTEM_PATH, "DBUS_SESSION_BUS_ADDRESS": self.session,
                 "DISPLAY": desk.display, MARKER: desk.marker},
            out_dir=desk.out,
            cwd=desk.root,
        )
        desk.processes.append(launcher)

    def reader(self, *args):
        """Run the reader against this test's buses; its output, or None if it failed."""
        env = {"PATH": SYSTEM_PATH, "DBUS_SESSION_BUS_ADDRESS": self.session, "LANG": "C.UTF-8",
               "DISPLAY": self.desk.display, MARKER: self.desk.marker}
        try:
            done = subprocess.run([PYTHON, str(READER), *args], env=env, capture_output=True,
                                  text=True, timeout=30)
        except subprocess.TimeoutExpired:
            self.reader_said = "the reader did not end within 30 s"
            return None
        self.reader_said = done.stderr[-2000:]
        return done.stdout if done.returncode == 0 else None

    def tree(self):
        out = self.reader("dump") or ""
        return [json.loads(line) for line in out.splitlines() if line.startswith("{")]

    def wait_for_nodes(self, wanted, what):
        """The tree once every predicate in `wanted` matches some node of it."""
        last = []

        def found():
            nonlocal last
            last = self.tree()
            return last if all(any(match(node) for node in last) for match in wanted) else None

        def context():
            return "\nwhat the screen reader got:\n" + "\n".join(
                "  " * min(n["depth"], 30) + f'{n["role"]} {n["name"]!r} {n.get("text", "")[:80]!r}'
                for n in last) + "\nthe reader said:\n" + self.reader_said

        return poll_until(found, what, on_timeout=context)

    def start_app(self, **extra_env):
        return self.desk.start_app(DBUS_SESSION_BUS_ADDRESS=self.session, **extra_env)

    def test_the_status_page_and_the_server_page_reach_the_screen_reader(self):
        desk = self.desk
        self.start_app()
        desk.wait_for_window()
        desk.wait_for_log(NOT_INSTALLED)

        def heading(text):
            return lambda n: n["role"] == "heading" and text in (n["name"], n.get("text"))

        def button(name):
            return lambda n: n["role"] in BUTTON_ROLES and n["name"] == name

        # The live region changed from "Looking for tarnix serve..." to the install line, and
        # is marked live, so the change is announced.
        def live_install_line(n):
            attributes = n.get("attributes", {})
            live = attributes.get("live") or attributes.get("container-live")
            return INSTALL_LINE in (n.get("text") or n["name"]) and live == "polite"

        tree = self.wait_for_nodes(
            [heading("Mirvane is not installed"), live_install_line, button("Copy"), button("Retry")],
            "the status page's heading, status line and buttons over AT-SPI")
        self.assertFalse(any("Looking for tarnix serve" in (n.get("text") or "") for n in tree),
                         "the screen reader still gets the first status line")

        # Retry, pressed as a screen reader presses it, with the tool now in place: the
        # server's page comes, and its heading reaches the reader too.
        desk.install_tool_in_path()
        self.assertIsNotNone(self.reader("press", "Retry"), "the reader could not press Retry")
        self.wait_for_nodes([heading("tarnix is running")], "the server page's heading over AT-SPI")


if __name__ == "__main__":
    unittest.main()
