"""The real web view, driven through WebKitWebDriver: the packaged page, its policy, the command
channel to the dispatcher and back, and the native save dialog; keeps a screenshot.
    python3 test_webview.py PROGRAM      (run through ./isolated)"""

import base64
import json
import os
import re
import subprocess
import sys
import time

from support import WebDriver, visible_windows, wait_for

POLICY = re.compile(
    r"default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; "
    r"style-src 'self' 'unsafe-inline'; img-src 'self' asset: data:; "
    r"connect-src ipc: http://ipc\.localhost; font-src 'self' data:; object-src 'none'; "
    r"base-uri 'self'; frame-src 'none'$")


def check_page(driver):
    assert driver.call("GET", "/url") == "app://morvale/index.html"
    assert driver.call("GET", "/title") == "Morvale"
    page = driver.execute(
        "return {lang: document.documentElement.lang,"
        " script: document.querySelector('script[type=module]').src,"
        " styled: getComputedStyle(document.body).backgroundColor !== 'rgba(0, 0, 0, 0)',"
        " mounted: document.getElementById('app').childNodes.length > 0};")
    assert page["lang"] in ("sv", "en"), page
    assert re.fullmatch(r"app://morvale/assets/index-[\w-]+\.js", page["script"]), page
    assert page["styled"] and page["mounted"], page
    # The icon is served decompressed with its type: it decodes as an image.
    assert driver.execute_async(
        "const done = arguments[0]; const img = new Image();"
        "img.onload = () => done(img.naturalWidth); img.onerror = () => done(0);"
        "img.src = '/icon.svg';") == 64


def check_policy(driver):
    # An inline script is refused by the page's policy; a style attribute still applies.
    result = driver.execute_async(
        "const done = arguments[0]; window.__inline = false;"
        "document.addEventListener('securitypolicyviolation',"
        "  (e) => done({ran: window.__inline, policy: e.originalPolicy,"
        "               directive: e.effectiveDirective, styled: probe.style.color}),"
        "  {once: true});"
        "const probe = document.createElement('div'); probe.setAttribute('style', 'color: red');"
        "document.body.appendChild(probe);"
        "const s = document.createElement('script'); s.textContent = 'window.__inline = true';"
        "document.body.appendChild(s);")
    assert result["ran"] is False, result
    assert result["directive"].startswith("script-src"), result
    assert POLICY.match(result["policy"]), result["policy"]
    assert result["styled"] == "red", result


def check_commands(driver):
    status, snapshot = driver.invoke("request",
                                     {"action": "snapshot", "payload": {}, "demo": True})
    assert status == "ok", snapshot
    assert snapshot["demo"] is True and isinstance(snapshot["entries"], list), snapshot

    # The dispatcher's error reaches the page as the error object's JSON text.
    status, reason = driver.invoke("request", {"action": "no_such_action", "payload": None,
                                               "demo": False})
    assert status == "error" and isinstance(reason, str), reason
    assert list(json.loads(reason)) == ["error_code", "message_en", "message_sv"], reason
    assert json.loads(reason)["error_code"] == "invalid_input", reason

    # The shell's own refusals are plain texts.
    cases = [
        ("request", {"action": "snapshot", "demo": True}, ("request", "payload")),
        ("request", {"action": "snapshot", "payload": {}, "demo": "true"}, ("request", "demo")),
        ("save_export", {"kind": "csv", "from": "2025-01-01", "demo": True}, ("save_export", "to")),
        ("Request", {"action": "snapshot", "payload": {}, "demo": True}, ()),
    ]
    for command, args, named in cases:
        status, reason = driver.invoke(command, args)
        assert status == "error" and isinstance(reason, str), (command, args, reason)
        assert not reason.startswith("{"), (command, args, reason)
        assert all(word in reason for word in named), (command, args, reason)


def find_dialog(pid, main_window):
    [dialog] = wait_for("the save dialog", lambda: [
        w for w in visible_windows(pid) if w != main_window])
    return dialog


def answer_dialog(pid, dialog, keys, name=None):
    """Types a file name (if any) into the focused dialog, then presses `keys`. The name entry
    completes paths as they are typed, so a key that comes too early can land in the
    completion; it is pressed again while the dialog stays open."""
    xdotool = ["xdotool", "windowfocus", "--sync", str(dialog)]
    if name is not None:
        subprocess.run([*xdotool, "key", "ctrl+a", "type", "--delay", "5", name], check=True,
                       timeout=30)
    for _ in range(5):
        time.sleep(0.3)
        subprocess.run([*xdotool, "key", *keys], check=True, timeout=30)
        try:
            return wait_for("the dialog to close", lambda: dialog not in visible_windows(pid),
                            timeout=3)
        except AssertionError:
            continue
    raise AssertionError("the save dialog did not close")


def start_export(driver, kind):
    driver.execute(
        "window.__export = null;"
        "window.__MORVALE__.invoke('save_export', {kind: arguments[0], from: '2025-01-01',"
        "  to: '2025-01-01', demo: true}).then((v) => window.__export = ['ok', v],"
        "                                     (e) => window.__export = ['error', e]);", kind)


def export_result(driver):
    return wait_for("the export's answer", lambda: driver.execute("return window.__export"))


def check_save_dialog(driver, pid, home):
    [main_window] = visible_windows(pid)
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


def save_screenshot(driver):
    folder = os.environ.get("MORVALE_ARTIFACTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "window.png"), "wb") as f:
        f.write(base64.b64decode(driver.call("GET", "/screenshot")))


def main(binary):
    home = os.environ["HOME"]
    binary = os.path.abspath(binary)
    os.chdir(home)  # the save dialog opens in the working folder
    with WebDriver(binary, os.path.join(home, "store")) as driver:
        check_page(driver)
        save_screenshot(driver)
        check_policy(driver)
        check_commands(driver)
        check_save_dialog(driver, driver.program_pid(), home)
    print("webview: ok")


if __name__ == "__main__":
    main(sys.argv[1])
