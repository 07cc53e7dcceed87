"""The native save dialog behind "save_export", answered with the keyboard as a user would: a
backup written where the user chose, a cancelled report writing nothing, the store free for
requests while the dialog is open, and a quit while an export is being built.
    python3 test_save_dialog.py PROGRAM      (run through ./isolated)"""

import json
import os
import re
import signal
import subprocess
import sys
import time

from support import WebDriver, descendants, press_keys, visible_windows, wait_for, web_process

# Entries in the big live store: its backup takes about a second to reach its dialog here, far
# longer than it takes from asking for it to pressing Ctrl+Q.
BIG_STORE_ENTRIES = 70000
# The quit's wait for WebKit's helpers (kWebDataDeadline, 3 s) less the time to press the key: a
# backup that took longer to build would never meet the quit, and the check would prove nothing.
BUILT_DURING_QUIT = 2.5


def find_dialog(pid, main_window):
    [dialog] = wait_for("the save dialog", lambda: [
        w for w in visible_windows(pid) if w != main_window])
    return dialog


def answer_dialog(pid, dialog, keys, name=None):
    """Types a file name (if any) into the focused dialog, then presses `keys` until it closes.
    The name entry completes paths as they are typed, so a key that comes while a completion is
    on show goes to the completion instead; it is pressed again while the dialog stays open.
    A dialog that closes just before a press takes no focus, which is no failure."""
    xdotool = ["xdotool", "windowfocus", "--sync", str(dialog)]
    if name is not None:
        subprocess.run([*xdotool, "key", "ctrl+a", "type", "--delay", "5", name], check=True,
                       timeout=30)

    def pressed_until_closed():
        if dialog not in visible_windows(pid):
            return True
        subprocess.run([*xdotool, "key", *keys], timeout=30)
        return False

    wait_for("the save dialog to close", pressed_until_closed, step=1)


def start_export(driver, kind, demo=True):
    driver.execute(
        "window.__export = null;"
        "window.__MORVALE__.invoke('save_export', {kind: arguments[0], from: '2025-01-01',"
        "  to: '2025-01-01', demo: arguments[1]}).then((v) => window.__export = ['ok', v],"
        "                                          (e) => window.__export = ['error', e]);",
        kind, demo)


def export_result(driver):
    return wait_for("the export's answer", lambda: driver.execute("return window.__export"))


def check_save_dialog(driver, pid, home):
    # The session can answer before the window is mapped on a busy machine.
    [main_window] = wait_for("the window", lambda: visible_windows(pid))
    target = os.path.join(home, "saved-backup.json")

    start_export(driver, "backup")
    dialog = find_dialog(pid, main_window)
    # The lock is free while the dialog is open: a request is answered meanwhile.
    status, _ = driver.invoke("request", {"action": "snapshot", "payload": {}, "demo": True})
    assert status == "ok"
    answer_dialog(pid, dialog, ["Return"], name=target)
    assert export_result(driver) == ["ok", {"saved": True}]
    with open(target, encoding="utf-8") as f:
        backup = json.load(f)
    assert isinstance(backup, dict) and backup, backup

    before = sorted(os.listdir(home))
    start_export(driver, "report")
    answer_dialog(pid, find_dialog(pid, main_window), ["Escape"])
    assert export_result(driver) == ["ok", {"cancelled": True}]
    assert sorted(os.listdir(home)) == before, "a cancelled export wrote a file"


def read_text(path):
    """The file's text without surrounding space, or "" while there is none."""
    try:
        with open(path) as f:
            return f.read().strip()
    except FileNotFoundError:
        return ""


def check_quit_while_exporting(binary, home):
    # Ctrl+Q while a big store's backup is being built: the window goes at once, and the main
    # loop runs on while WebKit's helpers end. The backup built meanwhile must open no dialog on
    # the window that is gone, and write nothing. The page's web process is stopped before the
    # key, so the loop runs its full wait, and the backup is built within it however quickly
    # the helpers would have ended. The program runs under a wrapper that keeps its exit status
    # and standard error (WebKitWebDriver starts it), with the main thread probe preloaded: the
    # quit's loop then leaves the main context free between its turns, and the backup's answer
    # must still reach the page from the main thread.
    make_store = os.environ.get("MORVALE_MAKE_STORE")
    if not make_store:
        print("save dialog: no quit during an export (built without the benchmarks' store maker)")
        return
    probe = os.environ["MORVALE_MAIN_THREAD_PROBE"]
    data_dir = os.path.join(home, "big-store")
    subprocess.run([make_store, data_dir, str(BIG_STORE_ENTRIES)], check=True, timeout=120)
    status_file = os.path.join(home, "quit-status")
    errors_file = os.path.join(home, "quit-errors")
    wrapper = os.path.join(home, "quit-wrapper")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\nLD_PRELOAD="{probe}" "{binary}" "$@" 2> "{errors_file}"\n'
                f'echo $? > "{status_file}"\n')
    os.chmod(wrapper, 0o755)

    def open_window(driver, pid):
        window = wait_for("the window", lambda: visible_windows(pid))
        status, _ = driver.invoke("request", {"action": "snapshot", "payload": {}, "demo": False})
        assert status == "ok"  # the stores are open
        return window

    # How long the backup takes to reach its dialog on this machine. A program of its own, as
    # a dialog that is cancelled may leave GTK's own complaints on standard error.
    with WebDriver(binary, data_dir) as driver:
        pid = driver.program_pid()
        [main_window] = open_window(driver, pid)
        started = time.monotonic()
        start_export(driver, "backup", demo=False)
        dialog = find_dialog(pid, main_window)
        built = time.monotonic() - started
        answer_dialog(pid, dialog, ["Escape"])
        assert export_result(driver) == ["ok", {"cancelled": True}]
    assert built < BUILT_DURING_QUIT, f"the backup took {built:.1f} s to build"

    with WebDriver(wrapper, data_dir) as driver:
        [pid] = descendants(driver.program_pid())[:1]
        [main_window] = open_window(driver, pid)
        # The backup is still unanswered and shows no dialog when the key is pressed.
        held = web_process(pid)
        before = sorted(os.listdir(home))
        start_export(driver, "backup", demo=False)
        assert driver.execute("return window.__export") is None, "the backup was built at once"
        assert visible_windows(pid) == [main_window], "the backup was built at once"
        os.kill(held, signal.SIGSTOP)
        try:
            press_keys(pid, "ctrl+q")
            status = wait_for("the program to end", lambda: read_text(status_file))
        finally:
            os.kill(held, signal.SIGKILL)
    assert status == "0", status
    with open(errors_file) as f:
        errors = f.read()
    assert not re.search(r"-(CRITICAL|WARNING) \*\*", errors), errors
    assert "off the main thread" not in errors, errors
    assert sorted(os.listdir(home)) == sorted(before + ["quit-status"]), "the quit wrote a file"


def main(binary):
    home = os.environ["HOME"]
    binary = os.path.abspath(binary)
    os.chdir(home)  # the dialog opens in the working folder
    with WebDriver(binary, os.path.join(home, "store")) as driver:
        check_save_dialog(driver, driver.program_pid(), home)
    check_quit_while_exporting(binary, home)
    print("save dialog: ok")


if __name__ == "__main__":
    main(sys.argv[1])
