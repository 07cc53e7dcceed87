"""The Day page in the engine users run: the demo store's day in the real window, one block
opened in the entry editor and approved with real clicks; a text-selecting drag that ends over
the backdrop keeps the dialog, Enter in the split field splits instead of approving, and a double
click on a button that opens a dialog leaves the dialog open.
    python3 test_day.py PROGRAM      (run through ./isolated)"""

import os
import sys
import time

from support import WebDriver, wait_for

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"  # the W3C element reference key


def find(driver, css):
    found = driver.call("POST", "/elements", {"using": "css selector", "value": css})
    return [item[ELEMENT] for item in found]


def click(driver, css):
    [element] = wait_for(f"one {css}", lambda: find(driver, css) or None)[:1]
    driver.call("POST", f"/element/{element}/click", {})


def drag_to_corner(driver, css):
    """Presses inside the element, moves to the window's corner (the backdrop) and lets go."""
    [element] = find(driver, css)[:1]
    pointer = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
        {"type": "pointerMove", "origin": {ELEMENT: element}, "x": 0, "y": 0},
        {"type": "pointerDown", "button": 0},
        {"type": "pointerMove", "origin": "viewport", "x": 4, "y": 4, "duration": 150},
        {"type": "pointerUp", "button": 0}]}
    driver.call("POST", "/actions", {"actions": [pointer]})
    driver.call("DELETE", "/actions")


def double_click(driver, css):
    """Two presses at one point within the double-click time: one click sequence."""
    [element] = find(driver, css)[:1]
    press = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
    pointer = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
        {"type": "pointerMove", "origin": {ELEMENT: element}, "x": 0, "y": 0}, *press, *press]}
    driver.call("POST", "/actions", {"actions": [pointer]})
    driver.call("DELETE", "/actions")


def type_into(driver, css, text):
    [element] = find(driver, css)[:1]
    driver.call("POST", f"/element/{element}/value", {"text": text})


def count(driver, css):
    return driver.execute("return document.querySelectorAll(arguments[0]).length", css)


def demo_entries(driver):
    status, snapshot = driver.invoke("request", {"action": "snapshot", "payload": {}, "demo": True})
    assert status == "ok", snapshot
    return {entry["id"]: entry for entry in snapshot["entries"]}


def main(binary):
    with WebDriver(os.path.abspath(binary), os.path.join(os.environ["HOME"], "store")) as driver:
        # The demo flag lives in the web view's storage; a reload starts the page on it.
        driver.execute("localStorage.setItem('morvale-demo', 'true'); location.reload()")
        wait_for("the demo day's timeline", lambda: count(driver, ".day-page .timeline-row") > 0)
        assert count(driver, ".demo-banner") == 1
        before = demo_entries(driver)
        assert all(entry["status"] == "pending" for entry in before.values()), before

        # The first block of the demo day has a client, so it can be approved as it stands.
        click(driver, ".timeline-row:not(.unresolved)")
        wait_for("the entry editor", lambda: count(driver, "dialog.modal[open]") == 1)
        title = driver.execute("return document.getElementById('modal-title').textContent")
        assert title in ("Ge tiden en plats", "Give this time a place"), title

        type_into(driver, "dialog.modal[open] textarea", "Budget review")
        drag_to_corner(driver, "dialog.modal[open] textarea")
        assert count(driver, "dialog.modal[open]") == 1, "the drag closed the dialog"
        assert driver.execute(
            "return document.querySelector('dialog.modal[open] textarea').value") == "Budget review"

        click(driver, "dialog.modal[open] .modal-footer button[type=submit]")
        wait_for("the editor to close", lambda: count(driver, "dialog.modal") == 0)
        wait_for("the approved block", lambda: count(driver, ".timeline-row.is-approved") == 1)

        after = demo_entries(driver)
        approved = sorted(i for i, entry in after.items() if entry["status"] == "approved")
        assert len(approved) >= 1, after
        assert all(after[i]["clientId"] == after[approved[0]]["clientId"] for i in approved), after
        assert count(driver, ".toast-error") == 0

        # Enter in the split field splits the block and approves nothing.
        click(driver, ".timeline-row:not(.unresolved):not(.is-approved)")
        wait_for("the entry editor", lambda: count(driver, "dialog.modal[open]") == 1)
        click(driver, "dialog.modal[open] .split-section summary")
        wait_for("the split section open", lambda: driver.execute(
            "return document.querySelector('dialog.modal[open] .split-section').open"))
        type_into(driver, "dialog.modal[open] .split-section input", "\ue007")
        wait_for("the editor to close", lambda: count(driver, "dialog.modal") == 0)
        split = demo_entries(driver)
        assert len(split) == len(after) + 1, (after, split)
        assert [i for i, e in split.items() if e["status"] == "approved"] == approved, split

        # A double click on the button that opens a dialog leaves the dialog open: the second
        # click, of the same sequence, does nothing inside it (WebKitGTK counts it as Chromium does).
        double_click(driver, ".summary-card .button.primary")
        wait_for("the approve dialog", lambda: count(driver, "dialog.modal[open]") == 1)
        time.sleep(0.5)
        assert count(driver, "dialog.modal[open]") == 1, "the double click closed its dialog"
        assert demo_entries(driver) == split
    print("day: ok")


if __name__ == "__main__":
    main(sys.argv[1])
