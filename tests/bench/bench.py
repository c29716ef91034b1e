#!/usr/bin/env python3
"""./dev bench [RUNS]: Mirvane side by side with a bare WebKitGTK window.

The yardstick is tests/bench/bare_window.c: a GTK 4 + WebKitGTK 6.0 window of Mirvane's size
and cache model that loads one URL and does nothing else. It is compiled here into build/.
Every run gets a fresh HOME and its own Xvfb from the end-to-end harness, and both programs get
the same environment. One round runs each
scenario once, in turn; the first round is a warm-up and is discarded. Scenarios:

  bare-page    the bare window loading the status page (ui/) from a file:// URL, in the
               state that Mirvane shows without a tarnix
  status       Mirvane with no tarnix installed: it stays on its status page
  bare-server  the bare window loading the page of a stand-in server started beforehand
  attach       Mirvane attaching to a stand-in server started beforehand
  start        Mirvane starting the stand-in server itself
  bare-waiting the bare window loading the status page in its waiting state (the image bobs)
  waiting      Mirvane starting a stand-in that never answers (it listens but never writes
               its state file): the status page waits, its image bobbing, for up to 30 s

Per run: exec -> page loaded (the log line or the bare window's stdout line, polled the same
way on both sides, so that both carry the same measuring error); in `start` also the moment
the stand-in renamed its state file into place (TARNIX_STANDIN_READY_FILE, CLOCK_MONOTONIC,
which processes share) -> server page loaded; PSS and number of processes 3 s after the load;
CPU of those processes from 5 to 10 s after the load (in `waiting` while the wait goes on);
SIGTERM -> exit.

The processes of a run are the program and everything below it in /proc, and every process
carrying the harness's marker variable, except the X server and the tarnix server (started by
the bench or by Mirvane): the server is the tool's, not the window's, and a bare window has
none. The PSS of a server Mirvane started is reported on its own line. PSS divides a shared
page among all the processes that map it, also other programs' (WebKit tests running on the
same machine, say): the PSS medians only take readings made while no other program mapped
WebKitGTK.

A benchmark, never a test: nothing is asserted, and ./dev test only checks that the bare
window compiles (`bench.py --compile-only`).
"""
import argparse
import json
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import harness  # noqa: E402

HERE = Path(__file__).resolve().parent
BARE_SOURCE = HERE / "bare_window.c"
BARE_BINARY = harness.REPO_ROOT / "build" / "bare_window"
# The bare window's counterpart of the status page: ui/index.html as a file:// URL. Like
# Mirvane's mirvane:// scheme these are local bytes with no server and no socket (an HTTP
# server in the bench would add its own latency to the bare side only); the image loads from
# beside it. A line at the end puts the page in the state Mirvane shows without a tarnix (the
# install command; the image stops bobbing), so that both sides draw the same still page.
STATUS_PAGE_COPY = harness.REPO_ROOT / "build" / "bench-status-page"
RAW_RESULTS = harness.REPO_ROOT / "build" / "bench-results.json"

POLL = 0.005  # seconds between looks at a log or an output file
MEMORY_AT = 3.0  # seconds after the load
CPU_FROM, CPU_TO = 5.0, 10.0
DEADLINE = 60.0
TICKS = os.sysconf("SC_CLK_TCK")

STATUS_LOADED = re.compile(rb"^\d+ page loaded: mirvane://", re.M)
SERVER_LOADED = re.compile(rb"^\d+ page loaded: http://127\.0\.0\.1:", re.M)
BARE_LOADED = re.compile(rb"^loaded ", re.M)
BARE_FAILED = re.compile(rb"^failed (.*)$", re.M)


def compile_bare(target=BARE_BINARY, when_stale=True):
    """Build the bare window (by default only when its source is newer than the binary)."""
    if when_stale and target.exists() and target.stat().st_mtime >= BARE_SOURCE.stat().st_mtime:
        return
    target.parent.mkdir(parents=True, exist_ok=True)
    flags = subprocess.run(
        ["pkg-config", "--cflags", "--libs", "webkitgtk-6.0"], check=True, capture_output=True, text=True
    ).stdout.split()
    subprocess.run(["gcc", "-O2", "-Wall", "-Wextra", "-o", str(target), str(BARE_SOURCE), *flags], check=True)


def status_page_copy():
    """Write the bare window's status pages: its file:// URLs, the one with the install command
    and the waiting one (the page as it loads, before any call)."""
    source = harness.REPO_ROOT / "ui"
    header = (harness.REPO_ROOT / "src" / "main" / "connect.hpp").read_text()
    found = re.search(r'install_command\s*=\s*"((?:[^"\\]|\\.)*)"', header)
    command = found.group(1) if found else "the install command"
    STATUS_PAGE_COPY.mkdir(parents=True, exist_ok=True)
    page = (source / "index.html").read_text()
    call = f"<script>window.qx.install({json.dumps(command)});</script>\n"
    (STATUS_PAGE_COPY / "index.html").write_text(page.replace("</body>", call + "</body>", 1))
    (STATUS_PAGE_COPY / "waiting.html").write_text(page)
    for name in os.listdir(source):
        if name != "index.html":
            shutil.copyfile(source / name, STATUS_PAGE_COPY / name)
    return (STATUS_PAGE_COPY / "index.html").as_uri(), (STATUS_PAGE_COPY / "waiting.html").as_uri()


# ---------------------------------------------------------------- /proc


def proc_table():
    """{pid: (parent pid, utime + stime in ticks)} of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        table[int(entry)] = (int(fields[1]), int(fields[11]) + int(fields[12]))
    return table


def subtree(table, roots):
    """The roots and every process below them."""
    children = {}
    for pid, (parent, _) in table.items():
        children.setdefault(parent, []).append(pid)
    found, todo = set(), [r for r in roots if r in table]
    while todo:
        pid = todo.pop()
        if pid not in found:
            found.add(pid)
            todo.extend(children.get(pid, []))
    return found


def marked(marker):
    return set(harness.marked_pids(marker))


def pss_mib(pids):
    """The PSS of these processes: each one's proportional share of every page it maps."""
    total = 0
    for pid in pids:
        try:
            text = Path(f"/proc/{pid}/smaps_rollup").read_text()
        except OSError:
            continue
        match = re.search(r"^Pss:\s+(\d+) kB", text, re.M)
        total += int(match.group(1)) if match else 0
    return total / 1024


def webkit_users(table):
    """The processes on the machine that map WebKitGTK."""
    found = set()
    for pid in table:
        try:
            with open(f"/proc/{pid}/maps", "rb") as f:
                if b"/libwebkitgtk-6.0.so" in f.read():
                    found.add(pid)
        except OSError:
            pass
    return found


# ---------------------------------------------------------------- one run


class Carrier(unittest.TestCase):
    """Carries the harness's clean-ups."""

    def runTest(self):
        pass


class Run:
    def __init__(self, scenario, page_urls):
        self.scenario = scenario
        self.page_url, self.waiting_url = page_urls  # the bare window's status pages
        self.carrier = Carrier()
        self.desk = harness.Desktop(self.carrier)
        self.program = None
        self.standin = None  # a server the bench started
        self.figures = {}

    def close(self):
        self.carrier.doCleanups()

    def launch(self, argv=None, **extra_env):
        """Start the program: Mirvane, or the bare window with argv. Returns the exec time."""
        exec_at = time.monotonic()
        if argv is None:
            self.program = self.desk.start_app(**extra_env)
        else:
            self.program = harness.Process(
                "bare", argv, env=self.desk.env(**extra_env), out_dir=self.desk.out, cwd=self.desk.root
            )
            self.desk.processes.append(self.program)
        return exec_at

    def wait_for(self, path, pattern, what):
        """Poll a file until pattern shows in it; the monotonic time it was seen."""
        end = time.monotonic() + DEADLINE
        while True:
            try:
                data = Path(path).read_bytes()
            except FileNotFoundError:
                data = b""
            if pattern.search(data):
                return time.monotonic()
            failed = BARE_FAILED.search(data)
            if failed:
                raise RuntimeError(f"{self.scenario}: {failed.group(1).decode(errors='replace')}")
            if not self.program.running() or time.monotonic() > end:
                raise RuntimeError(f"{self.scenario}: no {what}{self.desk.context()}")
            time.sleep(POLL)

    def not_ours(self, table):
        """The X server and the tarnix servers, with everything below them."""
        roots = [self.desk.xvfb.pid]
        if self.standin is not None:
            roots.append(self.standin.pid)
        try:
            roots.append(int(self.desk.server_pid_path.read_text()))
        except (OSError, ValueError):
            pass
        return subtree(table, roots)

    def processes(self, table):
        ours = subtree(table, [self.program.pid]) | (marked(self.desk.marker) & table.keys())
        return ours - self.not_ours(table) - {os.getpid()}

    def measure_after(self, loaded):
        """Memory, processes and CPU after the load at `loaded`; then quit."""
        time.sleep(max(0.0, loaded + MEMORY_AT - time.monotonic()))
        table = proc_table()
        pids = self.processes(table)
        self.figures["pss"] = pss_mib(pids)
        self.figures["processes"] = len(pids)
        # WebKit's pages that another program maps too count only in part in our PSS.
        self.figures["other_webkit_users"] = len(webkit_users(table) - pids)
        try:
            self.figures["server_pss"] = pss_mib(subtree(table, [int(self.desk.server_pid_path.read_text())]))
        except (OSError, ValueError):
            pass

        time.sleep(max(0.0, loaded + CPU_FROM - time.monotonic()))
        first_at, first = time.monotonic(), proc_table()
        time.sleep(max(0.0, loaded + CPU_TO - time.monotonic()))
        last_at, last = time.monotonic(), proc_table()
        # A process that started in between counts from zero; one that ended is lost (none is
        # expected while the page sits idle).
        used = sum(last[pid][1] - first.get(pid, (0, 0))[1] for pid in self.processes(last))
        self.figures["cpu"] = 100 * used / TICKS / (last_at - first_at)

        quit_at = time.monotonic()
        self.program.send_signal(signal.SIGTERM)
        self.program.wait()
        self.figures["quit"] = time.monotonic() - quit_at

    def expect_log(self, message):
        if message not in self.desk.messages():
            raise RuntimeError(f"{self.scenario}: the log lacks {message!r}{self.desk.context()}")


def bare(run, url):
    exec_at = run.launch([str(BARE_BINARY), url])
    loaded = run.wait_for(run.program.stdout_path, BARE_LOADED, "page loaded")
    run.figures["load"] = loaded - exec_at
    run.measure_after(loaded)


def bare_page(run):
    bare(run, run.page_url)


def bare_waiting(run):
    bare(run, run.waiting_url)


def bare_server(run):
    run.standin = run.desk.start_standin()
    bare(run, run.standin.state["url"])


def status(run):
    exec_at = run.launch()
    loaded = run.wait_for(run.desk.log_path, STATUS_LOADED, "status page")
    run.figures["load"] = loaded - exec_at
    run.measure_after(loaded)
    run.expect_log(harness.NOT_INSTALLED)


def attach(run):
    run.standin = run.desk.start_standin()
    exec_at = run.launch()
    loaded = run.wait_for(run.desk.log_path, SERVER_LOADED, "server page")
    run.figures["load"] = loaded - exec_at
    run.measure_after(loaded)
    run.expect_log("attaching to a running tarnix serve")
    run.expect_log(harness.LEFT_RUNNING)


def start(run):
    run.desk.install_tool_in_path()
    ready_file = run.desk.out / "ready"
    exec_at = run.launch(TARNIX_STANDIN_READY_FILE=ready_file)
    # No status page first: when the server is ready early its page can cut the status page's
    # load short.
    loaded = run.wait_for(run.desk.log_path, SERVER_LOADED, "server page")
    run.figures["load"] = loaded - exec_at
    run.figures["ready_to_shown"] = loaded - float(ready_file.read_text())
    run.measure_after(loaded)
    run.expect_log("started tarnix serve")
    run.expect_log(harness.STOPPED)


def waiting(run):
    run.desk.install_tool_in_path()
    exec_at = run.launch(TARNIX_STANDIN_DELAY=1000)
    loaded = run.wait_for(run.desk.log_path, STATUS_LOADED, "status page")
    run.figures["load"] = loaded - exec_at
    run.measure_after(loaded)
    run.expect_log("started tarnix serve")
    if any(m.startswith("tarnix serve did not answer") for m in run.desk.messages()):
        raise RuntimeError(f"{run.scenario}: the wait ended before the CPU was measured")


SCENARIOS = {"bare-page": bare_page, "status": status, "bare-server": bare_server, "attach": attach, "start": start,
             "bare-waiting": bare_waiting, "waiting": waiting}


def one_run(name, page_urls):
    run = Run(name, page_urls)
    try:
        SCENARIOS[name](run)
        return run.figures
    finally:
        run.close()


# ---------------------------------------------------------------- report


def machine():
    model = re.search(r"^model name\s*:\s*(.*)$", Path("/proc/cpuinfo").read_text(), re.M)

    def package(name):
        result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True, text=True)
        return result.stdout.strip() or "?"

    try:
        debian = Path("/etc/debian_version").read_text().strip()
    except OSError:
        debian = platform.platform()
    return (
        f"{os.cpu_count()} cores, {model.group(1) if model else platform.machine()}; Debian {debian}; "
        f"WebKitGTK {package('libwebkitgtk-6.0-4')}, GTK {package('libgtk-4-1')}; Xvfb, software rendering"
    )


def load_average():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


UNITS = {"ms": (1000, "{:.0f} ms"), "MiB": (1, "{:.0f} MiB"), "%": (1, "{:.1f} %"), "": (1, "{:g}")}


class Table:
    """Medians side by side: figure, bare window, Mirvane, ratio (and difference), target."""

    def __init__(self, results):
        self.results = results
        self.rows = []
        self.shared = set()  # scenarios whose memory readings all saw another WebKitGTK program

    def median(self, scenario, key):
        values = [r[key] for r in self.results[scenario] if key in r]
        return statistics.median(values) if values else None

    def memory(self, scenario, key):
        """The median of the readings taken while no other program mapped WebKitGTK; of all
        readings when there is none such."""
        runs = self.results[scenario]
        alone = [r[key] for r in runs if key in r and not r.get("other_webkit_users")]
        if not alone and runs:
            self.shared.add(scenario)
        return statistics.median(alone) if alone else self.median(scenario, key)

    def row(self, figure, bare, mine, unit, target=None):
        """target: (limit, kind) with kind "×" (on the ratio), "+" (on the difference) or
        "abs" (on Mirvane's figure); differences and figures in the unit shown."""
        scale, fmt = UNITS[unit]
        shown = lambda v: "—" if v is None else fmt.format(v * scale)  # noqa: E731
        versus = "—"
        if bare is not None and mine is not None:
            versus = f"{mine / bare:.2f}×" if bare > 0 else "—"
            if unit in ("MiB", ""):
                versus += f" ({(mine - bare) * scale:+.0f})"
        met = ""
        if target is not None and mine is not None and (bare is not None or target[1] == "abs"):
            limit, kind = target
            if kind == "×":
                value, text = (mine / bare if bare > 0 else float("inf")), f"≤ {limit:.2f}×"
            elif kind == "+":
                value, text = (mine - bare) * scale, f"≤ +{limit:g} {unit}".rstrip()
            else:
                value, text = mine * scale, f"≤ {fmt.format(limit)}"
            met = f"{text}: {'yes' if value <= limit else 'no'}"
        self.rows.append((figure, shown(bare), shown(mine), versus, met))

    def text(self):
        header = ("figure (median)", "bare window", "Mirvane", "ratio", "target")
        widths = [max(len(r[i]) for r in [header, *self.rows]) for i in range(len(header))]
        line = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"  # noqa: E731
        rule = "|" + "|".join("-" * (w + 2) for w in widths) + "|"
        return "\n".join([line(header), rule, *map(line, self.rows)])


def report(results, runs, failed):
    t = Table(results)
    m = t.median
    t.row("(a) exec → status page loaded", m("bare-page", "load"), m("status", "load"), "ms", (1.0, "×"))
    t.row("(b) attach: exec → server page loaded", m("bare-server", "load"), m("attach", "load"), "ms", (1.0, "×"))
    t.row("(c) start: state file written → server page loaded; bare: exec → loaded", m("bare-server", "load"),
          m("start", "ready_to_shown"), "ms", (0.6, "×"))
    t.row("    start: exec → server page loaded", m("bare-server", "load"), m("start", "load"), "ms")
    pairs = (("status page", "bare-page", "status"), ("attached", "bare-server", "attach"),
             ("started", "bare-server", "start"))
    for label, bare, mine in pairs:
        t.row(f"(d) PSS of all processes 3 s after load, {label}", t.memory(bare, "pss"), t.memory(mine, "pss"), "MiB",
              (10, "+"))
        t.row(f"    processes, {label}", m(bare, "processes"), m(mine, "processes"), "", (0, "+"))
    t.row("    PSS of the tarnix server Mirvane started (not counted above)", None, t.memory("start", "server_pss"),
          "MiB")
    for label, bare, mine in pairs:
        t.row(f"(e) CPU 5–10 s after load, {label} (% of one core)", m(bare, "cpu"), m(mine, "cpu"), "%",
              (0.5, "abs"))
    t.row("(f) quit, SIGTERM → exit: status page", m("bare-page", "quit"), m("status", "quit"), "ms", (100, "abs"))
    t.row("    quit: attached (server left running)", m("bare-server", "quit"), m("attach", "quit"), "ms",
          (100, "abs"))
    t.row("    quit: started (stopping the server)", m("bare-server", "quit"), m("start", "quit"), "ms")
    t.row("(g) CPU 5–10 s after load, waiting for a server that never answers (% of one core)",
          m("bare-waiting", "cpu"), m("waiting", "cpu"), "%", (10, "abs"))
    print()
    print(f"Medians of {runs} round-robin runs after one warm-up round; each run with a fresh HOME and Xvfb.")
    if failed:
        print("Failed runs, left out: " + ", ".join(f"{name} ×{count}" for name, count in failed.items()))
    shared = sum(1 for runs_of in results.values() for r in runs_of if r.get("other_webkit_users"))
    total = sum(len(runs_of) for runs_of in results.values())
    print(f"PSS: medians of the readings taken while no other program on the machine mapped WebKitGTK (its pages"
          f" then count only in part in ours); {shared} of {total} readings were left out for that.")
    if t.shared:
        print(f"No such reading for {', '.join(sorted(t.shared))}: the PSS of all its readings, too low.")
    print()
    print(t.text())
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("runs", nargs="?", type=int, default=10, help="measured rounds (default 10)")
    parser.add_argument("--only", metavar="NAME,...", help=f"run only these scenarios of {', '.join(SCENARIOS)}")
    parser.add_argument("--compile-only", action="store_true", help="only check that the bare window compiles")
    args = parser.parse_args()
    if args.compile_only:
        with tempfile.TemporaryDirectory() as folder:
            compile_bare(Path(folder) / "bare_window", when_stale=False)
        return
    compile_bare()
    page_urls = status_page_copy()
    if args.runs < 1:
        parser.error("RUNS must be at least 1")
    chosen = args.only.split(",") if args.only else list(SCENARIOS)
    if not set(chosen) <= SCENARIOS.keys():
        parser.error(f"--only: choose from {', '.join(SCENARIOS)}")

    print(f"machine: {machine()}")
    print(f"load average at the start: {load_average()}")
    began = time.monotonic()
    results = {name: [] for name in SCENARIOS}
    failed = {}
    for round_number in range(args.runs + 1):
        warm_up = round_number == 0
        label = "warm-up" if warm_up else f"round {round_number}/{args.runs}"
        cells = []
        for name in chosen:
            try:
                figures = one_run(name, page_urls)
            except Exception as error:  # a loaded machine may fail one run; report and go on
                print(f"{label}: {name} failed: {error}", file=sys.stderr)
                failed[name] = failed.get(name, 0) + (0 if warm_up else 1)
                continue
            if not warm_up:
                results[name].append(figures)
            cells.append(f"{name} {figures['load'] * 1000:.0f} ms {figures['pss']:.0f} MiB")
        print(f"{label}: " + ", ".join(cells), flush=True)
    failed = {name: count for name, count in failed.items() if count}
    report(results, args.runs, failed)
    RAW_RESULTS.write_text(json.dumps({"machine": machine(), "runs": results}, indent=1) + "\n")
    print(f"every run's figures: {RAW_RESULTS}")
    print(f"machine: {machine()}")
    print(f"load average at the end: {load_average()}; the bench took {(time.monotonic() - began) / 60:.1f} min")


if __name__ == "__main__":
    main()
