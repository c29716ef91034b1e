"""The Debian package, checked with the real tools, and the program unpacked from it.

The package is built first (ctest's fixture package.build runs cpack, as ./dev package does).
Here it is unpacked with dpkg -x into a scratch root, never installed: its files, its control
fields, lintian, desktop-file-validate and appstreamcli on the installed desktop entry and
metainfo, man on the manual page; then the unpacked program runs under Xvfb with
XDG_DATA_DIRS pointing into the scratch root.

Run from anywhere: python3 tests/e2e/test_package.py (after ./dev package).

Environment:
  MIRVANE_PACKAGE_DIR  the folder that holds the .deb (default: build/)
  MIRVANE_VERSION      the version the package must carry (default: project() in CMakeLists.txt)
"""

import configparser
import gzip
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (  # noqa: E402
    DEADLINE,
    NOT_INSTALLED,
    REPO_ROOT,
    STATUS_PAGE,
    Desktop,
    DesktopTestCase,
    host_tool,
    png_argb,
    poll_until,
)

APP_ID = "com.brinvoss.mirvane"
PACKAGE = "mirvane-desktop"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
# Sizes that only the installed icon theme has: the icons compiled into the program are
# 32, 64, 128, 256 and 512 (src/main/icons.gresource.xml).
ONLY_INSTALLED = ((16, 16), (24, 24))


def project_version():
    text = (REPO_ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(mirvane-desktop VERSION ([0-9.]+)", text)[1]


VERSION = os.environ.get("MIRVANE_VERSION") or project_version()
PACKAGE_DIR = Path(os.environ.get("MIRVANE_PACKAGE_DIR") or REPO_ROOT / "build")

EXPECTED_FILES = {
    "usr/bin/mirvane-desktop",
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/metainfo/{APP_ID}.metainfo.xml",
    *(f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES),
    f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    "usr/share/man/man1/mirvane-desktop.1.gz",
    "usr/share/doc/mirvane-desktop/copyright",
    "usr/share/doc/mirvane-desktop/changelog.gz",
}

# What the program reads, from the README and the design notes: each must be in the man page.
ENVIRONMENT = ("HOME", "PATH", "MIRVANE_TARNIX", "UV_TOOL_BIN_DIR", "UV_TOOL_DIR", "XDG_BIN_HOME",
               "XDG_DATA_HOME", "XDG_STATE_HOME")
FILES = ("~/.config/mirvane/serve.json", "mirvane/desktop.log")


def run(*args, check=True, **kwargs):
    """Run a tool; its CompletedProcess with text output."""
    result = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=DEADLINE * 3, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} exited {result.returncode}:\n"
                             f"{result.stdout}{result.stderr}")
    return result


def architecture():
    return run(host_tool("dpkg"), "--print-architecture").stdout.strip()


def deb_path():
    return PACKAGE_DIR / f"{PACKAGE}_{VERSION}_{architecture()}.deb"


_unpacked = None


def unpacked():
    """The package unpacked with dpkg -x into a scratch root (once per run); removed at exit."""
    global _unpacked
    if _unpacked is None:
        deb = deb_path()
        if not deb.is_file():
            raise RuntimeError(f"no package at {deb}: run ./dev package (or ctest's package.build) first")
        root = Path(tempfile.mkdtemp(prefix="mirvane-deb-"))
        unittest.addModuleCleanup(shutil.rmtree, root, ignore_errors=True)
        run(host_tool("dpkg"), "-x", str(deb), str(root))
        _unpacked = root
    return _unpacked


def png_size(path):
    """Width and height from a PNG's IHDR chunk."""
    data = Path(path).read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", data[16:24])


def desktop_entry(root):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(root / f"usr/share/applications/{APP_ID}.desktop", encoding="utf-8")
    return parser["Desktop Entry"]


class PackageTest(unittest.TestCase):
    def test_the_package_holds_every_file_and_nothing_else(self):
        root = unpacked()
        files = {str(p.relative_to(root)) for p in root.rglob("*") if p.is_file() or p.is_symlink()}
        self.assertEqual(files, EXPECTED_FILES)
        self.assertTrue(os.access(root / "usr/bin/mirvane-desktop", os.X_OK))
        for n in ICON_SIZES:
            installed = root / f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"
            self.assertEqual(png_size(installed), (n, n), installed)
        svg = root / f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"
        self.assertEqual(svg.read_bytes(), (REPO_ROOT / "art" / "icon.svg").read_bytes())

    def test_the_control_fields_name_the_version_and_the_dependencies(self):
        fields = run(host_tool("dpkg-deb"), "--field", str(deb_path())).stdout
        control = dict(re.findall(r"^(\S+): (.*)$", fields, re.MULTILINE))
        self.assertEqual(control["Package"], PACKAGE)
        self.assertEqual(control["Version"], VERSION)
        self.assertEqual(control["Architecture"], architecture())
        depends = {re.match(r"[^ (]+", d.strip())[0] for d in control["Depends"].split(",")}
        # xdg-utils by hand (xdg-open opens links); the rest found by dpkg-shlibdeps.
        self.assertLessEqual({"xdg-utils", "libwebkitgtk-6.0-4", "libgtk-4-1", "libc6"}, depends, fields)

    def test_lintian_reports_no_error_and_no_warning(self):
        lintian = host_tool("lintian")
        result = run(lintian, "--fail-on", "error,warning", "--display-info", str(deb_path()), check=False)
        self.assertEqual(result.returncode, 0, f"lintian:\n{result.stdout}{result.stderr}")

    def test_the_desktop_entry_is_valid_and_launches_the_installed_program(self):
        root = unpacked()
        path = root / f"usr/share/applications/{APP_ID}.desktop"
        result = run(host_tool("desktop-file-validate"), str(path), check=False)
        # desktop-file-validate exits 0 with hints; none are wanted either.
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        entry = desktop_entry(root)
        self.assertEqual(entry["Name"], "Mirvane")
        self.assertEqual(entry["Exec"], "mirvane-desktop")
        self.assertTrue((root / "usr/bin" / entry["Exec"]).is_file())
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["StartupNotify"], "true")
        self.assertTrue(entry["Comment"])
        self.assertTrue(entry["Categories"])

    def test_the_metainfo_is_valid_and_names_this_release(self):
        root = unpacked()
        path = root / f"usr/share/metainfo/{APP_ID}.metainfo.xml"
        # --strict: warnings and infos fail too; --no-net: the screenshot address is not fetched.
        result = run(host_tool("appstreamcli"), "validate", "--no-net", "--strict", "--pedantic", str(path),
                     check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        component = ElementTree.parse(path).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable"), f"{APP_ID}.desktop")
        self.assertEqual([r.get("version") for r in component.iter("release")], [VERSION])
        self.assertIsNotNone(component.find("screenshots/screenshot/image"))
        self.assertIsNotNone(component.find("content_rating"))

    def test_the_man_page_renders_without_warnings_and_covers_the_interface(self):
        page = unpacked() / "usr/share/man/man1/mirvane-desktop.1.gz"
        env = {**os.environ, "LC_ALL": "C.UTF-8", "MANWIDTH": "80", "MANROFFSEQ": "", "MAN_KEEP_FORMATTING": ""}
        result = run(host_tool("man"), "--warnings", "-E", "UTF-8", "-l", str(page), env=env)
        self.assertEqual(result.stderr, "", "man found problems in the page")
        text = re.sub(r".\x08", "", result.stdout)  # no overstrike
        text = re.sub(r"-\n\s*|\u2010\n\s*", "", text)  # no hyphenated line breaks
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS"):
            self.assertRegex(text, rf"(?m)^{heading}$")
        for needed in (*ENVIRONMENT, *FILES, "--version", f"Mirvane {VERSION}", "101"):
            self.assertIn(needed, text)
        self.assertIn(f"mirvane-desktop {VERSION}", gzip.decompress(page.read_bytes()).decode().replace("\\-", "-"))

    def test_the_changelog_names_this_version(self):
        changelog = gzip.decompress((unpacked() / "usr/share/doc/mirvane-desktop/changelog.gz").read_bytes())
        self.assertTrue(changelog.decode().startswith(f"mirvane-desktop ({VERSION}) "))

    def test_the_unpacked_program_prints_its_version(self):
        result = run(str(unpacked() / "usr/bin/mirvane-desktop"), "--version", env={"PATH": "/usr/bin:/bin"})
        self.assertEqual(result.stdout, f"Mirvane {VERSION}\n")


class UnpackedProgramTest(DesktopTestCase):
    """The program from the package under Xvfb, with XDG_DATA_DIRS pointing into the scratch
    root only (so that nothing installed on this machine can be what GTK finds)."""

    def setUp(self):
        self.root = unpacked()
        self.desk = Desktop(self, binary=self.root / "usr/bin/mirvane-desktop")

    def start(self, data_dirs):
        desk = self.desk
        desk.start_app(XDG_DATA_DIRS=data_dirs)
        window = desk.wait_for_window()
        desk.wait_for_log(NOT_INSTALLED)
        desk.wait_for_log(f"page loaded: {STATUS_PAGE}")
        icons = poll_until(lambda: desk.window_icons(window), "_NET_WM_ICON on the window", on_timeout=desk.context)
        return window, icons

    def test_the_window_opens_and_gtk_finds_the_installed_icon_by_name(self):
        desk = self.desk
        window, icons = self.start(self.root / "usr/share")

        # The window reports the class that the desktop entry names, so that the desktop
        # matches the window to the entry (and to its icon) on X11.
        wm_class = desk.x(host_tool("xprop"), "-id", str(window), "WM_CLASS").decode()
        self.assertEqual(re.findall(r'"([^"]*)"', wm_class)[1], desktop_entry(self.root)["StartupWMClass"],
                         wm_class)

        # The program asks GTK for the icon by name (gtk_window_set_default_icon_name) and
        # also carries its icons compiled in, so a window icon alone proves nothing. GTK
        # sets _NET_WM_ICON from every size the icon theme has under that name; 16 and 24
        # pixels exist only in the installed hicolor theme. So a 16 x 16 entry that is the
        # installed picture shows that GTK found the installed icon, by name, through
        # XDG_DATA_DIRS. test_without_the_installed_icons_there_is_no_16_pixel_icon is the
        # control: the same program without the installed theme has no such entry.
        for size in ONLY_INSTALLED:
            self.assertIn(size, sorted(icons), "sizes given")
        installed = self.root / f"usr/share/icons/hicolor/16x16/apps/{APP_ID}.png"
        expected = png_argb(installed, desk.convert_bin)
        given = icons[(16, 16)]
        # Same opacity everywhere and the same colour where opaque (half-transparent pixels
        # may shift a little in the round trip through premultiplied alpha).
        self.assertEqual([p >> 24 for p in given], [p >> 24 for p in expected], "the icon's opacity differs")
        opaque = [i for i, p in enumerate(expected) if p >> 24 == 0xFF]
        self.assertGreater(len(opaque), 50, "a picture with hardly an opaque pixel proves little")
        self.assertEqual([given[i] for i in opaque], [expected[i] for i in opaque], "the icon's colours differ")

        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, desk.context())

    def test_without_the_installed_icons_there_is_no_16_pixel_icon(self):
        empty = self.desk.root / "empty-share"
        empty.mkdir()
        _, icons = self.start(empty)
        for size in ONLY_INSTALLED:
            self.assertNotIn(size, sorted(icons), "sizes given")
        self.assertIn((32, 32), sorted(icons), "the compiled-in icon is missing")
        self.assertEqual(self.quit_and_wait(signal.SIGTERM), 0, self.desk.context())


if __name__ == "__main__":
    unittest.main(verbosity=2)
