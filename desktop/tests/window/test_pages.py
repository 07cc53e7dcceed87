"""Every page in the real window, as users see it: at the window's default 1360 x 900 and its
minimum 920 x 660, in Swedish and English, on the demo store, with the entry editor and the
client dialog open once per size. Keeps a screenshot of each under $MORVALE_ARTIFACTS/pages
(page-language-size.png) and runs the layout checks the browser tests run in Chromium (no
sideways scrolling, no text wider than its control) in WebKitGTK itself. One program start.
    python3 test_pages.py PROGRAM      (run through ./isolated)"""

import base64
import os
import subprocess
import sys

from support import WebDriver, open_page, page_settled, visible_windows, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKS = os.path.join(HERE, "..", "..", "..", "ui", "e2e", "support", "layout-checks.js")
SIZES = [(1360, 900, 224), (920, 660, 175)]  # and the sidebar's width there
LANGUAGES = ["sv", "en"]
PAGES = ["day", "insights", "clients", "settings"]


class Window:
    def __init__(self, driver):
        self.driver = driver
        self.checks = open(CHECKS).read()
        self.folder = os.path.join(os.environ.get("MORVALE_ARTIFACTS", os.path.join(
            os.environ["HOME"], "artifacts")), "pages")
        os.makedirs(self.folder, exist_ok=True)
        self.findings = []
        self.shots = []

    def js(self, script, *args):
        return self.driver.execute(script, *args)

    def settled(self):
        """The page shows a snapshot and nothing is on its way."""
        page_settled(self.driver)
        # Two animation frames: the page has painted what it now holds.
        self.driver.execute_async("const done = arguments[0];"
                                  "requestAnimationFrame(() => requestAnimationFrame(() => done()));")

    def look(self, name):
        """Keeps a screenshot and the findings of the layout checks under this name."""
        self.settled()
        path = os.path.join(self.folder, f"{name}.png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.driver.call("GET", "/screenshot")))
        self.shots.append(path)
        self.findings += [f"{name}: {finding}" for finding in self.js(f"return ({self.checks}\n)")]

    def resize(self, width, height):
        [window] = wait_for("the window", lambda: visible_windows(self.driver.program_pid()))
        subprocess.run(["xdotool", "windowsize", "--sync", str(window), str(width), str(height)],
                       check=True, timeout=10)
        wait_for(f"a {width} x {height} page", lambda: self.js(
            "return [innerWidth, innerHeight]") == [width, height])

    def language(self, code):
        self.js("const select = document.querySelector('.language-control select');"
                "select.value = arguments[0]; select.dispatchEvent(new Event('change'));", code)
        wait_for(f"the page in {code}", lambda: self.js(
            "return document.documentElement.lang") == code)

    def open_page(self, view):
        open_page(self.driver, view)

    def dialog(self, opener, name):
        """Opens a dialog with the first element matching `opener`, looks at it, closes it."""
        assert self.js("return !!document.querySelector(arguments[0])", opener), \
            f"nothing to open the dialog with: {opener}"
        self.js("document.querySelector(arguments[0]).click()", opener)
        wait_for("the dialog", lambda: self.js("return !!document.querySelector('dialog.modal[open]')"))
        self.look(name)
        self.js("document.querySelector('dialog.modal[open] .modal-header .icon-button').click()")
        wait_for("the dialog to close", lambda: self.js(
            "return !document.querySelector('dialog.modal[open]')"))


def main(binary):
    home = os.environ["HOME"]
    binary = os.path.abspath(binary)
    with WebDriver(binary, os.path.join(home, "store")) as driver:
        window = Window(driver)
        window.settled()
        window.js("document.querySelector('.demo-link').click()")
        wait_for("demo mode", lambda: window.js("return !!document.querySelector('.demo-banner')"))
        for width, height, sidebar in SIZES:
            window.resize(width, height)
            size = f"{width}x{height}"
            for language in LANGUAGES:
                window.language(language)
                for view in PAGES:
                    window.open_page(view)
                    window.look(f"{view}-{language}-{size}")
                    width_now = window.js(
                        "return document.querySelector('.sidebar').getBoundingClientRect().width")
                    assert width_now == sidebar, (size, width_now)
            window.open_page("day")
            window.dialog(".timeline-row", f"day-editor-{language}-{size}")
            window.open_page("clients")
            window.dialog(".card-actions .icon-button", f"clients-dialog-{language}-{size}")
        assert not window.findings, "\n".join(window.findings)
        print(f"pages: ok, {len(window.shots)} screenshots in {window.folder}")


if __name__ == "__main__":
    main(sys.argv[1])
