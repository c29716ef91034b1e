"""The real program under Xvfb when what it relies on misbehaves: its guardian killed, its
standard streams closed.

Run from anywhere: python3 tests/e2e/test_hardening.py (or, from the repository root,
python3 -m unittest -v tests.e2e.test_hardening).
"""

import ast
import os
import signal
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (  # noqa: E402
    STANDIN,
    STOPPED,
    DesktopTestCase,
    Process,
    is_running,
    poll_until,
    server_loaded,
    server_page,
)

GUARDED = "Mirvane ended without stopping the tarnix serve it started: stopping it"
RESTARTED = "the guardian ended: starting it again"


class HardeningTest(DesktopTestCase):
    def guardians(self):
        """The live guardian processes of this test's program."""
        found = []
        for pid in self.desk._marked_pids():
            try:
                name = Path(f"/proc/{pid}/comm").read_text().strip()
            except OSError:
                continue
            if name == "mirvane-guard" and is_running(pid):
                found.append(pid)
        return found

    def assert_the_guardian_stops_the_server_when_the_program_is_killed(self, server):
        desk = self.desk
        desk.app.send_signal(signal.SIGKILL)
        desk.app.wait()
        poll_until(lambda: not is_running(server), "the server to be stopped", on_timeout=desk.context)
        poll_until(lambda: not desk.leftover_processes(), "the guardian to end", on_timeout=desk.context)
        self.assertEqual(desk.messages()[-2:], [GUARDED, STOPPED], desk.context())

    def test_a_killed_guardian_is_started_again_and_still_guards(self):
        desk = self.desk
        desk.start_app(MIRVANE_TARNIX=STANDIN)
        desk.wait_for_log(server_loaded())
        server = desk.server_pid()
        first = poll_until(lambda: self.guardians() or None, "the guardian", on_timeout=desk.context)
        self.assertEqual(len(first), 1)
        os.kill(first[0], signal.SIGKILL)
        desk.wait_for_log(RESTARTED)
        poll_until(
            lambda: [pid for pid in self.guardians() if pid != first[0]] or None,
            "a new guardian",
            on_timeout=desk.context,
        )
        self.assertTrue(is_running(server), "the server runs on")
        self.assert_the_guardian_stops_the_server_when_the_program_is_killed(server)

    def test_closed_standard_streams_are_opened_on_dev_null(self):
        # Started with 0, 1 and 2 closed: nothing the program opens may take their place (the
        # guardian's link as descriptor 2 would get GTK's warnings).
        desk = self.desk
        desk.app = Process(
            "app-closed-streams",
            ["/bin/sh", "-c", 'exec "$0" <&- >&- 2>&-', str(desk.binary)],
            env=desk.env(MIRVANE_TARNIX=STANDIN),
            out_dir=desk.out,
            cwd=desk.root,
        )
        desk.processes.append(desk.app)
        desk.wait_for_log(server_loaded())
        server = desk.server_pid()
        for fd in (0, 1, 2):
            self.assertEqual(os.readlink(f"/proc/{desk.app.pid}/fd/{fd}"), "/dev/null", fd)
        self.assertEqual(len(self.guardians()), 1, desk.context())
        self.assert_the_guardian_stops_the_server_when_the_program_is_killed(server)
        self.assertNotIn("the guardian ignored a message it could not read", desk.messages())

    def test_children_hold_only_their_standard_streams(self):
        # WebKit opens /dev/urandom without close-on-exec, in this process; neither the server
        # nor the browser opener may get that, or anything else of the program's.
        desk = self.desk
        recorder = (
            f"#!{sys.executable}\n"
            "import os, sys\n"
            "held = {}\n"
            "for n in range(4096):\n"
            "    try:\n"
            "        os.fstat(n)\n"
            "    except OSError:\n"
            "        continue\n"
            "    held[n] = os.readlink(f'/proc/self/fd/{n}')\n"
            "with open(os.environ['FDS_RECORD'] + '.' + os.path.basename(sys.argv[0]), 'w') as f:\n"
            "    f.write(repr(held))\n"
            "{after}\n"
        )
        tool = desk.root / "tool" / "tarnix"
        tool.parent.mkdir()
        tool.write_text(recorder.replace("{after}", f"os.execv({str(STANDIN)!r}, [{str(STANDIN)!r}] + sys.argv[1:])"))
        tool.chmod(0o755)
        opener = desk.bin / "xdg-open"
        opener.write_text(recorder.replace("{after}", ""))
        opener.chmod(0o755)
        record = desk.out / "fds"
        desk.start_app(MIRVANE_TARNIX=tool, FDS_RECORD=record)
        window = desk.wait_for_window()
        desk.wait_for_log(server_loaded())
        desk.wait_for_screen(desk.geometry(window), server_page, "server-page")
        desk.keys(window, "Return")  # the documentation link, which leaves for the browser

        def held(name):
            path = Path(f"{record}.{name}")
            return ast.literal_eval(path.read_text()) if path.exists() and path.read_text() else None

        for name in ("tarnix", "xdg-open"):
            fds = poll_until(lambda: held(name), f"{name} to say what it holds", on_timeout=desk.context)
            self.assertEqual(sorted(fds), [0, 1, 2], f"{name}: {fds}")
        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())


if __name__ == "__main__":
    unittest.main(verbosity=2)
