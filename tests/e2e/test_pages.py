"""The real program under Xvfb on pages that do what web apps do: open a window and send it
somewhere after a round trip to the server, offer downloads, link to mail addresses; and the
window's context menu.

Run from anywhere: python3 tests/e2e/test_pages.py (or, from the repository root,
python3 -m unittest -v tests.e2e.test_pages).
"""

import signal
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (  # noqa: E402
    STANDIN,
    STATUS_PAGE,
    DesktopTestCase,
    page_requests,
    poll_until,
    server_page,
    write_state,
)

# The focus order of the stand-in's /pages: "Export" has the focus once the page has loaded,
# then the mail link, "Blank window", the notes.txt link, the documentation link.
TO_MAIL = ["Tab"]
TO_BLANK = ["Tab"] * 2

MAIL = "mailto:help@example.org?subject=Hello"
DOCS = "https://example.org/tarnix-docs"
HIDDEN_WINDOW_UNUSED = "closed a window that the page opened but never sent anywhere"
SAVE_DIALOG = "^Save the download$"
CANNOT_SHOW_BLANK = "the page went to about:blank, which the window cannot show"
REFUSED = "refused a download that a page started without a click: http://127.0.0.1"


class PagesTest(DesktopTestCase):
    def open_pages(self, query="", path="/pages"):
        """The program attached to a stand-in that shows /pages (or `path`); the window and the
        stand-in."""
        desk = self.desk
        self.requests = desk.out / "requests.txt"
        standin = desk.start_standin(TARNIX_STANDIN_REQUEST_LOG=self.requests)
        port, token = standin.state["port"], standin.state["token"]
        self.origin = f"http://127.0.0.1:{port}"
        write_state(desk.state_path, {**standin.state, "url": f"{self.origin}{path}?token={token}{query}"})
        # The user's Downloads folder, named the way the desktop names it.
        self.downloads = desk.home / "Fetched"
        self.downloads.mkdir()
        (desk.home / ".config" / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
        desk.start_app(MIRVANE_TARNIX=STANDIN)
        window = desk.wait_for_window()
        desk.wait_for_log(f"page loaded: {self.origin}{path}?token=REDACTED{query}")
        desk.wait_for_screen(desk.geometry(window), server_page, path.strip("/"))
        return window, standin

    def end(self, standin):
        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, self.desk.context())
        self.assertEqual(standin.stop(), 0)
        self.assert_no_token_in_log(standin.state["token"])

    def save_dialogs(self):
        # Only mapped ones: an X window cannot be given the focus before it is mapped.
        out = self.desk.x(self.desk.xdotool_bin, "search", "--onlyvisible", "--name", SAVE_DIALOG, check=False)
        return [int(w) for w in out.split()] if out else []

    def save_as_offered(self, name):
        """Accept the save dialog as it opens (its folder, its name); the file written."""
        desk = self.desk
        dialog = poll_until(self.save_dialogs, "the save dialog", on_timeout=desk.context)[0]
        desk.keys(dialog, "Return")
        saved = self.downloads / name
        poll_until(lambda: saved.is_file() and saved.stat().st_size > 0, f"{saved} to be saved",
                   on_timeout=lambda: f"\nfiles under home: {sorted(map(str, desk.home.rglob('*')))}{desk.context()}")
        return saved

    def link_spots(self, window):
        """Where the notes.txt and the documentation links are in the window, from what the
        page reported (WebKitGTK here opens no context menu from the keyboard)."""

        def reported():
            for line in page_requests(self.requests):
                if line.startswith("GET /api/report?spots="):
                    return line.split("=", 1)[1]
            return None

        notes, docs, viewport = (
            tuple(map(int, spot.split(","))) for spot in poll_until(reported, "the page to report its links").split(";")
        )
        _, _, width, height = self.desk.geometry(window)
        # The page fills the window's lower part, below anything the window puts above it.
        dx, dy = width - viewport[0], height - viewport[1]
        return (notes[0] + dx, notes[1] + dy), (docs[0] + dx, docs[1] + dy)

    def context_menu(self, window, spot, from_the_end):
        """Open the context menu at a spot of the window with the pointer, then pick an item
        with the keys, counting from the menu's end: the first item may or may not be selected
        as the menu opens (the pointer is on it), and Up reaches the same item either way."""
        desk = self.desk
        # No window manager gives the window the focus back after a dialog.
        desk.x(desk.xdotool_bin, "windowfocus", "--sync", str(window))
        desk.x(desk.xdotool_bin, "mousemove", "--window", str(window), str(spot[0]), str(spot[1]), "click", "3")
        desk.x(desk.xdotool_bin, "sleep", "1")
        desk.x(desk.xdotool_bin, "key", "--delay", "150", *["Up"] * from_the_end, "Return")

    def test_a_window_opened_by_a_click_and_sent_after_a_round_trip_downloads_with_the_referer(self):
        desk = self.desk
        window, standin = self.open_pages()

        desk.keys(window, "Return")  # "Export"
        saved = self.save_as_offered("report.csv")
        self.assertEqual(saved.read_bytes(), b"id,amount\n1,42\n")
        requests = page_requests(self.requests)
        self.assertEqual(requests[-2:-1], ["GET /files/ticket.json"], requests)
        self.assertTrue(requests[-1].startswith("GET /files/report.csv?ticket="), requests)
        self.assertEqual(desk.find_windows(), [window], "exactly one window titled Mirvane")
        self.assertEqual(desk.opened(), [])
        self.end(standin)

    def test_one_click_allows_one_download_however_often_the_page_repeats_it(self):
        # One Return on the link of /downloads?repeat=40: the page goes to the file 40 times, each
        # carrying the click's gesture.
        desk = self.desk
        window, standin = self.open_pages(query="&repeat=40", path="/downloads")

        desk.keys(window, "Return")
        dialog = poll_until(self.save_dialogs, "the save dialog", on_timeout=desk.context)[0]
        poll_until(lambda: "GET /api/report?repeated=40" in page_requests(self.requests), "the page's repeats",
                   on_timeout=desk.context)
        # The last repeats' answers may still be on their way: give them time to ask.
        for _ in range(20):
            self.assertEqual(self.save_dialogs(), [dialog], "one click, one save dialog")
            time.sleep(0.1)
        desk.wait_for_log(REFUSED)
        desk.keys(dialog, "Escape")
        desk.wait_for_log("a download was not saved: no place was chosen")
        self.assertEqual(self.save_dialogs(), [])

        # The next click is the person's again.
        desk.keys(window, "Return")
        dialog = poll_until(self.save_dialogs, "the save dialog", on_timeout=desk.context)[0]
        desk.keys(dialog, "Escape")
        self.assertEqual(list(self.downloads.iterdir()), [])
        self.end(standin)

    def test_a_page_that_leaves_for_about_blank_brings_back_the_status_page_with_retry(self):
        # /blank holds a blank frame, which is part of the page; its focused button sends the
        # whole window to about:blank, where F5 would only ever reload the blank page.
        desk = self.desk
        window, standin = self.open_pages(path="/blank")
        self.assertNotIn(CANNOT_SHOW_BLANK, desk.messages(), "a blank frame is part of a page")
        mark = len(desk.messages())

        desk.keys(window, "Return")
        desk.wait_for_log(CANNOT_SHOW_BLANK, start=mark)
        desk.wait_for_log(f"page loaded: {STATUS_PAGE}", start=mark)

        # F5 is Retry there: back to the server's page.
        mark = len(desk.messages())
        desk.keys(window, "F5")
        attached = desk.wait_for_log("attaching to a running tarnix serve", start=mark)
        desk.wait_for_log(f"page loaded: {self.origin}/blank?token=REDACTED", start=attached)
        self.end(standin)

    def test_a_page_that_floods_the_window_with_blocked_navigations_does_not_flood_the_log(self):
        # /flood goes to mail addresses, without a click, as fast as it can for 3 s.
        desk = self.desk
        began = time.monotonic()
        window, standin = self.open_pages(path="/flood")
        flooded = poll_until(
            lambda: [int(r.rsplit("=", 1)[1]) for r in page_requests(self.requests) if "?flooded=" in r],
            "the page's flood", on_timeout=desk.context)[0]
        self.end(standin)  # quitting writes a line, and the counts of what was left out before it
        seconds = time.monotonic() - began

        written = [m for m in desk.messages() if m.startswith("blocked a navigation to mailto")]
        counted = sum(int(m.rsplit("(", 1)[1].split()[0]) for m in written if m.endswith(" more like this)"))
        # One line a second, and a count before each line of another kind.
        self.assertLessEqual(len(written), 2 * (seconds + 2), written[-3:])
        self.assertGreater(counted, 10 * len(written), f"{flooded} navigations asked for")
        self.assertLess(desk.log_path.stat().st_size, 16 * 1024)

    def test_a_window_that_is_never_sent_anywhere_is_dropped_with_one_line(self):
        desk = self.desk
        window, standin = self.open_pages()
        mark = len(desk.messages())

        desk.keys(window, *TO_BLANK, "Return")
        desk.wait_for_log(HIDDEN_WINDOW_UNUSED, start=mark)
        # The page is still there and still answers a click.
        desk.keys(window, "shift+Tab", "Return")  # the mail link
        poll_until(desk.opened, "the mail link to reach the opener", on_timeout=desk.context)
        self.assertEqual(desk.messages()[mark:].count(HIDDEN_WINDOW_UNUSED), 1)
        self.assertEqual(desk.find_windows(), [window])
        self.end(standin)

    def test_a_mail_link_goes_to_the_mail_handler_only_from_a_click(self):
        desk = self.desk
        window, standin = self.open_pages(query="&automail=1")
        desk.wait_for_log("blocked a navigation to mailto")
        self.assertEqual(desk.opened(), [], "the page reached the mail handler by itself")

        desk.keys(window, *TO_MAIL, "Return")
        poll_until(desk.opened, "the mail link to reach the opener", on_timeout=desk.context)
        self.assertEqual(desk.opened(), [[MAIL]])
        self.assertEqual(desk.messages().count("blocked a navigation to mailto"), 1)
        self.end(standin)

    def test_the_context_menu_downloads_a_server_link_and_opens_a_web_link_in_the_browser(self):
        # A server link's menu: Open Link, Download Linked File, Save Link As, Copy Link Address.
        desk = self.desk
        window, standin = self.open_pages()

        notes, docs = self.link_spots(window)
        self.context_menu(window, notes, 3)  # "Download Linked File"
        saved = self.save_as_offered("notes.txt")
        self.assertEqual(saved.read_bytes(), b"notes kept from the context menu\n")

        # "Save Link As" asks too; dismissed, nothing more is written.
        self.context_menu(window, notes, 2)
        dialog = poll_until(self.save_dialogs, "the save dialog", on_timeout=desk.context)[0]
        desk.keys(dialog, "Escape")
        desk.wait_for_log("a download was not saved: no place was chosen")
        self.assertEqual(sorted(p.name for p in self.downloads.iterdir()), ["notes.txt"])
        self.assertFalse([m for m in desk.messages() if m.startswith("refused a download")], desk.messages())

        # A web link's menu: Open Link in Browser, Copy Link Address.
        self.context_menu(window, docs, 2)
        poll_until(desk.opened, "the link to reach the browser", on_timeout=desk.context)
        self.assertEqual(desk.opened(), [[DOCS]])
        self.assertEqual(desk.find_windows(), [window])
        self.end(standin)


if __name__ == "__main__":
    unittest.main(verbosity=2)
