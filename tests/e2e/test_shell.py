"""The real program under Xvfb: one instance, its icon, and pages that ask for new windows.

Run from anywhere: python3 tests/e2e/test_shell.py (or, from the repository root,
python3 -m unittest -v tests.e2e.test_shell).
"""

import re
import signal
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (  # noqa: E402
    ICON_32,
    LEFT_RUNNING,
    NOT_INSTALLED,
    PAGE_BACKGROUND,
    SERVER_BACKGROUND,
    STANDIN,
    START_LINE,
    STATUS_PAGE,
    STOPPED,
    Desktop,
    DesktopTestCase,
    is_running,
    page_requests,
    png_argb,
    poll_until,
    read_state,
    server_loaded,
    server_page,
    write_state,
)

# Where the stand-in's page sends its new-window requests.
NEW_WINDOW = "https://example.org/new-window"  # the target=_blank link
POPUP = "https://example.org/popup"  # window.open() from the button's click
UNASKED = "https://example.org/unasked"  # window.open() on load, with ?autopopup=1
FRAMED = "https://example.org/framed"  # the frame of /frames
EARLY_EXIT_1 = "tarnix serve exited early: exit status: 1"
WHITE = (0xFF, 0xFF, 0xFF)
FRAME_BLOCKED = "blocked a page from opening https://example.org in the browser while it loads"

# The stand-in page's focus order: the documentation link has the focus once the page has
# loaded, then come "New window" (target=_blank), other port, mailto, About, the popup button.
TABS_TO_BLANK = ["Tab"]
TABS_BLANK_TO_POPUP = ["Tab"] * 4
TABS_TO_POPUP = TABS_TO_BLANK + TABS_BLANK_TO_POPUP

ABOUT_LOADED = re.compile(r"page loaded: http://127\.0\.0\.1:\d+/about")


class ShellTest(DesktopTestCase):
    def test_a_second_launch_presents_the_first_window_and_ends(self):
        desk = self.desk
        # Without a session bus every launch would be an instance of its own.
        bus = desk.start_session_bus()
        first = desk.start_app(DBUS_SESSION_BUS_ADDRESS=bus)
        window = desk.wait_for_window()
        desk.wait_for_log(f"page loaded: {STATUS_PAGE}")
        # Move the keyboard focus away, so that presenting the window again can be seen: with
        # no window manager, a presented window takes the focus itself.
        root = desk.focus_root()
        self.assertEqual(desk.focused_window(), root)

        second = desk.launch_again(DBUS_SESSION_BUS_ADDRESS=bus)
        self.assertEqual(second.wait(), 0, f"the second launch:\n{second.stderr()}{desk.context()}")
        poll_until(
            lambda: desk.focused_window() == window or len(desk.find_windows()) > 1,
            "the first instance to present its window again",
            on_timeout=desk.context,
        )
        self.assertEqual(desk.find_windows(), [window], "exactly one window titled Mirvane")
        self.assertEqual(desk.focused_window(), window)
        self.assertTrue(first.running(), "the first instance ended")
        messages = desk.messages()
        self.assertEqual(messages.count(START_LINE), 2, desk.context())
        # Only the first instance looked for the tool and showed the install command.
        self.assertEqual(messages.count("tarnix: None"), 1, desk.context())
        self.assertEqual(messages.count(NOT_INSTALLED), 1, desk.context())

        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())
        self.assertEqual(desk.messages()[-1], LEFT_RUNNING)

    def test_a_launch_while_the_first_stops_its_server_starts_afresh(self):
        # The first instance blocks while it stops a server slow to stop (one that ignores
        # SIGINT is killed after the grace): a launch then must not be handed to it and fail.
        desk = self.desk
        bus = desk.start_session_bus()
        interrupted = desk.out / "interrupted"
        # The stand-in ignoring SIGINT, behind a shell that says when the interrupt came.
        tool = desk.root / "tool" / "tarnix"
        tool.parent.mkdir()
        tool.write_text(
            "#!/bin/sh\n"
            f"trap 'echo >> {interrupted}' INT\n"
            f"'{STANDIN}' \"$@\" &\n"
            'while kill -0 "$!" 2>/dev/null; do wait "$!"; done\n'
        )
        tool.chmod(0o755)
        first = desk.start_app(DBUS_SESSION_BUS_ADDRESS=bus, MIRVANE_TARNIX=tool, TARNIX_STANDIN_IGNORE_SIGINT=1)
        desk.wait_for_log(server_loaded())
        server = desk.server_pid()
        first.send_signal(signal.SIGTERM)
        poll_until(interrupted.exists, "the first instance to interrupt its server", on_timeout=desk.context)
        self.assertTrue(first.running(), "the first instance stops its server for 5 seconds")

        second = desk.launch_again(DBUS_SESSION_BUS_ADDRESS=bus)
        self.assertEqual(first.wait(), 0, desk.context())
        self.assertFalse(is_running(server))
        self.assertTrue(second.running(), f"the second launch ended:\n{second.stderr()}{desk.context()}")
        desk.app = second
        desk.wait_for_window()
        self.assertEqual(desk.messages().count(START_LINE), 2, desk.context())
        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())

    def test_the_window_carries_the_compiled_in_icon(self):
        desk = self.desk
        desk.start_app()
        window = desk.wait_for_window()
        icons = poll_until(lambda: desk.window_icons(window), "_NET_WM_ICON on the window", on_timeout=desk.context)
        self.assertIn((32, 32), icons, f"sizes given: {sorted(icons)}")

        # The 32 x 32 entry is our own picture, not a theme's stand-in: every pixel has the
        # same opacity, and the opaque ones the same colour. (Half-transparent pixels may
        # shift a little in the round trip through premultiplied alpha.)
        expected = png_argb(ICON_32, desk.convert_bin)
        given = icons[(32, 32)]
        self.assertEqual(len(expected), len(given))
        self.assertEqual([p >> 24 for p in given], [p >> 24 for p in expected], "the icon's opacity differs")
        opaque = [i for i, p in enumerate(expected) if p >> 24 == 0xFF]
        self.assertGreater(len(opaque), 500, "a picture with hardly an opaque pixel proves little")
        self.assertEqual([given[i] for i in opaque], [expected[i] for i in opaque], "the icon's colours differ")

        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())

    def test_new_windows_asked_for_by_a_click_go_to_the_browser_and_the_window_stays(self):
        desk = self.desk
        requests = desk.out / "requests.txt"
        desk.start_app(MIRVANE_TARNIX=STANDIN, TARNIX_STANDIN_REQUEST_LOG=requests)
        window = desk.wait_for_window()
        desk.wait_for_log(server_loaded())
        token = read_state(desk.state_path)["token"]
        region = desk.geometry(window)
        desk.wait_for_screen(region, server_page, "server-page")
        mark = len(desk.messages())

        desk.keys(window, *TABS_TO_BLANK, "Return")
        poll_until(desk.opened, "the fake xdg-open to be called", on_timeout=desk.context)
        self.assertEqual(desk.opened(), [[NEW_WINDOW]])
        self.assertEqual(desk.find_windows(), [window], "exactly one window titled Mirvane")

        desk.keys(window, *TABS_BLANK_TO_POPUP, "Return")
        poll_until(lambda: len(desk.opened()) > 1, "the popup to reach xdg-open", on_timeout=desk.context)
        self.assertEqual(desk.opened(), [[NEW_WINDOW], [POPUP]])
        self.assertEqual(desk.find_windows(), [window], "exactly one window titled Mirvane")

        # Still the same page, with the focus still on the button: one back to the page's
        # own About link, which loads in the window. Nothing loaded in between.
        desk.keys(window, "shift+Tab", "Return")
        about = desk.wait_for_log(ABOUT_LOADED, start=mark)
        self.assertEqual(desk.messages()[mark:about], [], "the new-window requests changed the window")
        self.assertEqual(page_requests(requests), [f"GET /?token={token}", "GET /about"])
        self.assertEqual(desk.opened(), [[NEW_WINDOW], [POPUP]])
        self.assertEqual(desk.find_windows(), [window])

        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())
        self.assertEqual(desk.messages()[-1], STOPPED)
        self.assert_no_token_in_log(token)

    def test_a_popup_the_page_opens_by_itself_goes_nowhere(self):
        desk = self.desk
        requests = desk.out / "requests.txt"
        standin = desk.start_standin(TARNIX_STANDIN_REQUEST_LOG=requests)
        token = standin.state["token"]
        # Send the program to the page that calls window.open() on load, with no click.
        write_state(desk.state_path, {**standin.state, "url": standin.state["url"] + "&autopopup=1"})

        desk.start_app(MIRVANE_TARNIX=STANDIN)
        window = desk.wait_for_window()
        desk.wait_for_log(server_loaded(standin.state["port"], query="&autopopup=1"))
        self.assertEqual(page_requests(requests), [f"GET /?token={token}&autopopup=1"])
        desk.wait_for_screen(desk.geometry(window), server_page, "server-page")

        # A click on the same page still reaches the browser. By then the popup asked for
        # on load would have got there long before.
        desk.keys(window, *TABS_TO_POPUP, "Return")
        poll_until(desk.opened, "the fake xdg-open to be called", on_timeout=desk.context)
        self.assertEqual(desk.opened(), [[POPUP]], f"{UNASKED} is only asked for by the page")
        self.assertEqual(desk.find_windows(), [window], "exactly one window titled Mirvane")
        self.assertEqual(page_requests(requests), [f"GET /?token={token}&autopopup=1"])

        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())
        self.assertEqual(desk.messages()[-1], LEFT_RUNNING)
        self.assertTrue(standin.running(), "the attached server was stopped")
        self.assertEqual(standin.stop(), 0)
        self.assert_no_token_in_log(token)

    def test_a_page_cannot_open_the_browser_from_a_frame_or_over_and_over(self):
        # /frames holds a frame from another site; once loaded it sends the window to another
        # site 60 times, 50 ms apart, then to its About page. No click anywhere.
        desk = self.desk
        standin = desk.start_standin()
        port, token = standin.state["port"], standin.state["token"]
        write_state(desk.state_path, {**standin.state, "url": f"http://127.0.0.1:{port}/frames?token={token}"})
        desk.start_app(MIRVANE_TARNIX=STANDIN)
        desk.wait_for_window()
        desk.wait_for_log(f"page loaded: http://127.0.0.1:{port}/frames?token=REDACTED")
        desk.wait_for_log(ABOUT_LOADED)

        opened = [call[0] for call in desk.opened()]
        self.assertNotIn(FRAMED, opened, "a frame opened the browser")
        # Three seconds of asking: about one opening a second, never the sixty asked for.
        self.assertTrue(1 <= len(opened) <= 5, opened)
        self.assertTrue(all(url.startswith("https://example.org/again-") for url in opened), opened)
        messages = desk.messages()
        self.assertEqual(messages.count(FRAME_BLOCKED), 1, "logged once per page load")
        # Repeats of one line are counted rather than written, by the time another line is written.
        dropped = 0
        for m in messages:
            if m.startswith("did not open https://example.org in the browser"):
                counted = re.fullmatch(r".* \((\d+) more like this\)", m)
                dropped += int(counted[1]) if counted else 1
        self.assertEqual(dropped + len(opened), 60, "every request that was not opened is logged or counted")

        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())
        self.assertEqual(standin.stop(), 0)
        self.assert_no_token_in_log(token)

    def test_a_server_page_takes_over_the_status_pages_process_but_not_its_files(self):
        # The status page first (no tool: the install command), then Retry attaches to a server
        # whose page reaches for the status page's files by a fetch, an image and a frame.
        desk = self.desk
        requests = desk.out / "requests.txt"
        desk.start_app()
        window = desk.wait_for_window()
        desk.wait_for_log(NOT_INSTALLED)
        desk.wait_for_log(f"page loaded: {STATUS_PAGE}")
        status_processes = desk.web_processes()
        self.assertEqual(len(status_processes), 1, status_processes)

        standin = desk.start_standin(TARNIX_STANDIN_REQUEST_LOG=requests)
        port, token = standin.state["port"], standin.state["token"]
        write_state(desk.state_path, {**standin.state, "url": f"http://127.0.0.1:{port}/isolation?token={token}"})
        desk.keys(window, "F5")
        desk.wait_for_log(f"page loaded: http://127.0.0.1:{port}/isolation?token=REDACTED")

        def reports():
            found = dict(r.split("?", 1)[1].split("=") for r in page_requests(requests) if "/api/report?" in r)
            return found if len(found) == 2 else None

        self.assertEqual(poll_until(reports, "the page's reports", on_timeout=desk.context),
                         {"fetch": "refused", "image": "refused"})
        # A frame that loads is a white box until the status page in it paints its background;
        # a refused one stays empty.
        settled = lambda shot: shot.share(SERVER_BACKGROUND) > 0.3 and shot.share(WHITE) < 0.1  # noqa: E731
        shot = desk.wait_for_screen(desk.geometry(window), settled, "the isolation page")
        self.assertEqual(shot.count(PAGE_BACKGROUND), 0, "the frame shows the status page")
        # No second web process (nor a spare one kept warm) for the server's page.
        self.assertEqual(desk.web_processes(), status_processes)

        self.assertEqual(self.quit_and_wait(), 0, desk.context())
        self.assertEqual(standin.stop(), 0)

    def test_ctrl_q_and_ctrl_w_quit_like_closing_the_window(self):
        for index, key in enumerate(("ctrl+q", "ctrl+w")):
            with self.subTest(key=key):
                desk = self.desk if index == 0 else Desktop(self)
                desk.start_app(MIRVANE_TARNIX=STANDIN)
                window = desk.wait_for_window()
                desk.wait_for_log(server_loaded())
                pid = desk.server_pid()
                desk.keys(window, key)
                self.assertEqual(desk.app.wait(), 0, desk.context())
                self.assertEqual(desk.messages()[-1], STOPPED, "the started server is stopped")
                self.assertFalse(is_running(pid))

    def test_reload_keys_reload_the_page_or_press_retry(self):
        # On the server's page F5 and Ctrl+R load it again.
        desk = self.desk
        requests = desk.out / "requests.txt"
        standin = desk.start_standin(TARNIX_STANDIN_REQUEST_LOG=requests)
        token = standin.state["token"]
        desk.start_app(MIRVANE_TARNIX=STANDIN)
        window = desk.wait_for_window()
        desk.wait_for_log(server_loaded(standin.state["port"]))
        for count, key in ((2, "F5"), (3, "ctrl+r")):
            desk.keys(window, key)
            poll_until(lambda: len([m for m in desk.messages() if server_loaded().fullmatch(m)]) == count,
                       f"the page to load again after {key}", on_timeout=desk.context)
        self.assertEqual(page_requests(requests), [f"GET /?token={token}"] * 3)
        self.assertEqual(self.quit_and_wait(), 0, desk.context())
        self.assertEqual(standin.stop(), 0)

        # On the status page with Retry shown, they press Retry: a new attempt each time.
        desk = Desktop(self)
        desk.start_app(MIRVANE_TARNIX=STANDIN, TARNIX_STANDIN_EXIT=1)
        window = desk.wait_for_window()
        desk.wait_for_log(EARLY_EXIT_1)
        desk.wait_for_log(f"page loaded: {STATUS_PAGE}")
        for count, key in ((2, "F5"), (3, "ctrl+r")):
            mark = len(desk.messages())
            desk.keys(window, key)
            desk.wait_for_log(EARLY_EXIT_1, start=mark)
            self.assertEqual(desk.messages().count(EARLY_EXIT_1), count)
        self.assertEqual(self.quit_and_wait_for(desk), 0, desk.context())

    def test_zoom_keys_zoom_the_page(self):
        desk = self.desk
        requests = desk.out / "requests.txt"
        standin = desk.start_standin(TARNIX_STANDIN_REQUEST_LOG=requests)
        port, token = standin.state["port"], standin.state["token"]
        write_state(desk.state_path, {**standin.state, "url": f"http://127.0.0.1:{port}/viewport?token={token}"})
        desk.start_app(MIRVANE_TARNIX=STANDIN)
        window = desk.wait_for_window()
        desk.wait_for_log(f"page loaded: http://127.0.0.1:{port}/viewport?token=REDACTED")

        def widths():
            return [int(r.rsplit("=", 1)[1]) for r in page_requests(requests) if "/api/viewport" in r]

        seen = []
        for key in ("ctrl+plus", "ctrl+0", "ctrl+minus", "ctrl+0"):
            desk.keys(window, key)
            poll_until(lambda: len(widths()) > len(seen), f"the page to see {key}", on_timeout=desk.context)
            seen = widths()
        full = seen[1]
        self.assertLess(seen[0], full, "zoomed in, the page is narrower in CSS pixels")
        self.assertGreater(seen[2], full, "zoomed out, wider")
        self.assertEqual(seen[3], full, "Ctrl+0 restores it")
        self.assertEqual(self.quit_and_wait(), 0, desk.context())
        self.assertEqual(standin.stop(), 0)

    def quit_and_wait_for(self, desk):
        desk.app.send_signal(signal.SIGTERM)
        return desk.app.wait()

    def files_named(self, name):
        return [p for p in self.desk.root.rglob(name) if p.is_file()]

    def test_a_download_is_written_only_where_the_user_chooses(self):
        # /downloads offers evil.sh as an attachment; its link has the focus.
        desk = self.desk
        standin = desk.start_standin()
        port, token = standin.state["port"], standin.state["token"]
        origin = f"http://127.0.0.1:{port}"

        # Started by the page itself, with no click: refused, nothing asked, nothing written.
        write_state(desk.state_path, {**standin.state, "url": f"{origin}/downloads?token={token}&auto=1"})
        desk.start_app(MIRVANE_TARNIX=STANDIN)
        window = desk.wait_for_window()
        desk.wait_for_log("refused a download that a page started without a click: http://127.0.0.1")
        self.assertEqual(self.save_dialogs(), [])

        # Asked for with a click (Return on the link), then the dialog is dismissed.
        desk.keys(window, "Return")
        dialog = poll_until(self.save_dialogs, "the save dialog", on_timeout=desk.context)[0]
        desk.keys(dialog, "Escape")
        desk.wait_for_log("a download was not saved: no place was chosen")
        self.assertEqual(self.files_named("evil.sh"), [], "written without a place chosen")

        # Asked for again, and saved where the user types.
        chosen = desk.out / "chosen" / "kept.sh"
        chosen.parent.mkdir()
        desk.keys(window, "Return")
        dialog = poll_until(self.save_dialogs, "the save dialog", on_timeout=desk.context)[0]
        desk.keys(dialog, "ctrl+a")
        desk.x(desk.xdotool_bin, "type", "--delay", "20", str(chosen))
        desk.keys(dialog, "Return")
        poll_until(lambda: chosen.is_file() and chosen.stat().st_size > 0, "the saved file", on_timeout=desk.context)
        self.assertIn(b"only be written where the user chose", chosen.read_bytes())
        self.assertEqual(self.files_named("evil.sh"), [], "a copy went elsewhere too")

        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())
        self.assertEqual(standin.stop(), 0)
        self.assert_no_token_in_log(token)

    def save_dialogs(self):
        # Only mapped ones: an X window cannot be given the focus before it is mapped.
        out = self.desk.x(self.desk.xdotool_bin, "search", "--onlyvisible", "--name", "^Save the download$",
                          check=False)
        return [int(w) for w in out.split()] if out else []


if __name__ == "__main__":
    unittest.main(verbosity=2)
