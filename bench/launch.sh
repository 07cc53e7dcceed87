#!/usr/bin/env bash
# Launch benchmark: the time from starting the desktop program to its page holding the first
# snapshot reply, and to the first frame painted with the Day page's rows, on a live store of
# 100,000 entries (a day of about 400 entries) and on the demo store, beside their floor in the
# same run and the same Xvfb: a bare GTK 3 + WebKitGTK window (build/bench/bench-bare-window)
# loading a tiny local page that reports when it has been painted. Also the resident memory
# right after the paint (the program's own process, and with WebKit's helper processes added).
# The program takes its marks with MORVALE_BENCH_PROBE set (desktop/src/gtk/bench_probe.hpp).
#
# Runs under Xvfb in a private HOME. Each kind gets its own web-data folder; an untimed first
# launch of each creates and seeds what a returning user already has (and switches the demo
# kind's page to the demo store), then the kinds take turns, each turn in a shuffled order, for
# RUNS timed launches each. The machine's load drifts over a run, so beside the ratio of the
# medians each kind also shows the median of its ratios to the bare window's launch in the same
# turn.
# With MORVALE_COMPARE set to another build of the program (one with the same probe), that
# program's two kinds take their turns in the same run, on copies of the same stores.
#   bench/launch.sh [RUNS] [ENTRIES]     (after a build: build/desktop/morvale, build/bench/)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MORVALE_BUILD:-$PWD/build}
for program in "$build/desktop/morvale" "$build/bench/bench-bare-window" \
               "$build/bench/bench-make-store"; do
  [ -x "$program" ] || { echo "build the program and the benchmarks first ($program)" >&2; exit 1; }
done
compare=${MORVALE_COMPARE:-}
if [ -n "$compare" ] && [ ! -x "$compare" ]; then
  echo "MORVALE_COMPARE is not a program: $compare" >&2; exit 1
fi
exec desktop/tests/window/isolated python3 - "$build" "${1:-11}" "${2:-100000}" "$compare" <<'PYTHON'
import os, random, shutil, statistics, subprocess, sys, tempfile, time
sys.path.insert(0, os.path.join(os.getcwd(), "desktop", "tests", "window"))
from support import WebDriver, descendants, wait_for, whole_text

build, runs, entries, compare = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
program = os.path.join(build, "desktop", "morvale")
bare = os.path.join(build, "bench", "bench-bare-window")
home = os.environ["HOME"]

PROGRAM_MARKS = ("first-snapshot-us", "rows-painted-us")

def kind(name, binary, marks, demo):
    web_data = os.path.join(home, name, "web")
    data_dir = os.path.join(home, name, "store")
    os.makedirs(web_data)
    return dict(name=name, binary=binary, marks=marks, demo=demo,
                env=dict(os.environ, XDG_DATA_HOME=web_data, MORVALE_DATA_DIR=data_dir,
                         MORVALE_BENCH_PROBE="1"))

def program_kinds(binary, label):
    return [kind(f"{label}live store, {entries} entries", binary, PROGRAM_MARKS, "demo=0"),
            kind(f"{label}demo store", binary, PROGRAM_MARKS, "demo=1")]

def prepare(live, demo, first):
    """The live kind's store, made (or copied from `first`), and the demo kind's page switched
    to the demo store with its store seeded by an untimed launch."""
    store = live["env"]["MORVALE_DATA_DIR"]
    if first is None:
        subprocess.run([os.path.join(build, "bench", "bench-make-store"), store, str(entries)],
                       check=True)
    else:
        shutil.copytree(first["env"]["MORVALE_DATA_DIR"], store)
    saved = dict(os.environ)
    os.environ.update(demo["env"])
    with WebDriver(demo["binary"], demo["env"]["MORVALE_DATA_DIR"]) as driver:
        driver.execute("localStorage.setItem('morvale-demo', 'true')")
        time.sleep(2)  # WebKit writes local storage to disk a moment later
    os.environ.clear()
    os.environ.update(saved)
    time.sleep(1)

kinds = [kind("bare window", bare, ("painted-us",), None), *program_kinds(program, "")]
prepare(kinds[1], kinds[2], None)
if compare:
    kinds += program_kinds(compare, "compared: ")
    prepare(kinds[3], kinds[4], kinds[1])

def tree_rss_kib(pid):
    """VmRSS of the process and of all its descendants, in KiB."""
    def rss(p):
        try:
            with open(f"/proc/{p}/status") as f:
                return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
        except (OSError, StopIteration):
            return 0
    return rss(pid), sum(map(rss, [pid, *descendants(pid)]))

launches = 0

def launch(k):
    global launches
    launches += 1
    output = tempfile.TemporaryFile()
    started = time.time()
    process = subprocess.Popen([k["binary"]], stderr=output, stdout=output, env=k["env"])
    found = {}
    def report():
        found.update({line.split()[0]: line.split()
                      for line in whole_text(output).splitlines()
                      if line.split()[:1] and line.split()[0] in k["marks"]})
        return found if len(found) == len(k["marks"]) else None
    try:
        fields = wait_for(f"the {k['name']}", report, timeout=60, step=0.005)
    except AssertionError:
        # Whether it ended or hangs, and what it said, is all there is to tell the cause by.
        status = process.poll()
        state = "was still running" if status is None else f"had exited with status {status}"
        kept = os.path.join(build, f"launch-{os.getpid()}-{launches}.log")
        with open(kept, "w") as f:
            f.write(whole_text(output))
        missing = ", ".join(mark for mark in k["marks"] if mark not in found)
        print(f"launch {launches}, {k['name']}: no {missing} within 60 s; the program {state}; "
              f"its output is kept in {kept}", file=sys.stderr)
        raise
    own, total = tree_rss_kib(process.pid)
    if k["demo"] is not None:
        snapshot, painted = (fields[mark] for mark in PROGRAM_MARKS)
        assert snapshot[2] == k["demo"], f"{k['name']}: the first snapshot was {snapshot}"
        assert painted[2] != "rows=0", f"{k['name']}: the day was painted without rows"
    process.terminate()
    process.wait(timeout=10)
    time.sleep(0.5)
    return [int(fields[mark][1]) / 1e6 - started for mark in k["marks"]], own / 1024, total / 1024

for k in kinds:  # untimed: caches, the stores' first open, the demo seed
    launch(k)
rows = {k["name"]: [] for k in kinds}
# Each turn takes the kinds in an order of its own, so that no kind always follows the same
# one (the previous launch's helpers may still be ending).
order = random.Random(16)
for run in range(runs):
    for k in order.sample(kinds, len(kinds)):
        rows[k["name"]].append(launch(k))

floors = [r[0][0] for r in rows[kinds[0]["name"]]]
floor = statistics.median(floors)
print(f"{'launch to':<58} {'median ms':>10} {'x bare':>7} {'paired':>7} {'RSS MiB':>8} "
      f"{'with WebKit':>12}  runs (ms)")
for k in kinds:
    r = rows[k["name"]]
    for m, mark in enumerate(k["marks"]):
        times = [x[0][m] for x in r]
        median = statistics.median(times)
        paired = statistics.median(t / f for t, f in zip(times, floors))
        each = " ".join(f"{t * 1000:.0f}" for t in times)
        print(f"{k['name'] + ': ' + mark.removesuffix('-us'):<58} {median * 1000:>10.0f} "
              f"{median / floor:>7.2f} {paired:>7.2f} {statistics.median(x[1] for x in r):>8.1f} "
              f"{statistics.median(x[2] for x in r):>12.1f}  {each}")
PYTHON
