#!/usr/bin/env python3
"""Lists the tests of the last ctest run that skipped, each with its reason.

ctest names skipped tests but not why. ctest runs this after the tests
(CTEST_CUSTOM_POST_TEST) and it reads their output from ctest's log: a
GoogleTest case prints "FILE:LINE: Skipped", its GTEST_SKIP message and
"[  SKIPPED ]"; a test script prints "SKIP: reason" and exits 77.

Usage: skipped_tests.py BUILD_DIR
"""

import os
import re
import sys

TEST_LINE = re.compile(r"^\d+/\d+ Test: (.*)$")


def reason_of(output):
    """The skip reason in one test's output, or None when it did not skip."""
    lines = output.splitlines()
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
    if any(line.startswith("[  SKIPPED ]") for line in lines):
        return "(no reason given)"
    return None


def main():
    # While the post-test command runs, ctest still writes this run's log
    # under a .tmp name; LastTest.log is the previous run's then.
    log = os.path.join(sys.argv[1], "Testing", "Temporary", "LastTest.log")
    if os.path.exists(log + ".tmp"):
        log += ".tmp"
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return 0
    skipped = []
    name = None
    output = None
    for line in text.splitlines():
        match = TEST_LINE.match(line)
        if match:
            # Without the parameter note that ctest appends to a case's name.
            name, output = match.group(1).split("  # GetParam() = ")[0], None
        elif name is not None and output is None and line == "Output:":
            output = []
        elif output is not None and line == "<end of output>":
            reason = reason_of("\n".join(output[1:]))  # past the dashed rule
            if reason is not None:
                skipped.append((name, reason))
            name, output = None, None
        elif output is not None:
            output.append(line)
    if skipped:
        print(f"\nSkipped tests and their reasons ({len(skipped)}):")
        for name, reason in skipped:
            print(f"  {name}: {reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
