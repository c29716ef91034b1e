"""The real program under Xvfb: the conventions of a desktop window.

The header bar and its primary menu (F10), About, Show Log and Open in Browser from the menu,
find in the page (Ctrl+F), printing (Ctrl+P) and the keyboard shortcuts window (Ctrl+?), none
of which keeps a person from quitting or takes keys the page uses.

Run from anywhere: python3 tests/e2e/test_conventions.py.
"""

import re
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (  # noqa: E402
    LEFT_RUNNING,
    STANDIN,
    DesktopTestCase,
    poll_until,
    write_state,
)

# The primary menu from its first item: Up wraps to Quit, then About, then the shortcuts,
# then Show Log; Down reaches "Open in Browser" after Reload, Home, Find and Print.
TO_ABOUT = ["Up", "Up"]
TO_SHOW_LOG = ["Up", "Up", "Up", "Up"]
TO_OPEN_IN_BROWSER = ["Down", "Down", "Down", "Down"]


class ConventionsTest(DesktopTestCase):
    def windows_named(self, pattern):
        desk = self.desk
        out = desk.x(desk.xdotool_bin, "search", "--onlyvisible", "--name", pattern, check=False)
        return [int(w) for w in out.split()] if out else []

    def wait_for_named(self, pattern):
        return poll_until(lambda: self.windows_named(pattern), f"a window named {pattern}",
                          on_timeout=self.desk.context)[0]

    def attach_to_work_page(self, requests):
        desk = self.desk
        standin = desk.start_standin(TARNIX_STANDIN_REQUEST_LOG=requests)
        port, token = standin.state["port"], standin.state["token"]
        write_state(desk.state_path, {**standin.state, "url": f"http://127.0.0.1:{port}/work?token={token}"})
        desk.start_app(MIRVANE_TARNIX=STANDIN)
        window = desk.wait_for_window()
        desk.wait_for_log(re.compile(rf"page loaded: http://127\.0\.0\.1:{port}/work\?token=REDACTED"))
        return window, standin

    def menu(self, window, *keys):
        """Open the primary menu with F10 and pick an item with the arrow keys."""
        desk = self.desk
        desk.keys(window, "F10")
        desk.x(desk.xdotool_bin, "key", "--delay", "150", *keys, "Return")

    def test_the_menu_opens_about_the_log_folder_and_the_page_in_the_browser(self):
        desk = self.desk
        window, standin = self.attach_to_work_page(desk.out / "requests.txt")
        self.menu(window, *TO_ABOUT)
        about = self.wait_for_named("^About$")
        desk.keys(about, "Escape")
        poll_until(lambda: not self.windows_named("^About$"), "the About window to close")

        self.menu(window, *TO_SHOW_LOG)
        poll_until(desk.opened, "the log's folder to be opened", on_timeout=desk.context)
        self.assertEqual(desk.opened(), [[str(desk.log_path.parent)]])

        self.menu(window, *TO_OPEN_IN_BROWSER)
        poll_until(lambda: len(desk.opened()) > 1, "the page to be opened in the browser", on_timeout=desk.context)
        self.assertEqual(desk.opened()[1], [standin.state["url"].replace("/?", "/work?")])

        self.assertEqual(self.quit_and_wait(), 0, desk.context())
        self.assertEqual(standin.stop(), 0)

    def test_find_takes_the_keys_it_needs_and_gives_them_back(self):
        # Typed into the find bar, "copy" never reaches the page's draft, so quitting then does
        # not ask; Escape closes the bar and the page's own Ctrl+S works again.
        desk = self.desk
        window, standin = self.attach_to_work_page(desk.out / "requests.txt")
        desk.keys(window, "ctrl+f")
        desk.x(desk.xdotool_bin, "type", "--delay", "80", "copy")
        desk.keys(window, "Return")
        # The bar slides in and out; a person does not press the next key sooner.
        time.sleep(1)
        desk.keys(window, "Escape")
        time.sleep(1)
        desk.keys(window, "ctrl+s")
        dialog = self.wait_for_named("^Save the download$")
        desk.keys(dialog, "Escape")
        desk.wait_for_log("a download was not saved: no place was chosen")
        desk.keys(window, "ctrl+q")
        self.assertEqual(desk.app.wait(), 0, desk.context())
        self.assertNotIn("the page asks before it is left", desk.messages(), "the find text went to the page")
        self.assertEqual(desk.messages()[-1], LEFT_RUNNING)
        self.assertEqual(standin.stop(), 0)

    def test_print_and_the_shortcuts_window_never_keep_anyone_from_quitting(self):
        desk = self.desk
        window, standin = self.attach_to_work_page(desk.out / "requests.txt")
        desk.keys(window, "ctrl+question")
        shortcuts = self.wait_for_named("^Keyboard Shortcuts$")
        desk.keys(shortcuts, "Escape")
        poll_until(lambda: not self.windows_named("^Keyboard Shortcuts$"), "the shortcuts window to close")

        desk.keys(window, "ctrl+p")
        self.wait_for_named("^Print$")
        # With the print dialog open, a signal still quits at once, and so does the close button.
        desk.close_window(window)
        self.assertEqual(desk.app.wait(), 0, desk.context())
        self.assertEqual(desk.messages()[-1], LEFT_RUNNING)
        self.assertEqual(standin.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
