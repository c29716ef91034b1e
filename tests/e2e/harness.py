"""End-to-end fixture: the real mirvane-desktop binary in a private X server.

Every test gets its own Xvfb, a fresh HOME and XDG_RUNTIME_DIR, and a fixed PATH made of a
temporary folder of fixtures followed by /usr/bin:/bin. Nothing of the machine's own set-up
leaks in: no real tarnix, no real xdg-open (a fake one records what it was asked to open),
no session bus unless the test starts a private one. Everything a test starts -- Xvfb, the
program, the servers the program starts, the stand-in servers and buses started here -- is
ended in the test's clean-up, also when the test fails.

Waits poll against generous deadlines only so that a broken program cannot hang the run;
no test asserts how long anything took.

Environment:
  MIRVANE_BINARY         the program to test (default: build/mirvane-desktop)
  MIRVANE_E2E_DEADLINE   seconds before a wait gives up (default 60)
  MIRVANE_E2E_ARTIFACTS  a folder: keep each test's log, outputs and screenshots there
"""

import collections
import ctypes
import ctypes.util
import json
import os
import random
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import uuid
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
BINARY = Path(os.environ.get("MIRVANE_BINARY") or REPO_ROOT / "build" / "mirvane-desktop").resolve()
STANDIN = REPO_ROOT / "tools" / "tarnix"
# The pages the tests show, served by the stand-in from there (TARNIX_STANDIN_PAGES).
TEST_PAGES = REPO_ROOT / "tests" / "e2e" / "pages"

VERSION_BANNER = "Mirvane 0.6.0"
START_LINE = "Mirvane 0.6.0 starting"
LEFT_RUNNING = "leaving the attached tarnix serve running"
STOPPED = "stopped the tarnix serve this app started"
KILLED = "killed the tarnix serve this app started after 5 seconds"
NOT_INSTALLED = "Mirvane is not installed: showing the install command"
STATUS_PAGE = "mirvane://localhost/index.html"

# Colours of the status page (ui/index.html).
PAGE_BACKGROUND = (0x14, 0x17, 0x1C)
LIGHT_PAGE_BACKGROUND = (0xF5, 0xF3, 0xEE)  # on a light desktop
CODE_BACKGROUND = (0x0D, 0x0F, 0x13)
BUTTON_GREEN = (0x9C, 0xCF, 0x6B)
# The background of the stand-in server's own page.
SERVER_BACKGROUND = (0x15, 0x17, 0x1C)

# The window icon as compiled in; X11 gets it as one entry of _NET_WM_ICON.
ICON_32 = REPO_ROOT / "icons" / "32x32.png"

# A session bus of the test's own: no service folders, so that nothing is started on demand
# (the accessibility bus, for one) that could outlive the bus.
SESSION_BUS_CONFIG = """\
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# Only there so that a broken program cannot hang the run; generous for loaded machines.
DEADLINE = float(os.environ.get("MIRVANE_E2E_DEADLINE") or "60")
POLL = 0.1

# Every process started for one test carries this variable with the test's own value, so
# that clean-up finds the servers the program started even when their pid is unknown.
MARKER = "MIRVANE_E2E_RUN"

# The folders after the fixture folder in the program's PATH: sh, python3 and the like.
# Neither holds a tarnix; /usr/bin holds a real xdg-open, which the fake one shadows.
SYSTEM_PATH = "/usr/bin:/bin"

SCREEN = "1600x1000x24"


def host_tool(name):
    """A tool the harness itself runs, from the test runner's own PATH."""
    path = shutil.which(name)
    if path is None:
        raise RuntimeError(f"the end-to-end tests need {name!r} on PATH (./dev deps installs it)")
    return path


def process_state(pid):
    """The state letter of /proc/PID/stat, or None when no such process exists."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read().decode("ascii", "replace")
    except OSError:
        return None
    return stat.rsplit(")", 1)[1].split()[0]


def marked_pids(marker):
    """The processes (this one aside) whose environment carries MARKER=marker."""
    needle = f"{MARKER}={marker}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def is_running(pid):
    """True while PID is a live process (a zombie has ended; it only waits to be reaped)."""
    state = process_state(pid)
    return state is not None and state not in ("Z", "X")


def poll_until(check, what, deadline=DEADLINE, on_timeout=None):
    """Call check() until it returns something true, and return that; fail after the deadline."""
    end = time.monotonic() + deadline
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() >= end:
            detail = on_timeout() if on_timeout else ""
            raise AssertionError(f"gave up waiting for {what}{detail}")
        time.sleep(POLL)


def read_state(path):
    """The tool's state file as a dict, or None while it is missing or incomplete."""
    try:
        data = json.loads(Path(path).read_text())
    except (OSError, ValueError):
        return None
    if not isinstance(data, dict) or not {"port", "token", "url"} <= data.keys():
        return None
    return data


def write_state(path, state):
    """Write the tool's state file the way the tool does: whole, in one rename."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(path.name + ".tmp")
    temporary.write_text(json.dumps(state))
    os.replace(temporary, path)


def server_loaded(port=None, query=""):
    """The log line of a stand-in's page at / having loaded, the token hidden; `query` is
    what follows the token in the address, e.g. "&autopopup=1"."""
    port = re.escape(str(port)) if port is not None else r"\d+"
    return re.compile(rf"page loaded: http://127\.0\.0\.1:{port}/\?token=REDACTED{re.escape(query)}")


def server_page(shot):
    """The stand-in's own page fills the window (not the status page)."""
    return shot.share(SERVER_BACKGROUND) > 0.5 and shot.count(PAGE_BACKGROUND) == 0


def page_requests(request_log):
    """The stand-in's request log without the health checks and the pages' stylesheet."""
    try:
        lines = Path(request_log).read_text().splitlines()
    except FileNotFoundError:
        return []
    return [line for line in lines if not line.startswith(("GET /api/health", "GET /style.css"))]


def png_argb(path, convert_bin):
    """The pixels of a PNG as the cardinals of _NET_WM_ICON: 0xAARRGGBB, not premultiplied."""
    rgba = subprocess.run(
        [convert_bin, str(path), "-depth", "8", "rgba:-"], check=True, stdout=subprocess.PIPE, timeout=DEADLINE
    ).stdout
    return [(rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2] for i in range(0, len(rgba), 4)]


def run_client(args, env, check):
    """Run a client of the test's display server; its standard output, or None when it failed
    and check is false."""
    result = subprocess.run(
        args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=DEADLINE
    )
    if result.returncode != 0:
        if check:
            raise AssertionError(f"{' '.join(map(str, args))} failed: {result.stderr.decode(errors='replace')}")
        return None
    return result.stdout


LogLine = collections.namedtuple("LogLine", "stamp message")


class _ClientMessage(ctypes.Structure):
    """XClientMessageEvent, with format 32 data."""

    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(display_name, window):
    """Send WM_DELETE_WINDOW to `window` on the X display `display_name`."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise AssertionError(f"cannot open the X display {display_name}")
    try:
        event = _XEvent()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


class Shot:
    """A screenshot of one region of the screen, as RGB pixels."""

    def __init__(self, width, height, pixels, convert_bin):
        self.width = width
        self.height = height
        self.pixels = pixels  # RGB bytes, row by row
        self.png = None
        self._convert = convert_bin
        self._histogram = None

    def histogram(self):
        """Pixel count per (r, g, b) colour."""
        if self._histogram is None:
            p = self.pixels
            self._histogram = collections.Counter(zip(p[0::3], p[1::3], p[2::3]))
        return self._histogram

    def count(self, colour):
        return self.histogram()[tuple(colour)]

    def share(self, colour):
        return self.count(colour) / (self.width * self.height)

    def save(self, path):
        """Keep the picture as a PNG for a human to look at."""
        header = f"P6\n{self.width} {self.height}\n255\n".encode("ascii")
        subprocess.run([self._convert, "ppm:-", str(path)], input=header + self.pixels, check=True, timeout=DEADLINE)
        self.png = path
        return self


def parse_ppm(data):
    """Width, height and RGB bytes of a binary PPM (P6, maxval 255)."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos : pos + 1].isspace():
            pos += 1
        if data[pos : pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1  # the one white-space byte after maxval
    magic, width, height, maxval = fields
    if magic != b"P6" or maxval != b"255":
        raise ValueError(f"unexpected PPM header {fields!r}")
    width, height = int(width), int(height)
    pixels = data[pos : pos + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError("truncated PPM")
    return width, height, pixels


class Process:
    """A process leading a process group of its own, its output kept in files."""

    def __init__(self, name, argv, env, out_dir, cwd, executable=None, pass_fds=(), user=None):
        """user: run as this (uid, gid) instead, with no supplementary groups."""
        self.name = name
        self.stdout_path = out_dir / f"{name}.stdout"
        self.stderr_path = out_dir / f"{name}.stderr"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.popen = subprocess.Popen(
                argv,
                executable=executable,
                env=env,
                cwd=cwd,
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=err,
                pass_fds=pass_fds,
                start_new_session=True,
                user=user[0] if user else None,
                group=user[1] if user else None,
                extra_groups=[] if user else None,
            )
        self.pid = self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def send_signal(self, number):
        if self.running():
            os.kill(self.pid, number)

    def wait(self, deadline=DEADLINE):
        """The exit status: the exit code, or minus the number of the signal that ended it."""
        try:
            return self.popen.wait(timeout=deadline)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.name} (pid {self.pid}) did not end within {deadline:.0f} s") from None

    def stdout(self):
        return self.stdout_path.read_text(errors="replace")

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def end(self, first=signal.SIGKILL):
        """Clean-up: signal the whole group (SIGKILL after 10 s) and collect the leader."""
        for number in (first, signal.SIGKILL):
            try:
                os.killpg(self.pid, number)
            except (ProcessLookupError, PermissionError):
                pass
            try:
                self.popen.wait(timeout=10)
                return
            except subprocess.TimeoutExpired:
                continue


class Standin(Process):
    """tools/tarnix serve, started by the test rather than by the program."""

    def __init__(self, *args, state_path, **kwargs):
        super().__init__(*args, **kwargs)
        self.state_path = state_path
        self.state = None

    def wait_for_state(self):
        def ready():
            if not self.running():
                raise AssertionError(f"the stand-in ended early, status {self.popen.returncode}:\n{self.stderr()}")
            return read_state(self.state_path)

        self.state = poll_until(ready, f"the stand-in's state file {self.state_path}")
        return self.state

    def stop(self):
        """SIGINT, as the real tool is stopped; returns its exit status."""
        self.send_signal(signal.SIGINT)
        return self.wait()


class Desktop:
    """One isolated desktop for one test: X server, home folder, fixtures, processes."""

    def __init__(self, test, binary=None, screen=SCREEN):
        self.test = test
        self.screen = screen
        # The program to run: BINARY, or another copy of it (the one unpacked from the .deb).
        self.binary = Path(binary) if binary is not None else BINARY
        if not self.binary.is_file():
            raise RuntimeError(f"no program at {self.binary}: build it first, or set MIRVANE_BINARY")
        self.xvfb_bin = host_tool("Xvfb")
        self.xdotool_bin = host_tool("xdotool")
        self.xwd_bin = host_tool("xwd")
        self.convert_bin = host_tool("convert")

        self.root = Path(tempfile.mkdtemp(prefix="mirvane-e2e-"))
        test.addCleanup(self._remove_root)  # registered first, so it runs last
        self.home = self.root / "home"
        self.runtime = self.root / "runtime"
        self.bin = self.root / "bin"
        self.out = self.root / "out"
        for folder in (self.home, self.runtime, self.bin, self.out):
            folder.mkdir()
            folder.chmod(0o700)
        self.marker = uuid.uuid4().hex
        self.log_path = self.home / ".local" / "state" / "mirvane" / "desktop.log"
        self.state_path = self.home / ".config" / "mirvane" / "serve.json"
        self.opened_path = self.out / "xdg-open.txt"
        self.server_pid_path = self.out / "server.pid"
        self.processes = []
        self.buses = []
        self.app = None
        self.xvfb = None
        self.display = None
        self.shots = 0

        self._write_fake_xdg_open()
        test.addCleanup(self._end_everything)
        self._start_display()

    # ------------------------------------------------------------ set-up and clean-up

    def _write_fake_xdg_open(self):
        # One line per call: the argument count, then each argument after a tab.
        fake = self.bin / "xdg-open"
        fake.write_text(
            "#!/bin/sh\n"
            "{ printf '%d' \"$#\"; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; printf '\\n'; }"
            f" >> '{self.opened_path}'\n"
        )
        fake.chmod(0o755)

    def _start_display(self):
        self._start_xvfb()

    def display_server(self):
        """The process that the program's window is shown on, ended last in clean-up."""
        return self.xvfb

    def _try_xvfb(self, number):
        """Start Xvfb on :number; what it reported, or None when that display is taken."""
        read_end, write_end = os.pipe()
        try:
            self.xvfb = Process(
                "xvfb",
                # -noreset: by default Xvfb resets when its last client leaves (our readiness
                # probe), and a program connecting during that reset finds no display.
                [self.xvfb_bin, f":{number}", "-displayfd", str(write_end), "-noreset",
                 "-screen", "0", self.screen, "-nolisten", "tcp"],
                env={"PATH": SYSTEM_PATH, MARKER: self.marker},
                out_dir=self.out,
                cwd=self.root,
                pass_fds=(write_end,),
            )
        finally:
            os.close(write_end)
        try:
            text = b""
            end = time.monotonic() + DEADLINE
            while not text.endswith(b"\n"):
                left = end - time.monotonic()
                if not self.xvfb.running():
                    return None  # taken: another server holds this display
                if left <= 0:
                    raise RuntimeError(f"Xvfb did not report its display:\n{self.xvfb.stderr()}")
                ready, _, _ = select.select([read_end], [], [], min(left, 1.0))
                if ready:
                    chunk = os.read(read_end, 64)
                    if not chunk:
                        return None  # it ended without a display: taken
                    text += chunk
        finally:
            os.close(read_end)
        if "already running" in self.xvfb.stderr() or "already active" in self.xvfb.stderr():
            self.xvfb.end()
            return None
        return text

    def _start_xvfb(self):
        # Xvfb's own choice of a free display (-displayfd alone) races with an X server that
        # another test is shutting down at the same moment: the new server can come up
        # without its listening socket and vanish from under the program. A random display
        # number far from the usual ones, retried when taken, avoids that.
        for _ in range(20):
            number = random.randint(1000, 30000)
            if Path(f"/tmp/.X{number}-lock").exists():
                continue
            text = self._try_xvfb(number)
            if text is not None:
                break
        else:
            raise RuntimeError(f"no free display for Xvfb:\n{self.xvfb.stderr()}")
        self.display = ":" + text.decode("ascii").strip()
        # A client that gets in proves the display is ours and ready.
        poll_until(
            lambda: self.x(self.xdotool_bin, "getdisplaygeometry", check=False) is not None,
            f"Xvfb on {self.display} to accept clients",
            on_timeout=self.context,
        )

    def _end_everything(self):
        # The program first, then every server it or the test started, then the display server.
        for process in reversed(self.processes):
            process.end()
        display_server = self.display_server()
        display_pid = display_server.pid if display_server is not None else None
        left = [pid for pid in self._marked_pids() if pid != display_pid]
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for pid in left:
            poll_until(lambda: not is_running(pid), f"process {pid} to end", deadline=10)
        if display_server is not None:
            # SIGTERM lets the server remove its lock file and socket.
            display_server.end(first=signal.SIGTERM)

    def _marked_pids(self):
        return marked_pids(self.marker)

    def web_processes(self):
        """The WebKit web content processes of this test's program."""
        found = []
        for pid in self._marked_pids():
            try:
                argv0 = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0]
            except OSError:
                continue
            if argv0.endswith(b"WebKitWebProcess") and is_running(pid):
                found.append(pid)
        return found

    def leftover_processes(self):
        """Live processes of this test's run other than the display server and the stand-ins
        and session buses the test started: after the program has ended, there should be none."""
        ours = {p.pid for p in self.processes if isinstance(p, Standin) or p in self.buses}
        if self.display_server() is not None:
            ours.add(self.display_server().pid)
        return [pid for pid in self._marked_pids() if pid not in ours and is_running(pid)]

    def _remove_root(self):
        keep = os.environ.get("MIRVANE_E2E_ARTIFACTS")
        if keep:
            target = Path(keep) / self.test.id()
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(self.out, target)
            if self.log_path.exists():
                shutil.copy(self.log_path, target / "desktop.log")
        shutil.rmtree(self.root, ignore_errors=True)

    # ------------------------------------------------------------ processes

    def env(self, **extra):
        """The program's whole environment: nothing is inherited from the test runner.
        Keyword arguments add variables; None removes one."""
        env = {
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(self.runtime),
            # A bus address naming a missing socket makes WebKit's sandbox abort.
            "DBUS_SESSION_BUS_ADDRESS": "",
            "PATH": f"{self.bin}:{SYSTEM_PATH}",
            "DISPLAY": self.display,
            "LANG": "C.UTF-8",
            # The desktop's colour scheme as libadwaita reads it: dark, which the colour checks
            # of most tests assume; a test of the light scheme sets prefer-light.
            "ADW_DEBUG_COLOR_SCHEME": "prefer-dark",
            # A server that the program starts writes its pid here.
            "TARNIX_STANDIN_PID_FILE": str(self.server_pid_path),
            # Every stand-in, started by the test or by the program, serves the tests' pages.
            "TARNIX_STANDIN_PAGES": str(TEST_PAGES),
            MARKER: self.marker,
        }
        for key, value in extra.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = str(value)
        return env

    def install_tool_in_path(self):
        """Put the stand-in into the fixture folder of PATH; returns its path there."""
        target = self.bin / "tarnix"
        target.symlink_to(STANDIN)
        return target

    def start_app(self, *args, **extra_env):
        """Start the program with these arguments and extra environment variables."""
        self.app = self.launch_again(*args, **extra_env)
        return self.app

    def launch_again(self, *args, **extra_env):
        """Start the program once more, as a user would while it runs; self.app stays the
        first one."""
        app = Process(
            f"app{len(self.processes)}",
            [str(self.binary), *args],
            env=self.env(**extra_env),
            out_dir=self.out,
            cwd=self.root,
        )
        self.processes.append(app)
        return app

    def start_session_bus(self):
        """Start a private session bus; its address. The program registers its application
        id there, which is how a second launch finds the first."""
        dbus_daemon = host_tool("dbus-daemon")
        folder = self.root / "bus"
        folder.mkdir(mode=0o700)
        config = self.root / "session-bus.conf"
        config.write_text(SESSION_BUS_CONFIG.format(folder=folder))
        bus = Process(
            f"bus{len(self.processes)}",
            [dbus_daemon, f"--config-file={config}", "--nofork", "--nopidfile", "--print-address=1"],
            env={"PATH": SYSTEM_PATH, MARKER: self.marker},
            out_dir=self.out,
            cwd=self.root,
        )
        self.processes.append(bus)
        self.buses.append(bus)

        def address():
            text = bus.stdout()
            if text.endswith("\n"):
                return text.strip()
            if not bus.running():
                raise AssertionError(f"dbus-daemon ended early, status {bus.popen.returncode}:\n{bus.stderr()}")
            return None

        return poll_until(address, "the session bus to print its address")

    def start_standin(self, port=0, **extra_env):
        """Start tools/tarnix serve --port PORT with the same HOME; wait for its state file."""
        # The pid file is only for servers that the program starts.
        env = self.env(**{"TARNIX_STANDIN_PID_FILE": None, **extra_env})
        standin = Standin(
            f"standin{len(self.processes)}",
            [str(STANDIN), "serve", "--port", str(port)],
            env=env,
            out_dir=self.out,
            cwd=self.root,
            state_path=self.state_path,
        )
        self.processes.append(standin)
        standin.wait_for_state()
        return standin

    def server_pid(self):
        """The pid of the server that the program started, from its pid file."""

        def read():
            try:
                text = self.server_pid_path.read_text().strip()
            except OSError:
                return None
            return int(text) if text.isdigit() else None

        return poll_until(read, "the started server's pid file", on_timeout=self.context)

    # ------------------------------------------------------------ the log

    def log_text(self):
        try:
            return self.log_path.read_text(encoding="utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def log_lines(self):
        lines = []
        for raw in self.log_text().splitlines():
            stamp, _, message = raw.partition(" ")
            lines.append(LogLine(stamp, message))
        return lines

    def messages(self):
        return [line.message for line in self.log_lines()]

    def wait_for_log(self, wanted, start=0):
        """Index of the first log message from index `start` on that equals `wanted` (a
        text) or matches it in full (a compiled pattern). Fails early if the program ends."""

        def matches(message):
            if isinstance(wanted, re.Pattern):
                return wanted.fullmatch(message) is not None
            return message == wanted

        def find():
            ended = self.app is not None and not self.app.running()
            for index, message in enumerate(self.messages()):
                if index >= start and matches(message):
                    return (index,)
            if ended:
                raise AssertionError(
                    f"the program ended (status {self.app.popen.returncode}) before logging {shown!r}{self.context()}"
                )
            return None

        shown = wanted.pattern if isinstance(wanted, re.Pattern) else wanted
        return poll_until(find, f"the log line {shown!r}", on_timeout=self.context)[0]

    def context(self):
        """What went on so far, for failure messages."""
        parts = ["\n--- desktop log ---\n" + (self.log_text() or "(no log file)")]
        if self.app is not None:
            parts.append(f"--- program stderr (tail) ---\n{self.app.stderr()[-3000:]}")
        server = self.display_server()
        if server is not None:
            alive = "running" if server.running() else f"ended with status {server.popen.returncode}"
            parts.append(f"--- {self.display_name()}: {alive} ---\n{server.stderr()[-1500:]}")
        return "\n".join(parts)

    def display_name(self):
        return f"Xvfb on {self.display}"

    # ------------------------------------------------------------ the window

    def x(self, *args, check=True):
        """Run an X client against this test's display; its standard output, or None when
        it failed and check is false."""
        return run_client(args, {"DISPLAY": self.display, "PATH": os.environ.get("PATH", SYSTEM_PATH)}, check)

    def find_windows(self):
        """Ids of the windows titled exactly Mirvane."""
        out = self.x(self.xdotool_bin, "search", "--name", "^Mirvane$", check=False)
        return [int(w) for w in out.split()] if out else []

    def wait_for_window(self):
        def found():
            if self.app is not None and not self.app.running():
                raise AssertionError(
                    f"the program ended (status {self.app.popen.returncode}) before its window showed{self.context()}"
                )
            return self.find_windows()

        return poll_until(found, "a window titled Mirvane", on_timeout=self.context)[0]

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        out = self.x(self.xdotool_bin, "getwindowgeometry", str(window)).decode()
        pos = re.search(r"Position: (-?\d+),(-?\d+)", out)
        size = re.search(r"Geometry: (\d+)x(\d+)", out)
        if not pos or not size:
            raise AssertionError(f"unexpected xdotool output: {out!r}")
        return int(pos[1]), int(pos[2]), int(size[1]), int(size[2])

    def screenshot(self, region=None, name=None):
        """The screen, or the region (x, y, width, height) of it. With a name, the picture
        is kept as out/NN-NAME.png."""
        xwd_path = self.out / "screen.xwd"
        self.x(self.xwd_bin, "-root", "-silent", "-out", str(xwd_path))
        crop = []
        if region is not None:
            x, y, w, h = region
            crop = ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
        ppm = subprocess.run(
            [self.convert_bin, f"xwd:{xwd_path}", *crop, "-depth", "8", "ppm:-"],
            check=True,
            stdout=subprocess.PIPE,
            timeout=DEADLINE,
        ).stdout
        xwd_path.unlink()
        shot = Shot(*parse_ppm(ppm), self.convert_bin)
        if name is not None:
            self.keep(shot, name)
        return shot

    def keep(self, shot, name):
        self.shots += 1
        return shot.save(self.out / f"{self.shots:02d}-{name}.png")

    def wait_for_screen(self, region, check, name):
        """Screenshots until check(shot) holds: the page may still be painting. The last
        one is kept as out/NN-NAME.png either way."""
        last = []

        def take():
            shot = self.screenshot(region)
            last[:] = [shot]
            return shot if check(shot) else None

        try:
            shot = poll_until(take, f"the screen to show {name}")
        except AssertionError as failure:
            where = self.keep(last[0], name).png if last else "none taken"
            raise AssertionError(f"{failure} (last screenshot: {where}){self.context()}") from None
        return self.keep(shot, name)

    def window_icons(self, window):
        """_NET_WM_ICON of the window as {(width, height): [0xAARRGGBB, ...]}; empty while
        the window has none."""
        out = self.x(host_tool("xprop"), "-notype", "-id", str(window), "32c", "_NET_WM_ICON").decode()
        name, equals, values = out.partition("=")
        if not equals or name.strip() != "_NET_WM_ICON":
            return {}
        numbers = [int(value) for value in values.replace(",", " ").split()]
        icons = {}
        while len(numbers) >= 2:
            width, height = numbers[0], numbers[1]
            pixels = numbers[2 : 2 + width * height]
            if width == 0 or height == 0 or len(pixels) != width * height:
                raise AssertionError(f"a malformed _NET_WM_ICON entry of {width} x {height}")
            icons[(width, height)] = pixels
            numbers = numbers[2 + width * height :]
        return icons

    def focused_window(self):
        """The window that has the keyboard focus (the raw X value: a toplevel or the root)."""
        return int(self.x(self.xdotool_bin, "getwindowfocus", "-f"))

    def focus_root(self):
        """Give the keyboard focus to the root window, away from every program."""
        out = self.x(host_tool("xwininfo"), "-root").decode()
        root = int(re.search(r"Window id: (0x[0-9a-fA-F]+)", out)[1], 16)
        self.x(self.xdotool_bin, "windowfocus", "--sync", str(root))
        return root

    def close_window(self, window):
        """Ask the window to close as a window manager does when its close button is pressed:
        a WM_DELETE_WINDOW message. (This xdotool has no command for it.)"""
        close_window(self.display, window)

    def keys(self, window, *names):
        """Give the window the keyboard focus (no window manager does it here), then type
        the keys as a user would."""
        self.x(self.xdotool_bin, "windowfocus", "--sync", str(window))
        self.x(self.xdotool_bin, "key", "--delay", "150", *names)

    # ------------------------------------------------------------ the browser

    def opened(self):
        """The argument lists that the fake xdg-open was called with, in order. A line that
        is still being written does not count yet."""
        try:
            text = self.opened_path.read_text()
        except FileNotFoundError:
            return []
        calls = []
        for line in text.split("\n")[:-1]:
            count, *args = line.split("\t")
            calls.append(args if int(count) == len(args) else [line])
        return calls


class DesktopTestCase(unittest.TestCase):
    """Base class: self.desk is a fresh, isolated desktop for each test."""

    desktop = Desktop

    def setUp(self):
        self.desk = self.desktop(self)

    def quit_and_wait(self, number=signal.SIGTERM):
        """Ask the program to quit with a signal; its exit status."""
        self.desk.app.send_signal(number)
        return self.desk.app.wait()

    def assert_no_token_in_log(self, token):
        self.assertTrue(token, "no token to look for")
        self.assertNotIn(token, self.desk.log_text(), "the desktop log holds the server's access token")
