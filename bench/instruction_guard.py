#!/usr/bin/env python3
"""A performance guard that cannot flake: instruction counts under valgrind.

Counts, with callgrind, only the instructions that bench/instructions.cc
executes inside its measured_* functions, and checks:

  growth   each shape of bench/shapes.cc at n and 4n (n = 1,000 bytes of entry
           and URL): the matcher's count at 4n is at most 4.5 times that at
           n. A shape whose cost the plain rules themselves let grow with the
           square of the length (marked so in shapes.cc) is not checked so.
  rules    each shape at the program's bounds: the matcher executes no more
           instructions than the plain rules.
  reader   check_whitelist_stream on a generated list of 10,000 entries
           against its floor (the same reads and the same progress bytes
           printed, no matching): at most 1.25 times the floor's
           instructions per entry.

The counts do not depend on the machine's load; they can depend on the C
library's choice of string functions for the processor, which every count
of one run shares.

Usage: bench/instruction_guard.py [--build build/bench]
Exit status 0 when every check holds, 1 when one fails, 2 when it cannot run.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

GROWTH_BASE = 1000
GROWTH_LIMIT = 4.5
READER_ENTRIES = 10000
READER_LIMIT = 1.25

def die(message):
    print(f"instruction_guard: {message}", file=sys.stderr)
    sys.exit(2)


def count(program, scratch, *args):
    """Instructions executed inside the measured_* functions of one run."""
    out = os.path.join(scratch, "callgrind.out")
    run = subprocess.run(
        ["valgrind", "--tool=callgrind", "--toggle-collect=*measured_*",
         f"--callgrind-out-file={out}", program, *map(str, args)],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        die(f"{' '.join(map(str, args))} failed:\n{run.stderr}")
    with open(out) as f:
        for line in f:
            match = re.match(r"(?:summary|totals): (\d+)", line)
            if match:
                return int(match.group(1))
    die(f"no instruction count for {' '.join(map(str, args))}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/bench", help="the bench preset's build directory")
    options = parser.parse_args()
    program = os.path.join(options.build, "bench", "webrelay_instructions")
    if not os.access(program, os.X_OK):
        die(f"{program} is missing; build the bench preset first")
    if shutil.which("valgrind") is None:
        die("valgrind is missing")

    listed = subprocess.run([program, "list"], capture_output=True, text=True, check=True).stdout
    shapes = [(label, kind == "linear") for label, kind in (line.split() for line in listed.splitlines())]
    if not shapes:
        die("no shapes listed")

    failures = 0
    with tempfile.TemporaryDirectory(prefix="instruction-guard-", dir=options.build) as scratch:
        print(f"Matcher instructions: n = {GROWTH_BASE:,} against 4n, limit {GROWTH_LIMIT} "
              "(quadratic shapes: none); at the bounds against the plain rules, limit 1.00")
        for label, linear in shapes:
            n = count(program, scratch, "matcher", label, GROWTH_BASE)
            n4 = count(program, scratch, "matcher", label, 4 * GROWTH_BASE)
            growth = n4 / n
            matcher = count(program, scratch, "matcher", label, "bounds")
            plain = count(program, scratch, "plain", label, "bounds")
            rules = matcher / plain
            ok = (not linear or growth <= GROWTH_LIMIT) and rules <= 1.0
            print(f"  {label:<36} {n:>12,} {n4:>12,}  x{growth:5.2f}  "
                  f"{matcher:>12,} / {plain:>12,} = {rules:4.2f}  {'ok' if ok else 'FAILED'}")
            failures += not ok

        reader = count(program, scratch, "reader", READER_ENTRIES)
        floor = count(program, scratch, "floor", READER_ENTRIES)
        ratio = reader / floor
        ok = ratio <= READER_LIMIT
        print(f"\nReader instructions per entry against its floor ({READER_ENTRIES:,} entries); "
              f"limit {READER_LIMIT}")
        print(f"  check_whitelist_stream {reader / READER_ENTRIES:8.1f}  floor "
              f"{floor / READER_ENTRIES:8.1f}  x{ratio:5.3f}  {'ok' if ok else 'FAILED'}")
        failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
