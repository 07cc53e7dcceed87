"""The start-up order in the real window: the stores open on a thread of their own while WebKit
starts and the page loads, so the page may ask before they are open. Another program holding
the live store's file locked keeps them opening: a request made meanwhile waits and is
answered from the opened store once the lock goes, and a lock held past the store's busy
time-out still ends start-up with the store's English message after the window is up.
    python3 test_startup.py PROGRAM      (run through ./isolated)"""

import os
import sqlite3
import sys

from support import Program, WebDriver, visible_windows, wait_for

STORAGE_EN = "Could not save locally. Check free disk space and file permissions."


def locked_store(data_dir):
    """The live store's file, held with an exclusive lock (no other connection can read it)."""
    os.makedirs(data_dir, exist_ok=True)
    connection = sqlite3.connect(os.path.join(data_dir, "orvik.sqlite3"), isolation_level=None)
    connection.execute("BEGIN EXCLUSIVE")
    return connection


def page_settled(driver):
    return driver.execute("return !!document.querySelector('.demo-link')"
                          " && !document.querySelector('.loading-screen')")


def request_waits_for_the_stores(binary, data_dir):
    lock = locked_store(data_dir)
    with WebDriver(binary, data_dir) as driver:
        # When the script returns, the request has left the page, and the answer to the next
        # call reaches the driver through the shell after it: the shell holds the request
        # before the lock goes.
        driver.execute(
            "window.__reply = null;"
            "window.__MORVALE__.invoke('request', {action: 'snapshot', payload: {}, demo: false})"
            ".then((v) => window.__reply = ['ok', v], (e) => window.__reply = ['error', e]);")
        unanswered = driver.execute("return window.__reply")
        lock.rollback()
        lock.close()
        assert unanswered is None, f"answered while the store was locked: {unanswered}"
        status, snapshot = wait_for("the answer", lambda: driver.execute("return window.__reply"))
        assert status == "ok", snapshot
        assert snapshot["dataDirectory"] == data_dir, snapshot["dataDirectory"]
        assert snapshot["entries"] == [], snapshot["entries"]

        # The page's own first load waited the same way and shows the day, not a failure.
        wait_for("the page", lambda: page_settled(driver), step=0.2)
        assert driver.execute("return document.querySelectorAll('.toast-error').length") == 0


def lock_past_the_busy_time_out_ends_start_up(binary, data_dir):
    lock = locked_store(data_dir)
    try:
        with Program(binary, data_dir) as program:
            wait_for("the window", lambda: visible_windows(program.pid))
            status = program.wait(timeout=30)
            assert status != 0, "start-up went on without a store"
            assert program.stderr().rstrip("\n").endswith(STORAGE_EN), program.stderr()
            assert program.stdout() == ""
    finally:
        lock.close()


def main(binary):
    binary = os.path.abspath(binary)
    home = os.environ["HOME"]
    request_waits_for_the_stores(binary, os.path.join(home, "store"))
    lock_past_the_busy_time_out_ends_start_up(binary, os.path.join(home, "locked"))
    print("startup: ok")


if __name__ == "__main__":
    main(sys.argv[1])
