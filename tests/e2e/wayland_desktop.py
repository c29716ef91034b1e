"""End-to-end fixture on Wayland: the real program in a private headless sway.

A WaylandDesktop is a Desktop (the same fresh HOME, fixed PATH, fake xdg-open, stand-in, log
and clean-up) whose display is a sway compositor of its own on the headless backend with
software rendering, instead of an X server. The program gets WAYLAND_DISPLAY and
GDK_BACKEND=wayland and no DISPLAY, so it cannot fall back to X11. Windows are found through
sway's IPC (swaymsg), screenshots are taken with grim and keys typed with wtype.

sway refuses to run as root, so when the tests run as root the compositor runs as the user
"nobody" and owns the runtime folder; the program (root) still reaches its socket there, as
in a session where both belong to one user.
"""

import json
import os
import pwd
import re
import stat

from harness import (
    MARKER,
    SYSTEM_PATH,
    Desktop,
    DesktopTestCase,
    Process,
    Shot,
    host_tool,
    parse_ppm,
    poll_until,
    run_client,
)

APP_ID = "com.brinvoss.mirvane"

# One output the size of the X tests' screen. Windows float, so that the program's window keeps
# the size it asks for, as on a stacking desktop; no borders, no bar, no X server, no pop-up
# when something in here is wrong.
COMPOSITOR_CONFIG = """\
output * resolution 1600x1000 position 0 0
xwayland disable
swaynag_command -
default_border none
default_floating_border none
for_window [app_id=".*"] floating enable
"""


def compositor_user():
    """Whom sway runs as: None for the test runner itself, else (uid, gid) of nobody."""
    if os.geteuid() != 0:
        return None
    nobody = pwd.getpwnam("nobody")
    return nobody.pw_uid, nobody.pw_gid


def views(node):
    """Every window (a node with an app_id or a pid) in a sway tree, floating ones included."""
    found = []
    if node.get("type") in ("con", "floating_con") and node.get("pid"):
        found.append(node)
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        found.extend(views(child))
    return found


def wtype_args(chord):
    """wtype's arguments for a chord such as "ctrl+q": modifiers held around the last key."""
    *modifiers, key = chord.split("+")
    # A fresh virtual keyboard's keymap must reach the compositor and the window before its
    # keys do; without the pause sway sometimes drops the first keys.
    args = ["-s", "200"]
    for modifier in modifiers:
        args += ["-M", modifier]
    args += ["-k", key]
    for modifier in reversed(modifiers):
        args += ["-m", modifier]
    return args


class WaylandDesktop(Desktop):
    """One isolated Wayland desktop for one test: a headless sway instead of Xvfb."""

    def _start_display(self):
        self.compositor = None
        self.wayland_display = None
        self.ipc_socket = self.runtime / "sway-ipc.sock"
        self.sway_bin = host_tool("sway")
        self.swaymsg_bin = host_tool("swaymsg")
        self.grim_bin = host_tool("grim")
        self.wtype_bin = host_tool("wtype")

        user = compositor_user()
        folder = self.root / "compositor"
        folder.mkdir(mode=0o700)
        config = folder / "sway.conf"
        config.write_text(COMPOSITOR_CONFIG)
        if user is not None:
            # nobody has to pass through the test's folder to its own and the runtime folder.
            self.root.chmod(0o711)
            for path in (folder, config, self.runtime):
                os.chown(path, *user)

        self.compositor = Process(
            "sway",
            [self.sway_bin, "--config", str(config)],
            env={
                "PATH": SYSTEM_PATH,
                "HOME": str(folder),
                "XDG_RUNTIME_DIR": str(self.runtime),
                # sway takes this name for its IPC socket when nothing is there yet.
                "SWAYSOCK": str(self.ipc_socket),
                "WLR_BACKENDS": "headless",
                "WLR_RENDERER": "pixman",
                "WLR_LIBINPUT_NO_DEVICES": "1",
                MARKER: self.marker,
            },
            out_dir=self.out,
            cwd=folder,
            user=user,
        )

        def ready():
            if not self.compositor.running():
                status = self.compositor.popen.returncode
                raise AssertionError(f"sway ended, status {status}:\n{self.compositor.stderr()}")
            sockets = [
                p.name
                for p in self.runtime.iterdir()
                if re.fullmatch(r"wayland-\d+", p.name) and stat.S_ISSOCK(p.stat().st_mode)
            ]
            if not sockets or not self.ipc_socket.exists():
                return None
            self.wayland_display = sockets[0]
            outputs = self.wl(self.swaymsg_bin, "-t", "get_outputs", "-r", check=False)
            return outputs is not None and any(o.get("active") for o in json.loads(outputs))

        poll_until(ready, "sway to accept clients", on_timeout=self.context)

    def display_server(self):
        return self.compositor

    def display_name(self):
        return f"sway on {self.wayland_display}"

    def env(self, **extra):
        """The program's environment: Wayland only, no DISPLAY to fall back to."""
        return super().env(
            **{
                "DISPLAY": None,
                "WAYLAND_DISPLAY": self.wayland_display,
                "GDK_BACKEND": "wayland",
                **extra,
            }
        )

    # ------------------------------------------------------------ the window

    def x(self, *args, check=True):
        raise AssertionError(f"{args[0]} is an X client: this desktop has no X server")

    def wl(self, *args, check=True):
        """Run a Wayland client (or swaymsg) against this test's compositor; its standard
        output, or None when it failed and check is false."""
        env = {
            "PATH": os.environ.get("PATH", SYSTEM_PATH),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "WAYLAND_DISPLAY": self.wayland_display or "",
            "SWAYSOCK": str(self.ipc_socket),
        }
        return run_client(args, env, check)

    def views(self):
        """Every window the compositor shows, as sway describes them."""
        return views(json.loads(self.wl(self.swaymsg_bin, "-t", "get_tree", "-r")))

    def view(self, window):
        """sway's description of the window with this container id."""
        for node in self.views():
            if node["id"] == window:
                return node
        raise AssertionError(f"no window {window} in the compositor's tree")

    def find_windows(self):
        """Container ids of the windows titled exactly Mirvane."""
        return [node["id"] for node in self.views() if node.get("name") == "Mirvane"]

    def geometry(self, window):
        """(x, y, width, height) of the window on the output."""
        rect = self.view(window)["rect"]
        return rect["x"], rect["y"], rect["width"], rect["height"]

    def screenshot(self, region=None, name=None):
        """The output, or the region (x, y, width, height) of it, read back with grim."""
        crop = []
        if region is not None:
            x, y, w, h = region
            crop = ["-g", f"{x},{y} {w}x{h}"]
        ppm = self.wl(self.grim_bin, "-t", "ppm", *crop, "-")
        shot = Shot(*parse_ppm(ppm), self.convert_bin)
        if name is not None:
            self.keep(shot, name)
        return shot

    def focus(self, window):
        self.wl(self.swaymsg_bin, f"[con_id={window}]", "focus")

    def keys(self, window, *chords):
        """Focus the window, then type each chord ("ctrl+q") on a virtual keyboard."""
        self.focus(window)
        for chord in chords:
            self.wl(self.wtype_bin, *wtype_args(chord))

    def close_window(self, window):
        """Ask the window to close as the compositor does for its close key: xdg_toplevel.close."""
        self.wl(self.swaymsg_bin, f"[con_id={window}]", "kill")


class WaylandTestCase(DesktopTestCase):
    """Base class: self.desk is a fresh, isolated Wayland desktop for each test."""

    desktop = WaylandDesktop
