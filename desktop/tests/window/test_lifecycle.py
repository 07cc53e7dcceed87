"""The program's life: its private data files, one window that closing only hides, a second
launch that hands over to the first, the tray menu, and start-up failures.
    python3 test_lifecycle.py PROGRAM      (run through ./isolated)"""

import os
import stat
import sys

from support import (DEADLINE, Program, TrayMenu, close_window, visible_windows, wait_for,
                     window_geometry)

STORAGE_EN = "Could not save locally. Check free disk space and file permissions."


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def main(binary):
    home = os.environ["HOME"]
    data_dir = os.path.join(home, "store")
    with Program(binary, data_dir) as first:
        menu = TrayMenu(first.pid)
        [window] = wait_for("the window", lambda: visible_windows(first.pid))
        # The stores open in the background while the page loads.
        for name in ("orvik.sqlite3", "demo.sqlite3"):
            path = os.path.join(data_dir, name)
            wait_for(f"{name} with mode 0600",
                     lambda: os.path.exists(path) and mode(path) == 0o600)
        assert mode(data_dir) == 0o700, f"the data directory has mode {oct(mode(data_dir))}"

        # 1360 x 900, centred on the 1920 x 1080 screen.
        assert window_geometry(window) == (280, 90, 1360, 900), window_geometry(window)

        # Closing hides the window; the program keeps running.
        close_window(window)
        wait_for("the window to hide", lambda: not visible_windows(first.pid))
        assert first.running()

        # A second launch shows the first one's window and ends at once, opening no store.
        # Given no display it ends with 0 all the same: it hands over before it builds
        # anything, which says "at once" on a machine of any speed.
        other_dir = os.path.join(home, "second-store")
        with Program(binary, other_dir, env={"DISPLAY": None}) as second:
            assert second.wait(timeout=DEADLINE) == 0, second.stderr()
        assert second.stderr() == "", second.stderr()
        assert not os.path.exists(other_dir), "the second launch opened a store"
        assert wait_for("the window to reappear", lambda: visible_windows(first.pid)) == [window]
        assert first.running()

        # The tray menu: its two items, "open" showing the hidden window, "quit" ending with 0.
        assert [label for _, label in menu.items()] == ["Morvale", "Avsluta / Quit"]
        close_window(window)
        wait_for("the window to hide", lambda: not visible_windows(first.pid))
        menu.click("Morvale")
        assert wait_for("the window to reappear", lambda: visible_windows(first.pid)) == [window]
        menu.click("Avsluta / Quit", ends_program=True)
        assert first.wait(timeout=DEADLINE) == 0
        assert first.stdout() == "", first.stdout()
        assert first.stderr() == "", first.stderr()

    # A copy killed outright leaves nothing behind that stops the next start.
    with Program(binary, data_dir) as killed:
        TrayMenu(killed.pid)
        killed.process.kill()
        killed.wait(timeout=DEADLINE)
    with Program(binary, data_dir) as again:
        TrayMenu(again.pid).click("Avsluta / Quit", ends_program=True)
        assert again.wait(timeout=DEADLINE) == 0

    # A store that cannot be opened ends start-up with its English message.
    not_a_folder = os.path.join(home, "plain-file")
    with open(not_a_folder, "w") as f:
        f.write("x")
    with Program(binary, not_a_folder) as failing:
        status = failing.wait(timeout=DEADLINE)
        assert status != 0, "start-up went on without a store"
        assert failing.stderr().rstrip("\n").endswith(STORAGE_EN), failing.stderr()
        assert failing.stdout() == ""
    # Without a display the application cannot be built.
    with Program(binary, data_dir, env={"DISPLAY": None}) as headless:
        assert headless.wait(timeout=DEADLINE) == 101
        assert headless.stderr().startswith("could not launch Morvale: "), headless.stderr()
    print("lifecycle: ok")


if __name__ == "__main__":
    main(sys.argv[1])
