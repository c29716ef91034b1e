#!/usr/bin/env python3
"""Measures the real program under Xvfb: how long until the status page and the server's
page are shown, how long quitting takes (it stops the server it started), and how much
memory the program and its web processes hold. Prints medians over several runs.

Not a test: nothing is asserted. Run it with ./dev bench [RUNS].
"""
import os
import re
import signal
import statistics
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import harness  # noqa: E402


def descendants(pid):
    """pid and every process below it, from /proc."""
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        parent = int(stat[stat.rindex(")") + 2 :].split()[1])
        children.setdefault(parent, []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def kib(pid, field, source="status"):
    try:
        text = Path(f"/proc/{pid}/{source}").read_text()
    except OSError:
        return 0
    match = re.search(rf"^{field}:\s+(\d+) kB", text, re.M)
    return int(match.group(1)) if match else 0


def cmdline(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_text()
    except OSError:
        return ""


def wait_for(desk, pattern, since):
    regex = re.compile(pattern)
    while not any(regex.fullmatch(m) for m in desk.messages()):
        if time.monotonic() - since > 60:
            raise RuntimeError(f"no log line like {pattern!r}")
        time.sleep(0.005)
    return time.monotonic() - since


class Run(unittest.TestCase):
    def runTest(self):  # a carrier for the harness's clean-ups
        pass


def one_run():
    carrier = Run()
    try:
        desk = harness.Desktop(carrier)
        desk.install_tool_in_path()
        started = time.monotonic()
        app = desk.start_app()
        status_page = wait_for(desk, r"page loaded: mirvane://.*", started)
        server_page = wait_for(desk, r"page loaded: http://127\.0\.0\.1:.*", started)
        time.sleep(1)  # let it settle before reading memory
        pids = descendants(app.pid)
        program_rss = kib(pids[0], "VmHWM")
        # Proportional set size: shared library pages are counted once across processes.
        all_pss = sum(kib(pid, "Pss", "smaps_rollup") for pid in pids)
        web_processes = sum(1 for pid in pids if cmdline(pid).split("\0")[0].endswith("WebKitWebProcess"))
        quit_started = time.monotonic()
        app.send_signal(signal.SIGTERM)
        app.wait()
        quit_time = time.monotonic() - quit_started
        return status_page, server_page, quit_time, program_rss, all_pss, web_processes
    finally:
        carrier.doCleanups()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    results = [one_run() for _ in range(runs)]
    columns = list(zip(*results))
    names = [
        ("status page loaded", "s"),
        ("server page loaded (server started by the program)", "s"),
        ("quit, stopping the server", "s"),
        ("program peak RSS", "MiB"),
        ("program + its helper processes, PSS", "MiB"),
        ("web content processes", ""),
    ]
    print(f"{runs} runs, median (min .. max):")
    for (name, unit), values in zip(names, columns):
        scale = 1 / 1024 if unit == "MiB" else 1
        v = [x * scale for x in values]
        print(f"  {name:<52} {statistics.median(v):8.2f} {unit}  ({min(v):.2f} .. {max(v):.2f})")


if __name__ == "__main__":
    main()
