"""The real program under Xvfb, started again and again: what a page stores (local storage)
is there again after a restart of the window and of the server it starts, because the server
is asked for the port it listened on last time; when another program holds that port the
server takes another, and what pages stored under the old one is cleared.

Run from anywhere: python3 tests/e2e/test_kept_data.py (or, from the repository root,
python3 -m unittest -v tests.e2e.test_kept_data).
"""

import re
import signal
import socket
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import STANDIN, DesktopTestCase, page_requests, poll_until  # noqa: E402

VISITS_LOADED = re.compile(r"page loaded: http://127\.0\.0\.1:(\d+)/visits\?token=REDACTED")


class KeptDataTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.requests = self.desk.out / "requests.txt"
        self.kept_port = self.desk.home / ".local" / "state" / "mirvane" / "server-port"

    def visits(self):
        """The counts the visits page reported, in order, from every server of the test."""
        return [int(line.rsplit("=", 1)[1]) for line in page_requests(self.requests) if "?visits=" in line]

    def show_visits(self, **env):
        """Start the program (it starts or attaches to a server whose start page is /visits);
        the port the page loaded from and the count it reported. The program is left running."""
        desk = self.desk
        mark = len(desk.messages())
        reported = len(self.visits())
        desk.start_app(MIRVANE_TARNIX=STANDIN, TARNIX_STANDIN_START_PAGE="/visits",
                       TARNIX_STANDIN_REQUEST_LOG=self.requests, **env)
        loaded = desk.wait_for_log(VISITS_LOADED, start=mark)
        port = int(VISITS_LOADED.fullmatch(desk.messages()[loaded])[1])
        counts = poll_until(lambda: self.visits()[reported:], "the visits page to report its count",
                            on_timeout=desk.context)
        return port, counts[0]

    def quit(self):
        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, self.desk.context())

    def test_a_page_finds_what_it_stored_after_a_restart(self):
        first_port, first = self.show_visits()
        self.assertEqual(first, 1)
        self.quit()
        self.assertEqual(self.kept_port.read_text(), f"{first_port}\n")
        self.assertEqual(self.kept_port.stat().st_mode & 0o777, 0o600)

        port, count = self.show_visits()
        self.assertEqual(port, first_port, "the server was not asked for its port of last time")
        self.assertEqual(count, 2, "the page did not find what it stored")
        self.quit()

    def test_a_taken_port_gives_way_and_the_old_origins_data_goes(self):
        desk = self.desk
        old_port, count = self.show_visits()
        self.assertEqual(count, 1)
        self.quit()

        # Another program listens on the port of last time: the server takes another one,
        # and that program is never sent anything (a token least of all).
        other = socket.socket()
        self.addCleanup(other.close)
        other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        other.bind(("127.0.0.1", old_port))
        other.listen(8)
        other.setblocking(False)
        mark = len(desk.messages())
        new_port, count = self.show_visits()
        self.assertNotEqual(new_port, old_port)
        self.assertEqual(count, 1)
        self.assertIn(f"port {old_port} is in use: tarnix serve picks a free port", desk.messages()[mark:])
        self.assertEqual(self.kept_port.read_text(), f"{new_port}\n")
        with self.assertRaises(BlockingIOError, msg="the program connected to the other program"):
            other.accept()
        self.quit()
        other.close()

        # Back on the old port, through a server the program only attaches to: what the page
        # stored there was cleared when the server moved.
        standin = desk.start_standin(port=old_port, TARNIX_STANDIN_START_PAGE="/visits",
                                     TARNIX_STANDIN_REQUEST_LOG=self.requests)
        port, count = self.show_visits()
        self.assertEqual(port, old_port)
        self.assertEqual(count, 1, "what the page stored under the old port is still there")
        self.quit()
        self.assertEqual(standin.stop(), 0)


if __name__ == "__main__":
    unittest.main()
