"""The window tests' own reader of the program's output: lines the program writes while a test
reads its output over and over all stay there, in order, on both streams.
    python3 test_support.py      (run through ./isolated)"""

import os
import sys
import tempfile

from support import DEADLINE, Program

LINES = 4000
# A stand-in for the program: numbered lines on both streams, each written on its own.
WRITER = f"""
import sys
for n in range({LINES}):
    for stream in (sys.stdout, sys.stderr):
        stream.write(f"{{stream.name}} line {{n}}\\n")
        stream.flush()
"""


def expected(stream):
    return [f"{stream} line {n}" for n in range(LINES)]


def main(_program=None):
    with tempfile.TemporaryDirectory() as data_dir, \
            Program(sys.executable, data_dir, args=["-c", WRITER]) as writer:
        while writer.running():
            writer.stdout()
            writer.stderr()
        assert writer.wait(timeout=DEADLINE) == 0, writer.stderr()
        for name, text in (("<stdout>", writer.stdout()), ("<stderr>", writer.stderr())):
            lines = text.splitlines()
            wrong = next((i for i, (a, b) in enumerate(zip(lines, expected(name))) if a != b),
                         min(len(lines), LINES))
            assert lines == expected(name), \
                f"{name}: {len(lines)} lines of {LINES}, line {wrong} is {lines[wrong:wrong + 1]}"
    print("support: ok")


if __name__ == "__main__":
    main(*sys.argv[1:])
