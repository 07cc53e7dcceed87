#!/usr/bin/env bash
# Pointer benchmark: the web process's processor time (user + system, from /proc/PID/stat) in
# the 8 s after one small pointer move (xdotool mousemove_relative, 3 px) over the window's
# content, on each page of the demo store, with a client dialog open and its caret in its field,
# and on the first page of an empty store; the median of RUNS moves per row, the pointer first
# placed and the page left to settle. The Clients page is the floor: each row also shows its
# ratio to it, and the processor time of as long without a move, just before each move. Then
# the time from a Tab on the Day page to the frame that paints the focus ring (the second
# animation frame after the page took the key, on the same clock as the press), on a settled
# page and 0.5 s after a pointer move.
#
# Runs the real program, driven through WebKitWebDriver, under Xvfb in a private HOME (the
# window tests' isolated world). With MORVALE_COMPARE set to another build of the program, that
# program is measured the same way in the same run, after this build's.
#   bench/pointer.sh [RUNS]     (after a build: build/desktop/morvale)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MORVALE_BUILD:-$PWD/build}
[ -x "$build/desktop/morvale" ] || { echo "build the program first ($build/desktop/morvale)" >&2; exit 1; }
compare=${MORVALE_COMPARE:-}
if [ -n "$compare" ] && [ ! -x "$compare" ]; then
  echo "MORVALE_COMPARE is not a program: $compare" >&2; exit 1
fi
exec desktop/tests/window/isolated python3 - "$build" "${1:-3}" "$compare" <<'PYTHON'
import os, statistics, subprocess, sys, time
sys.path.insert(0, os.path.join(os.getcwd(), "desktop", "tests", "window"))
from support import (WebDriver, open_page, page_settled, visible_windows, wait_for, web_process,
                     window_geometry)

build, runs, compare = sys.argv[1], int(sys.argv[2]), sys.argv[3]
home = os.environ["HOME"]
TICK = os.sysconf("SC_CLK_TCK")
SETTLE = 8  # longer than anything a move sets going: an overlay scrollbar fades in 5 s
AFTER = 8   # the time after a move whose processor time counts


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime and stime


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=30)


class Bench:
    def __init__(self, driver):
        self.driver = driver
        pid = driver.program_pid()
        self.web = web_process(pid)
        [self.window] = wait_for("the window", lambda: visible_windows(pid))[:1]
        x, y, width, height = window_geometry(self.window)
        # Over the page's content, right of the sidebar.
        self.point = (x + width * 3 // 5, y + height // 2)
        self.step = 3

    def js(self, script, *args):
        return self.driver.execute(script, *args)

    def settled(self):
        page_settled(self.driver)

    def open_page(self, view):
        open_page(self.driver, view)
        self.settled()

    def move_cost(self):
        """The processor time of one move after another, each after the page settled, and of
        the same time without a move just before it (what the page costs while nothing
        happens, a caret blinking say)."""
        xdotool("mousemove", str(self.point[0]), str(self.point[1]))
        time.sleep(SETTLE)
        costs, idle = [], []
        for _ in range(runs):
            before = cpu_seconds(self.web)
            time.sleep(AFTER)
            idle.append(cpu_seconds(self.web) - before)
            before = cpu_seconds(self.web)
            xdotool("mousemove_relative", "--", str(self.step), "0")
            self.step = -self.step  # back and forth: the pointer stays where it was placed
            time.sleep(AFTER)
            costs.append(cpu_seconds(self.web) - before)
        return costs, idle

    def focus_ring_ms(self, after_move):
        """Milliseconds from a Tab to the second animation frame after the page took it (the
        focus moves right after the key's handlers; a date field's inner field takes it
        without a focus event)."""
        self.js("window.__painted = null;"
                "document.addEventListener('keydown', () => requestAnimationFrame(() =>"
                "  requestAnimationFrame(() => { window.__painted = Date.now(); })),"
                " {once: true, capture: true});")
        if after_move:
            xdotool("mousemove_relative", "--", str(self.step), "0")
            self.step = -self.step
            time.sleep(0.5)
        sent = time.time()
        xdotool("key", "Tab")
        painted = wait_for("the focus ring", lambda: self.js("return window.__painted"),
                           step=0.01)
        return painted - sent * 1000


def measure(binary, label):
    rows = []
    with WebDriver(binary, os.path.join(home, label or "this", "store")) as driver:
        bench = Bench(driver)
        bench.settled()
        rows.append(("the first page of an empty store", bench.move_cost()))
        bench.js("document.querySelector('.demo-link').click()")
        wait_for("the demo store", lambda: bench.js(
            "return !!document.querySelector('.demo-banner')"))
        bench.settled()
        for view, name in (("day", "Day (demo day)"), ("insights", "Insights"),
                           ("settings", "Settings"), ("clients", "Clients")):
            bench.open_page(view)
            rows.append((name, bench.move_cost()))
        bench.js("document.querySelector('.page-wrap .button.primary').click()")
        wait_for("the client dialog's name field", lambda: bench.js(
            "return document.activeElement?.id") == "client-name")
        rows.append(("a client dialog, its caret in its field", bench.move_cost()))
        bench.js("document.querySelector('dialog[open] .modal-header button').click()")

        bench.open_page("day")
        xdotool("windowfocus", "--sync", str(bench.window))
        rings = {}
        for after_move in (False, True):
            times = []
            for _ in range(runs * 3):
                time.sleep(SETTLE if after_move else 1.5)
                times.append(bench.focus_ring_ms(after_move))
            rings[after_move] = times
    return [(f"{label}{name}", costs) for name, costs in rows], \
        {f"{label}Tab to the painted focus ring, settled": rings[False],
         f"{label}Tab to the painted focus ring, 0.5 s after a move": rings[True]}


results = [measure(os.path.join(build, "desktop", "morvale"), "")]
if compare:
    results.append(measure(compare, "compared: "))

print(f"{'processor time per 3 px move':<56} {'median s':>9} {'x Clients':>10} "
      f"{'no move s':>10}  moves (s)")
for rows, _ in results:
    floor = statistics.median(dict(rows)[next(n for n, _ in rows if n.endswith("Clients"))][0])
    for name, (costs, idle) in rows:
        median = statistics.median(costs)
        each = " ".join(f"{c:.2f}" for c in costs)
        # A tick of the process's clock is the least it can show.
        print(f"{name:<56} {median:>9.2f} {median / max(floor, 1 / TICK):>10.1f} "
              f"{statistics.median(idle):>10.2f}  {each}")
print(f"\n{'key press to paint':<56} {'median ms':>9}  presses (ms)")
for _, rings in results:
    for name, times in rings.items():
        each = " ".join(f"{t:.0f}" for t in times)
        print(f"{name:<56} {statistics.median(times):>9.0f}  {each}")
PYTHON
