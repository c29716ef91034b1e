"""The stand-in tool on its own (no window): it serves its own pages, and the tests' pages
only from the folder that TARNIX_STANDIN_PAGES names, never anything outside it; it listens
on the port it is asked for, and ends at once, as the tool does, when that port is taken.

Run from anywhere: python3 tests/e2e/test_standin.py.
"""

import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import DEADLINE, STANDIN, TEST_PAGES, poll_until, read_state  # noqa: E402


class StandinTest(unittest.TestCase):
    def start(self, *args, **env):
        """tools/tarnix serve ARGS in a fresh home; the process and its state (None when it
        ended before writing one)."""
        home = Path(tempfile.mkdtemp(prefix="mirvane-standin-"))
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        state_path = home / ".config" / "mirvane" / "serve.json"
        server = subprocess.Popen(
            [str(STANDIN), "serve", *args],
            env={"HOME": str(home), "PATH": "/usr/bin:/bin", **env},
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        )
        self.addCleanup(self.end, server)
        state = poll_until(lambda: read_state(state_path) or server.poll() is not None, "the stand-in's state file")
        return server, (state if isinstance(state, dict) else None)

    @staticmethod
    def end(server):
        if server.poll() is None:
            server.send_signal(signal.SIGINT)
        server.wait(timeout=DEADLINE)
        server.stderr.close()

    @staticmethod
    def get(port, path, headers=None):
        """Status, headers and body of GET path, sent as it is (no client-side clean-up)."""
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=DEADLINE)
        try:
            connection.putrequest("GET", path, skip_accept_encoding=True)
            for name, value in (headers or {}).items():
                connection.putheader(name, value)
            connection.endheaders()
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def test_the_tests_pages_are_served_only_from_the_folder_named(self):
        _, state = self.start("--port", "0")
        port = state["port"]
        self.assertEqual(self.get(port, "/")[0], 200, "the tool's own start page")
        for path in ("/frames", "/work", "/pages", "/files/report.csv"):
            self.assertEqual(self.get(port, path)[0], 404, f"{path} served without the folder")

        _, state = self.start("--port", "0", TARNIX_STANDIN_PAGES=str(TEST_PAGES))
        port = state["port"]
        own = f"http://127.0.0.1:{port}/pages"
        status, _, body = self.get(port, "/frames")
        self.assertEqual((status, body), (200, (TEST_PAGES / "frames.html").read_bytes()))
        status, headers, _ = self.get(port, "/style.css")
        self.assertEqual((status, headers.get("Content-Type")), (200, "text/css; charset=utf-8"))
        # Files go only to the server's own pages, as attachments unless they are plain text.
        self.assertEqual(self.get(port, "/files/report.csv")[0], 403)
        status, headers, body = self.get(port, "/files/report.csv", {"Referer": own})
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("Content-Disposition"), 'attachment; filename="report.csv"')
        self.assertEqual(body, (TEST_PAGES / "files" / "report.csv").read_bytes())
        status, headers, _ = self.get(port, "/files/notes.txt", {"Referer": own})
        self.assertEqual((status, headers.get("Content-Disposition")), (200, None))
        # Nothing outside the folder, however the path is spelled.
        for path in ("/../harness", "/files/../frames", "/files/..%2fharness.py", "/%2e%2e/harness",
                     "/files/", "/files", "/pages.html", "/.hidden", "/files/sub/x.txt"):
            self.assertEqual(self.get(port, path, {"Referer": own})[0], 404, path)

    def test_a_port_asked_for_is_used_and_a_taken_one_ends_it_at_once(self):
        taken = socket.socket()
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        server, state = self.start("--port", str(port))
        self.assertIsNone(state, "the stand-in announced a port another program listens on")
        self.assertEqual(server.wait(timeout=DEADLINE), 1)
        self.assertIn(f"cannot listen on 127.0.0.1:{port}", server.stderr.read().decode())

        taken.close()
        _, state = self.start("--port", str(port), TARNIX_STANDIN_START_PAGE="/visits")
        self.assertEqual(state["port"], port)
        self.assertEqual(state["url"], f"http://127.0.0.1:{port}/visits?token={state['token']}")


if __name__ == "__main__":
    unittest.main()
