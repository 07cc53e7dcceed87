"""The native save dialog behind "save_export", answered with the keyboard as a user would: a
backup written where the user chose, a cancelled report writing nothing, and the store free
for requests while the dialog is open.
    python3 test_save_dialog.py PROGRAM      (run through ./isolated)"""

import json
import os
import subprocess
import sys

from support import WebDriver, visible_windows, wait_for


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


def start_export(driver, kind):
    driver.execute(
        "window.__export = null;"
        "window.__MORVALE__.invoke('save_export', {kind: arguments[0], from: '2025-01-01',"
        "  to: '2025-01-01', demo: true}).then((v) => window.__export = ['ok', v],"
        "                                     (e) => window.__export = ['error', e]);", kind)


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


def main(binary):
    home = os.environ["HOME"]
    binary = os.path.abspath(binary)
    os.chdir(home)  # the dialog opens in the working folder
    with WebDriver(binary, os.path.join(home, "store")) as driver:
        check_save_dialog(driver, driver.program_pid(), home)
    print("save dialog: ok")


if __name__ == "__main__":
    main(sys.argv[1])
