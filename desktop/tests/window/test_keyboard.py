"""The keyboard in the real window (WebKitGTK), with real X key events: clock times typed key by
key into the time fields land as typed (WebKitGTK's own time field keeps every digit in the
hour, so the page types them itself), and Tab past a dialog's last button goes round to its
close button, never stopping on the dialog element. The period added by hand is read back from
the store.
    python3 test_keyboard.py PROGRAM      (run through ./isolated)"""

import datetime
import os
import sys
import zoneinfo

from support import WebDriver, press_keys, wait_for

START = "dialog.modal[open] input[type=time]"

# Keys typed into a field that holds 12:00, and the value it then holds.
TYPED = [
    (["1", "3", "4", "5"], "13:45"),
    (["0", "9", "0", "5"], "09:05"),
    (["9", "Right", "5"], "09:05"),
    (["Right", "4", "5", "Left", "0", "8"], "08:45"),
    (["9", "Up"], "10:00"),
    (["1", "3", "BackSpace", "0", "7"], "07:00"),
]


def count(driver, css):
    return driver.execute("return document.querySelectorAll(arguments[0]).length", css)


def time_values(driver):
    return driver.execute(
        "return [...document.querySelectorAll(arguments[0])].map((f) => f.value)", START)


def stockholm(instant):
    moment = datetime.datetime.fromisoformat(instant.replace("Z", "+00:00"))
    return moment.astimezone(zoneinfo.ZoneInfo("Europe/Stockholm")).strftime("%H:%M")


def main(binary):
    with WebDriver(os.path.abspath(binary), os.path.join(os.environ["HOME"], "store")) as driver:
        driver.execute("localStorage.setItem('morvale-demo', 'true'); location.reload()")
        wait_for("the demo day's timeline", lambda: count(driver, ".day-page .timeline-row") > 0)
        # The day before: a period later today would still lie ahead.
        day = driver.execute("return document.querySelector('.date-label input').value")
        driver.execute("document.querySelector('.date-controls .icon-button').click()")
        wait_for("the day before", lambda: driver.execute(
            "return document.querySelector('.date-label input').value") < day)
        day = driver.execute("return document.querySelector('.date-label input').value")
        driver.execute("document.querySelector('.panel-heading .text-button').click()")
        wait_for("the manual editor", lambda: count(driver, START) == 2)
        pid = driver.program_pid()

        for keys, expected in TYPED:
            # A fresh field, focused as a Tab from the field before focuses it: on its hour.
            driver.execute("const field = document.querySelector(arguments[0]);"
                           "field.value = '12:00'; field.blur(); field.focus()", START)
            press_keys(pid, *keys)
            try:
                wait_for(f"{' '.join(keys)} to give {expected}",
                         lambda: time_values(driver)[0] == expected)
            except AssertionError:
                raise AssertionError(f"{keys} gave {time_values(driver)[0]}, not {expected}")

        driver.execute("document.querySelector('dialog.modal[open] button[type=submit]').focus()")
        press_keys(pid, "Tab")
        wait_for("Tab to reach the close button", lambda: driver.execute(
            "return document.activeElement.matches('dialog.modal[open] .modal-header button')"))

        # The whole period typed from the start field on, as a user fills the form, and saved.
        driver.execute("const field = document.querySelector(arguments[0]);"
                       "field.blur(); field.focus()", START)
        press_keys(pid, "1", "7", "1", "0", "Tab", "1", "7", "4", "0")
        try:
            wait_for("17:10 to 17:40", lambda: time_values(driver) == ["17:10", "17:40"])
        except AssertionError:
            raise AssertionError(f"1710 Tab 1740 gave {time_values(driver)}")
        press_keys(pid, "Return")
        wait_for("the editor to close", lambda: count(driver, "dialog.modal") == 0)

        status, snapshot = driver.invoke("request", {"action": "snapshot", "payload": {"day": day},
                                                     "demo": True})
        assert status == "ok", snapshot
        manual = [(stockholm(e["start"]), stockholm(e["end"])) for e in snapshot["entries"]
                  if e["manual"]]
        assert manual == [("17:10", "17:40")], manual
    print("keyboard: ok")


if __name__ == "__main__":
    main(sys.argv[1])
