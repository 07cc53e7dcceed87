#!/usr/bin/env bash
# Launch benchmark of the desktop program on the demo store: the time from starting the
# program to the page's first snapshot being answered, and the resident memory right after it
# (the program's own process, and with WebKit's helper processes added). Runs under Xvfb in a
# private HOME; a first, untimed session switches the page to the demo store and lets the
# stores be created and seeded, so every timed launch starts like a returning user's.
#   bench/launch.sh [RUNS]        (after a build: build/desktop/morvale)
set -euo pipefail
cd "$(dirname "$0")/.."
program=$PWD/build/desktop/morvale
[ -x "$program" ] || { echo "build the program first (build/desktop/morvale)" >&2; exit 1; }
exec desktop/tests/window/isolated python3 - "$program" "${1:-5}" <<'PYTHON'
import os, statistics, subprocess, sys, tempfile, time
sys.path.insert(0, os.path.join(os.getcwd(), "desktop", "tests", "window"))
from support import WebDriver, wait_for

program, runs = sys.argv[1], int(sys.argv[2])
data_dir = os.path.join(os.environ["HOME"], "store")

with WebDriver(program, data_dir) as driver:
    driver.execute("localStorage.setItem('morvale-demo', 'true')")
    time.sleep(2)  # WebKit writes local storage to disk a moment later
time.sleep(1)

def tree_rss_kib(pid):
    """VmRSS of the process and of all its descendants, in KiB."""
    def rss(p):
        try:
            with open(f"/proc/{p}/status") as f:
                return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
        except (OSError, StopIteration):
            return 0
    def children(p):
        found = []
        for task in os.listdir(f"/proc/{p}/task"):
            with open(f"/proc/{p}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
        return found
    own, total, todo = rss(pid), 0, [pid]
    while todo:
        p = todo.pop()
        total += rss(p)
        todo += children(p)
    return own, total

rows = []
for run in range(runs):
    errors = tempfile.TemporaryFile()
    started = time.time()
    process = subprocess.Popen([program, "--bench-first-snapshot"], stderr=errors,
                               stdout=subprocess.DEVNULL,
                               env=dict(os.environ, MORVALE_DATA_DIR=data_dir))
    def report():
        errors.seek(0)
        for line in errors.read().decode().splitlines():
            if line.startswith("first-snapshot-us "):
                return line.split()
    fields = wait_for("the first snapshot", report, timeout=60, step=0.01)
    own, total = tree_rss_kib(process.pid)
    assert fields[2] == "demo=1", f"the first snapshot was not on the demo store: {fields}"
    rows.append((int(fields[1]) / 1e6 - started, own / 1024, total / 1024))
    process.terminate()
    process.wait(timeout=10)
    time.sleep(0.5)

print(f"{'run':>4} {'launch to first snapshot (ms)':>30} {'RSS program (MiB)':>18} "
      f"{'RSS with WebKit processes (MiB)':>32}")
for i, (launch, own, total) in enumerate(rows, 1):
    print(f"{i:>4} {launch * 1000:>30.0f} {own:>18.1f} {total:>32.1f}")
print(f"{'med':>4} {statistics.median(r[0] for r in rows) * 1000:>30.0f} "
      f"{statistics.median(r[1] for r in rows):>18.1f} "
      f"{statistics.median(r[2] for r in rows):>32.1f}")
PYTHON
