"""The real web view, driven through WebKitWebDriver: the packaged page, its policy and the
command channel to the dispatcher and back, the page surviving a close and a second launch, no
other page reaching the commands, and how the web process paints; keeps a screenshot of the
window.
    python3 test_webview.py PROGRAM      (run through ./isolated)"""

import base64
import glob
import json
import os
import re
import sys

from support import (DEADLINE, Program, WebDriver, close_window, visible_windows, wait_for,
                     web_process)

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
        " styled: [...document.styleSheets].some((sheet) => sheet.cssRules.length > 0),"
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

    # A reply crosses as its JSON text: quotes, a backslash, letters beyond ASCII and a
    # character beyond the 16-bit range come back as they were sent.
    name = 'Åsa "Nord" \\ \U0001F600'
    status, client = driver.invoke("request", {"action": "save_client", "demo": True, "payload": {
        "name": name, "color": "#3d6f5c", "aliases": ["Åsa Nord"]}})
    assert status == "ok" and client["name"] == name and client["aliases"] == ["Åsa Nord"], client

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


def check_window_life(driver, binary, home):
    # Closing hides the window; a second launch shows the very same page again.
    pid = driver.program_pid()
    [window] = visible_windows(pid)
    driver.execute("window.__kept = document.getElementById('app').innerHTML.length")
    close_window(window)
    wait_for("the window to hide", lambda: not visible_windows(pid))
    with Program(binary, os.path.join(home, "unused-store")) as second:
        assert second.wait(timeout=DEADLINE) == 0
    assert wait_for("the window to reappear", lambda: visible_windows(pid)) == [window]
    assert isinstance(driver.execute("return window.__kept"), int), "the page was reloaded"


def check_foreign_page_refused(driver):
    # A page of any other origin reaches the channel's handler but is answered with a refusal,
    # and nothing runs.
    driver.call("POST", "/url", {"url": "about:blank"})
    result = driver.execute_async(
        "const done = arguments[0];"
        "window.webkit.messageHandlers.morvale.postMessage({command: 'request',"
        "  args: {action: 'snapshot', payload: {}, demo: true}}).then("
        "  (value) => done(['ok', value]), (error) => done(['error', error.message]));")
    assert result == ["error", "not allowed"], result
    assert driver.execute("return typeof window.__MORVALE__") == "undefined"


PAINTING = "WEBKIT_SKIA_ENABLE_CPU_RENDERING"


def web_process_environment(pid):
    """The environment of the program's web process, once it has one."""
    process = web_process(pid)

    def read():
        # A process takes its new name early in its exec and its environment only later:
        # until then the environment reads as empty.
        with open(f"/proc/{process}/environ", "rb") as e:
            return dict(item.split("=", 1) for item in
                        e.read().decode(errors="replace").split("\0") if "=" in item)
    return wait_for("the web process's environment", read)


def check_painting(driver):
    # Without a graphics device the page is painted by the processor; with one, WebKit chooses.
    expected = None if glob.glob("/dev/dri/renderD*") else "1"
    found = web_process_environment(driver.program_pid()).get(PAINTING)
    assert found == os.environ.get(PAINTING, expected), (found, expected)


def check_own_painting(binary, home):
    # A value the user set reaches the web process as it was.
    with Program(binary, os.path.join(home, "own-painting"), env={PAINTING: "0"}) as program:
        assert web_process_environment(program.pid).get(PAINTING) == "0"


def check_scrollbars(driver):
    # A scrollbar that takes room of its own is drawn once; an overlay one fades in and out
    # after every pointer move, which costs seconds of painting where the processor paints.
    width = driver.execute(
        "const tall = document.createElement('div'); tall.style.height = '5000px';"
        "document.body.appendChild(tall);"
        "const width = window.innerWidth - document.documentElement.clientWidth;"
        "tall.remove(); return width;")
    assert width > 0, f"the page's scrollbar takes {width} px: an overlay scrollbar"


def save_screenshot(driver):
    """Keeps a picture of the page as the web view draws it."""
    folder = os.environ.get("MORVALE_ARTIFACTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    # The page has drawn its first snapshot once the loading screen is gone.
    try:
        wait_for("the first snapshot on screen",
                 lambda: driver.execute("return !document.querySelector('.loading-screen')"),
                 timeout=10, step=0.5)
    except AssertionError:
        pass  # the picture is kept all the same
    # Two animation frames: the window has painted it.
    driver.execute_async("const done = arguments[0];"
                         "requestAnimationFrame(() => requestAnimationFrame(() => done()));")
    with open(os.path.join(folder, "window.png"), "wb") as f:
        f.write(base64.b64decode(driver.call("GET", "/screenshot")))


def main(binary):
    home = os.environ["HOME"]
    binary = os.path.abspath(binary)
    with WebDriver(binary, os.path.join(home, "store")) as driver:
        check_page(driver)
        save_screenshot(driver)
        check_scrollbars(driver)
        check_policy(driver)
        check_commands(driver)
        check_window_life(driver, binary, home)
        check_foreign_page_refused(driver)
        check_painting(driver)
    check_own_painting(binary, home)
    print("webview: ok")


if __name__ == "__main__":
    main(sys.argv[1])
