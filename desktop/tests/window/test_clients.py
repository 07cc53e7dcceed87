"""The Clients page in the engine users run: on a new live store, a client added through the
editor with real typing and a real click on a swatch, a name taken by it refused inside the
dialog, a name set by script stopped by the form, then the client archived and restored.
    python3 test_clients.py PROGRAM      (run through ./isolated)"""

import base64
import os
import sys

from support import WebDriver, wait_for

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"  # the W3C element reference key
DIALOG = "dialog.modal[open]"


def find(driver, css):
    found = driver.call("POST", "/elements", {"using": "css selector", "value": css})
    return [item[ELEMENT] for item in found]


def one(driver, css):
    return wait_for(f"one {css}", lambda: find(driver, css) or None)[0]


def click(driver, css):
    driver.call("POST", f"/element/{one(driver, css)}/click", {})


def type_into(driver, css, text):
    element = one(driver, css)
    driver.call("POST", f"/element/{element}/clear", {})
    driver.call("POST", f"/element/{element}/value", {"text": text})


def count(driver, css):
    return driver.execute("return document.querySelectorAll(arguments[0]).length", css)


def text(driver, css):
    return driver.execute("return document.querySelector(arguments[0])?.textContent.trim() ?? null", css)


def card_names(driver):
    return driver.execute("return [...document.querySelectorAll('.client-card:not(.client-add) h3')]"
                          ".map((h) => h.textContent.trim())")


def stored_clients(driver):
    status, snapshot = driver.invoke("request", {"action": "snapshot", "payload": {}, "demo": False})
    assert status == "ok", snapshot
    return snapshot["clients"]


def keep_screenshot(driver, name):
    """Keeps what the window shows under $MORVALE_ARTIFACTS/clients, for a look by eye."""
    folder = os.path.join(os.environ.get("MORVALE_ARTIFACTS", os.path.join(os.environ["HOME"], "artifacts")),
                          "clients")
    os.makedirs(folder, exist_ok=True)
    # Two animation frames: the window has painted what the page now holds.
    driver.execute_async("const done = arguments[0];"
                         "requestAnimationFrame(() => requestAnimationFrame(() => done()));")
    with open(os.path.join(folder, f"{name}.png"), "wb") as f:
        f.write(base64.b64decode(driver.call("GET", "/screenshot")))


def open_editor(driver):
    click(driver, ".page-heading .button.primary")
    wait_for("the client editor", lambda: count(driver, DIALOG) == 1)


def main(binary):
    with WebDriver(os.path.abspath(binary), os.path.join(os.environ["HOME"], "store")) as driver:
        wait_for("the first page", lambda: count(driver, ".page-wrap") == 1)
        click(driver, '.nav-item[data-view="clients"]')
        wait_for("the clients page", lambda: count(driver, ".clients-page") == 1)
        assert count(driver, ".empty-card") == 1

        open_editor(driver)
        assert driver.execute("return document.activeElement.id") == "client-name"
        type_into(driver, "#client-name", "Fyrvaktaren")
        type_into(driver, "#client-aliases", " harbour light ,, fyrvaktaren.se ")
        click(driver, ".color-options label:nth-child(2)")
        assert count(driver, ".color-options label.selected") == 1
        click(driver, f"{DIALOG} button[type=submit]")
        wait_for("the editor to close", lambda: count(driver, "dialog.modal") == 0)
        wait_for("the new card", lambda: card_names(driver) == ["Fyrvaktaren"])
        [added] = stored_clients(driver)
        assert added["aliases"] == ["harbour light", "fyrvaktaren.se"], added
        assert added["color"] == "#d8b49c", added

        # The store refuses the name, folded; the dialog shows why and keeps the input.
        open_editor(driver)
        type_into(driver, "#client-name", "FYRVAKTARÉN")
        click(driver, f"{DIALOG} button[type=submit]")
        wait_for("the error inside the dialog", lambda: text(driver, f"{DIALOG} .modal-error")
                 == "Namnet finns redan. Använd ett annat namn.")
        assert count(driver, ".toast-error") == 0
        assert driver.execute("return document.getElementById('client-name').value") == "FYRVAKTARÉN"
        keep_screenshot(driver, "editor-refused")

        # minlength does not judge a value set by script: the form's own check stops it.
        driver.execute("const field = document.getElementById('client-name');"
                       "field.value = 'F'; field.dispatchEvent(new Event('input'));")
        click(driver, f"{DIALOG} button[type=submit]")
        assert count(driver, DIALOG) == 1
        assert driver.execute("return document.activeElement.id") == "client-name"
        click(driver, f"{DIALOG} .modal-footer button[type=button]")
        wait_for("the editor to close", lambda: count(driver, "dialog.modal") == 0)
        assert len(stored_clients(driver)) == 1

        click(driver, 'button[aria-label="Arkivera Fyrvaktaren"]')
        wait_for("the card to leave the active list", lambda: card_names(driver) == [])
        click(driver, ".segmented button:nth-child(2)")
        wait_for("the archived card", lambda: card_names(driver) == ["Fyrvaktaren"])
        click(driver, 'button[aria-label="Återaktivera Fyrvaktaren"]')
        wait_for("the card to leave the archived list", lambda: card_names(driver) == [])
        assert [c["archived"] for c in stored_clients(driver)] == [False]
        assert count(driver, ".toast-error") == 0
    print("clients: ok")


if __name__ == "__main__":
    main(sys.argv[1])
