"""The README's pictures, taken of the real window under Xvfb: `./dev screenshots`.

Not a test (ctest does not run it): it writes docs/screenshots/*.png. The window is shown at
a smaller size than its first one so that the pictures stay readable in the README.

Run from anywhere: python3 tests/e2e/readme_screenshots.py.
"""

import re
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import STANDIN, DesktopTestCase, poll_until  # noqa: E402

TARGET = Path(__file__).resolve().parents[2] / "docs" / "screenshots"
SIZE = (1000, 680)
SETTLE_SECONDS = 2.0


class Screenshots(DesktopTestCase):
    def open_window(self, scheme, **env):
        desk = self.desk
        state = desk.home / ".local" / "state" / "mirvane"
        state.mkdir(parents=True, exist_ok=True)
        (state / "window-state").write_text(f"{SIZE[0]} {SIZE[1]} normal\n")
        desk.start_app(ADW_DEBUG_COLOR_SCHEME=scheme, **env)
        return desk.wait_for_window()

    def save(self, window, name, whole_screen=False):
        desk = self.desk
        time.sleep(SETTLE_SECONDS)
        x, y, w, h = desk.geometry(window)
        region = None if whole_screen else (x, y, w, h)
        shot = desk.screenshot(region)
        TARGET.mkdir(parents=True, exist_ok=True)
        kept = desk.keep(shot, name)
        shutil.copy(kept.png, TARGET / f"{name}.png")
        print(f"wrote {TARGET / (name + '.png')}")

    def status_page(self, scheme, name):
        window = self.open_window(scheme)
        self.desk.wait_for_log(re.compile(r"page loaded: mirvane://localhost/index\.html"))
        self.save(window, name)

    def test_status_page_dark(self):
        self.status_page("prefer-dark", "status-dark")

    def test_status_page_light(self):
        self.status_page("prefer-light", "status-light")

    def window_png(self, window, path):
        """One window by itself: a reading of the root leaves out GTK's 32-bit popups."""
        desk = self.desk
        xwd = desk.out / "window.xwd"
        desk.x(desk.xwd_bin, "-id", str(window), "-silent", "-out", str(xwd))
        subprocess.run([desk.convert_bin, f"xwd:{xwd}", str(path)], check=True, timeout=60)
        return path

    def popup(self, window):
        """The menu's window and its place within `window`."""
        desk = self.desk
        tree = desk.x("xwininfo", "-root", "-children").decode()
        x, y, w, h = desk.geometry(window)
        for line in tree.splitlines():
            match = re.match(r"\s+(0x[0-9a-f]+) \"mirvane-desktop\".*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", line)
            if match and int(match[2]) > 50 and int(match[3]) > 50:
                return int(match[1], 16), int(match[4]) - x, int(match[5]) - y
        raise AssertionError(f"no menu window in {tree}")

    def test_server_page_menu_and_about(self):
        desk = self.desk
        window = self.open_window("prefer-dark", MIRVANE_TARNIX=STANDIN)
        desk.wait_for_log(re.compile(r"page loaded: http://127\.0\.0\.1:\d+/.*"))
        self.save(window, "server-page")
        desk.keys(window, "F10")
        time.sleep(SETTLE_SECONDS)
        menu, left, top = self.popup(window)
        base = self.window_png(window, desk.out / "base.png")
        popup = self.window_png(menu, desk.out / "popup.png")
        # xwd drops the popup's alpha: its transparent shadow margin comes out black.
        subprocess.run([desk.convert_bin, str(base), "(", str(popup), "-fuzz", "3%", "-transparent",
                        "black", ")", "-geometry", f"+{left}+{top}", "-composite",
                        str(TARGET / "menu.png")], check=True, timeout=60)
        desk.x(desk.xdotool_bin, "key", "--delay", "150", "Up", "Up", "Return")
        about = poll_until(lambda: desk.x(desk.xdotool_bin, "search", "--onlyvisible", "--name",
                                          "^About", check=False), "the About window")
        time.sleep(SETTLE_SECONDS)
        self.window_png(int(about.split()[0]), TARGET / "about.png")


if __name__ == "__main__":
    unittest.main(verbosity=2)
