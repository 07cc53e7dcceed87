"""The program's life: its private data files, one window that closing only hides, a second
launch that hands over to the first, a launch while the first is quitting, launches while the
first is frozen, a page whose web process dies, the tray menu, Ctrl+Q, and start-up failures.
    python3 test_lifecycle.py PROGRAM      (run through ./isolated)"""

import contextlib
import os
import signal
import stat
import sys

from support import (DEADLINE, Program, TrayMenu, WebDriver, close_window, descendants, gone,
                     press_keys, quit_from_tray, visible_windows, wait_for, web_process,
                     window_geometry)

STORAGE_EN = "Could not save locally. Check free disk space and file permissions."
# With MORVALE_BENCH_PROBE set, the program prints this each time a load of the page has
# painted the Day page, with the number of its timeline rows.
PAINTED = "rows-painted-us"
PROBE = {"MORVALE_BENCH_PROBE": "1"}


def paints(program):
    """The row counts of the page's paints so far, in order."""
    return [line.split()[2] for line in program.stderr().splitlines()
            if line.startswith(PAINTED + " ")]


def ended(program):
    return not program.running()


def switch_to_demo(binary, data_dir):
    """Sets the page's demo flag in the data directory's web storage, then quits, which leaves
    the flag on disk."""
    driver = WebDriver(binary, data_dir)
    try:
        pid = driver.program_pid()
        driver.execute("localStorage.setItem('morvale-demo', 'true')")
        quit_from_tray(TrayMenu(pid), pid)
    finally:
        driver.close()


def check_start_during_quit(binary, data_dir):
    # A start while the running copy is quitting opens a window of its own. The quit waits for
    # the page's web process to end, so stopping that process holds the quit up for seconds.
    with Program(binary, data_dir) as quitting:
        menu = TrayMenu(quitting.pid)
        wait_for("the window", lambda: visible_windows(quitting.pid))
        held = web_process(quitting.pid)
        os.kill(held, signal.SIGSTOP)
        try:
            menu.click("Avsluta / Quit", ends_program=True)
            wait_for("the window to go", lambda: not visible_windows(quitting.pid))
            assert quitting.running(), "the quit was not held up"
            with Program(binary, data_dir, env=PROBE) as started:
                wait_for("the new copy's page", lambda: paints(started) or ended(started))
                assert started.running(), (started.wait(timeout=DEADLINE), started.stderr())
                assert visible_windows(started.pid), "the new copy shows no window"
                assert quitting.wait(timeout=DEADLINE) == 0, quitting.stderr()
                # Started as the first copy, it answers later starts itself.
                with Program(binary, data_dir) as third:
                    assert third.wait(timeout=DEADLINE) == 0, third.stderr()
                TrayMenu(started.pid).click("Avsluta / Quit", ends_program=True)
                assert started.wait(timeout=DEADLINE) == 0, started.stderr()
        finally:
            os.kill(held, signal.SIGKILL)


def check_web_process_death(binary, data_dir):
    # The page's web process killed: the page is loaded again in a new one, rows and all, and
    # standard error says so.
    with Program(binary, data_dir, env=PROBE) as program:
        menu = TrayMenu(program.pid)
        [rows] = wait_for("the page", lambda: paints(program))
        assert rows != "rows=0", "the demo day has no rows"
        killed = [web_process(program.pid)]
        os.kill(killed[-1], signal.SIGKILL)
        assert wait_for("the page again", lambda: paints(program)[1:]) == [rows]
        assert "web process crashed; the page is loaded again" in program.stderr(), \
            program.stderr()

        def kill_again(times):
            """Kills the web process that has just painted the page anew, well within the
            guard's seconds: a page that dies again at once is not reloaded for ever. (A web
            process killed before it has told WebKit its pid takes the whole program with it.)"""
            killed.append(web_process(program.pid, other_than=killed))
            os.kill(killed[-1], signal.SIGKILL)
            wait_for("the reloading to stop",
                     lambda: program.stderr().count("not reloaded again") == times)

        # The page left blank is loaded again once the window is asked for, by the tray or by
        # a later start; after that the guard holds as before.
        kill_again(1)
        menu.click("Morvale")
        assert wait_for("the page after the tray's show", lambda: paints(program)[2:]) == [rows]
        kill_again(2)
        with Program(binary, data_dir) as second:
            assert second.wait(timeout=DEADLINE) == 0, second.stderr()
        assert wait_for("the page after a second start", lambda: paints(program)[3:]) == [rows]
        assert program.stderr().count("its blank page is loaded again") == 2, program.stderr()

        # A page that paints is not loaded again by a show; the tray still works.
        close_window(wait_for("the window", lambda: visible_windows(program.pid))[0])
        wait_for("the window to hide", lambda: not visible_windows(program.pid))
        menu.click("Morvale")
        wait_for("the window to reappear", lambda: visible_windows(program.pid))
        menu.click("Avsluta / Quit", ends_program=True)
        assert program.wait(timeout=DEADLINE) == 0
        assert len(paints(program)) == 4, program.stderr()


# How long a later start waits for a running copy that neither answers nor ends, and some
# slack for a busy machine.
HANDOVER_BOUND = 6 + 10
STARTS = 12  # more than the running copy's listening queue holds


def check_frozen_running_copy(binary, data_dir):
    # Later starts end within the hand-over's bound, with the launch failure, while the running
    # copy is frozen: even those whose knock finds its listening queue full.
    with Program(binary, data_dir) as frozen:
        menu = TrayMenu(frozen.pid)
        os.kill(frozen.pid, signal.SIGSTOP)
        try:
            with contextlib.ExitStack() as stack:
                starts = [stack.enter_context(Program(binary, data_dir)) for _ in range(STARTS)]
                for start in starts:
                    assert start.wait(timeout=HANDOVER_BOUND) == 101, start.stderr()
                    assert start.stderr() == "could not launch Morvale: the running copy " \
                        "neither answers nor ends\n", start.stderr()
        finally:
            os.kill(frozen.pid, signal.SIGCONT)
        menu.click("Avsluta / Quit", ends_program=True)
        assert frozen.wait(timeout=DEADLINE) == 0, frozen.stderr()


def check_quit_key(binary, home, data_dir):
    # Ctrl+Q quits as the tray's "quit" does, also while a field of a dialog has the focus:
    # the way to end the program where the desktop shows no tray. A WebDriver session puts the
    # focus there; the program it starts runs under a wrapper that keeps its exit status.
    status_file = os.path.join(home, "quit-key-status")
    wrapper = os.path.join(home, "quit-key-wrapper")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\n"{binary}" "$@"\necho $? > "{status_file}"\n')
    os.chmod(wrapper, 0o755)
    with WebDriver(wrapper, data_dir) as driver:
        [pid] = descendants(driver.program_pid())[:1]
        wait_for("the demo day", lambda: driver.execute(
            "return !!document.querySelector('.day-page .timeline-row')"))
        driver.execute("document.querySelector('.panel-heading .text-button').click()")
        wait_for("the manual editor", lambda: driver.execute(
            "return !!document.querySelector('dialog.modal[open] textarea')"))
        driver.execute("document.querySelector('dialog.modal[open] textarea').focus()")
        helpers = descendants(pid)
        assert helpers, "the program has no WebKit helpers"
        press_keys(pid, "ctrl+q")
        wait_for("the program to end", lambda: os.path.exists(status_file))
        with open(status_file) as f:
            assert f.read().strip() == "0"
        wait_for("its helpers to end", lambda: all(gone(p) for p in helpers))


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def main(binary):
    binary = os.path.abspath(binary)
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

    check_start_during_quit(binary, data_dir)
    check_frozen_running_copy(binary, data_dir)
    demo_dir = os.path.join(home, "demo-store")
    switch_to_demo(binary, demo_dir)
    check_web_process_death(binary, demo_dir)
    check_quit_key(binary, home, demo_dir)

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
