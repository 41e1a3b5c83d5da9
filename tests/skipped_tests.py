#!/usr/bin/env python3
"""Lists the tests of the last ctest run that skipped, each with its reason,
and ends with the run's tally: "N passed, N failed, N skipped".

ctest names skipped tests but not why, and counts a test binary that runs
many cases as one test. ctest runs this after the tests
(CTEST_CUSTOM_POST_TEST) and it reads their output from ctest's log: a
GoogleTest case prints "[ RUN      ] NAME", on a skip "FILE:LINE: Skipped"
and its GTEST_SKIP message, and ends with "[       OK ] NAME", "[  SKIPPED ]
NAME" or "[  FAILED  ] NAME"; a test script prints "SKIP: reason" and exits
77. The tally counts each GoogleTest case once, whether its binary ran whole
or case by case, and every other test as ctest judged it.

Usage: skipped_tests.py BUILD_DIR
"""

import os
import re
import sys

TEST_LINE = re.compile(r"^\d+/\d+ Test: (.*)$")
# A failed case of a parameterised test adds ", where GetParam() = ...".
CASE_LINE = re.compile(r"^\[( RUN      |       OK |  SKIPPED |  FAILED  )\] ([^ ,]+)(.*)$")
VERDICT_LINE = re.compile(r"^Test (Passed|Failed|Skipped|Not Run)")


def skip_reason(lines):
    """The GTEST_SKIP message or "SKIP: " reason in lines, or None."""
    for i, line in enumerate(lines):
        if line.startswith("SKIP: "):
            return line[len("SKIP: "):]
        if line.endswith(": Skipped"):
            message = []
            for rest in lines[i + 1:]:
                if rest.startswith("[  SKIPPED ]"):
                    break
                message.append(rest.strip())
            return " ".join(m for m in message if m) or "(no reason given)"
    return None


class Tally:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.skipped = []  # (name, reason)

    def add_test(self, name, output, verdict):
        """One ctest test: its GoogleTest cases, or the test itself."""
        cases = self.add_cases(output)
        if cases == 0:
            if verdict == "Skipped":
                self.skipped.append((name, skip_reason(output) or "(no reason given)"))
            elif verdict == "Passed":
                self.passed += 1
            else:
                self.failed += 1
        elif verdict not in ("Passed", "Skipped") and not self.case_failed:
            # A crash or a timeout after the last case that ended.
            self.failed += 1

    def add_cases(self, output):
        """Counts the cases that ended in output; returns how many did."""
        cases = 0
        self.case_failed = False
        start = None
        for i, line in enumerate(output):
            match = CASE_LINE.match(line)
            if not match:
                continue
            kind, name = match.group(1).strip(), match.group(2)
            if kind == "RUN":
                start = i
                continue
            # GoogleTest's closing lists repeat the names of ended cases.
            if start is None:
                continue
            cases += 1
            if kind == "OK":
                self.passed += 1
            elif kind == "SKIPPED":
                self.skipped.append((name, skip_reason(output[start + 1:i]) or "(no reason given)"))
            else:
                self.failed += 1
                self.case_failed = True
            start = None
        return cases

    def line(self):
        return f"{self.passed} passed, {self.failed} failed, {len(self.skipped)} skipped"


def read_log(build_dir):
    # While the post-test command runs, ctest still writes this run's log
    # under a .tmp name; LastTest.log is the previous run's then.
    log = os.path.join(build_dir, "Testing", "Temporary", "LastTest.log")
    if os.path.exists(log + ".tmp"):
        log += ".tmp"
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def tally_of(text):
    tally = Tally()
    name = None
    output = None
    done = None  # the test whose output ended, waiting for its verdict
    for line in text.splitlines():
        match = TEST_LINE.match(line)
        if match:
            # Without the parameter note that ctest appends to a case's name.
            name, output = match.group(1).split("  # GetParam() = ")[0], None
        elif name is not None and output is None and line == "Output:":
            output = []
        elif output is not None and line == "<end of output>":
            done = (name, output[1:])  # past the dashed rule
            name, output = None, None
        elif output is not None:
            output.append(line)
        elif done is not None:
            verdict = VERDICT_LINE.match(line)
            if verdict:
                tally.add_test(done[0], done[1], verdict.group(1))
                done = None
    return tally


def main():
    text = read_log(sys.argv[1])
    if text is None:
        return 0
    tally = tally_of(text)
    if tally.skipped:
        print(f"\nSkipped tests and their reasons ({len(tally.skipped)}):")
        for name, reason in tally.skipped:
            print(f"  {name}: {reason}")
    print(tally.line())
    return 0


if __name__ == "__main__":
    sys.exit(main())
