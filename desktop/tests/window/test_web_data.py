"""The web view's own data (local storage with the demo flag) in the real window: it lives under
the program's data directory, so two data directories never share a flag, and a demo switch
flipped just before a quit survives the quit.
    python3 test_web_data.py PROGRAM      (run through ./isolated)"""

import os
import sys

from support import TrayMenu, WebDriver, quit_from_tray, wait_for

FLAG = "return window.localStorage.getItem('morvale-demo')"


def mounted(driver):
    return driver.execute("return !!document.querySelector('.demo-link')"
                          " && !document.querySelector('.loading-screen')")


def flip_then_quit(binary, data_dir):
    """Clicks the demo switch and quits from the tray at once; returns the flag the page set."""
    driver = WebDriver(binary, data_dir)
    try:
        wait_for("the page", lambda: mounted(driver), step=0.2)
        pid = driver.program_pid()
        menu = TrayMenu(pid)
        before = driver.execute(FLAG)
        driver.execute("document.querySelector('.demo-link').click()")
        flag = driver.execute(FLAG)
        assert flag != before and flag == "true", (before, flag)
        quit_from_tray(menu, pid)
        return flag
    finally:
        driver.close()


def flag_in(binary, data_dir):
    with WebDriver(binary, data_dir) as driver:
        wait_for("the page", lambda: mounted(driver), step=0.2)
        return driver.execute(FLAG), driver.execute(
            "return !!document.querySelector('.demo-banner')")


def main(binary):
    home = os.environ["HOME"]
    binary = os.path.abspath(binary)
    first, second = os.path.join(home, "first"), os.path.join(home, "second")

    assert flip_then_quit(binary, first) == "true"
    assert flag_in(binary, first) == ("true", True), "the flip was lost in the quit"
    assert os.path.isdir(os.path.join(first, "webkit")), os.listdir(first)

    # Another data directory starts from its own, empty web storage.
    assert flag_in(binary, second) == (None, False), "two data directories share the flag"
    # And the per-user folders hold none of WebKit's data.
    for base in (os.environ["XDG_DATA_HOME"], os.environ["XDG_CACHE_HOME"]):
        found = [os.path.join(d, f) for d, _, files in os.walk(base) for f in files
                 if "webkit" in os.path.join(d, f).lower()]
        assert not found, found
    print("web data: ok")


if __name__ == "__main__":
    main(sys.argv[1])
