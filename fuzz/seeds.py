#!/usr/bin/env python3
"""Writes each fuzz target's seed corpus from the tests' own cases: the string literals of the
test files that look like the target's input (adjacent literals joined, as C++ joins them).

usage: seeds.py SOURCE_DIR OUTPUT_DIR
"""
import hashlib
import json
import pathlib
import re
import sys

LITERAL = re.compile(r'R"\((.*?)\)"|"((?:[^"\\\n]|\\.)*)"', re.S)
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\", "0": "\0"}


def literals(path):
    """Every run of adjacent string literals in a C++ file, joined, split into lines."""
    text = path.read_text(encoding="utf-8")
    runs, current, last_end = [], None, -1
    for match in LITERAL.finditer(text):
        raw, plain = match.group(1), match.group(2)
        value = raw if raw is not None else re.sub(
            r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), plain)
        if current is not None and text[last_end:match.start()].strip() == "":
            current += value
        else:
            if current is not None:
                runs.append(current)
            current = value
        last_end = match.end()
    if current is not None:
        runs.append(current)
    lines = []
    for run in runs:
        lines.extend(part for part in run.split("\n") if part.strip())
    return lines


def parses(text):
    try:
        json.loads(text)
        return True
    except ValueError:
        return False


def main():
    source, output = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    core_tests = source / "orvik-core" / "tests"
    desktop_tests = source / "desktop" / "tests"
    payload_files = [core_tests / "json_forms_test.cpp", core_tests / "hostile_payload_test.cpp"]
    aw_files = [core_tests / "activitywatch_test.cpp", core_tests / "sync_test.cpp"]
    bridge_files = sorted(desktop_tests.glob("*_test.cpp"))

    def gather(files, keep):
        found = []
        for path in files:
            if path.exists():
                found.extend(t for t in literals(path) if keep(t))
        return found

    bridge_lines = gather(bridge_files, lambda t: t.startswith('{"id"'))
    actions = re.findall(r'\{"([a-z_]+)", [a-z_]+_action',
                         (source / "orvik-core" / "src" / "entry" / "dispatch.cpp").read_text())
    dispatch = [f"\0{name}\n{payload}" for name in actions for payload in ("null", "{}")]
    for line in bridge_lines:
        if parses(line):
            args = json.loads(line).get("args")
            if isinstance(args, dict) and isinstance(args.get("action"), str):
                demo = "\1" if args.get("demo") is True else "\0"
                dispatch.append(demo + args["action"] + "\n" + json.dumps(args.get("payload")))

    # Bodies nested around the depth bound, which no literal of the tests spells out.
    event = '[{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":%s}]'
    deep_events = [event % ("[" * n + "]" * n) for n in (70, 1021, 1022, 1023)]
    # Numbers no double holds, which Python writes with all their digits for whatever a watcher
    # posted: in each member of an event and inside an id, the event followed by a plain one; in
    # the server's info and in a bucket's description.
    huge = ["9" * 310, "-" + "1" * 400, "1e400", "-1E+400"]
    plain = '{"id":2,"timestamp":"2025-03-02T09:00:00Z","duration":2,"data":{"app":"B"}}'
    odd_events = ['{"id":N,"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}}',
                  '{"id":[1,{"n":N}],"timestamp":"2025-03-02T08:00:00Z","duration":1,"data":{}}',
                  '{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":N,"data":{}}',
                  '{"id":1,"timestamp":"2025-03-02T08:00:00Z","duration":1,"x":N,'
                  '"data":{"n":N,"title":N,"app":"A"}}']
    huge_events = [f"[{e.replace('N', n)},{plain}]" for n in huge for e in odd_events]
    huge_listings = [f'{{"hostname":"desk","n":{n}}}\0{{"w":{{"type":"currentwindow",'
                     f'"hostname":"desk","data":{{"n":[{n}]}}}},"x":{n}}}' for n in huge]
    huge_listings += [f"{n}\0{{}}" for n in huge]

    corpora = {
        "payload_readers": gather(payload_files, lambda t: t.startswith("{")),
        # Bodies, and single events as bodies of one.
        "activitywatch_events": gather(aw_files, lambda t: t.startswith("["))
        + [f"[{t}]" for t in gather(aw_files, lambda t: t.startswith('{"id"'))]
        + deep_events + huge_events,
        "activitywatch_buckets": gather(aw_files, lambda t: t.startswith("{")) + huge_listings,
        "bridge_line": bridge_lines,
        "dispatch": dispatch,
    }
    for target, seeds in corpora.items():
        folder = output / target
        folder.mkdir(parents=True, exist_ok=True)
        for seed in seeds:
            data = seed.encode("utf-8", "surrogateescape")
            (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)
        print(f"seeds: {target}: {len(list(folder.iterdir()))}")


if __name__ == "__main__":
    main()
