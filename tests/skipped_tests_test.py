#!/usr/bin/env python3
"""The report after a ctest run: its tally counts each GoogleTest case once,
whether its binary ran whole or case by case, and every other test as ctest
judged it; each skipped case is listed with its own reason."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import skipped_tests  # noqa: E402


def block(number, name, output, verdict):
    return (f"{number}/9 Testing: {name}\n{number}/9 Test: {name}\n"
            f'Command: "/b/{name}"\nDirectory: /b\n"{name}" start time: now\nOutput:\n'
            "----------------------------------------------------------\n"
            f"{output}<end of output>\nTest time =   0.01 sec\n"
            "----------------------------------------------------------\n"
            f'Test {verdict}.\n"{name}" end time: now\n'
            "----------------------------------------------------------\n\n")


WHOLE_BINARY = """Running main() from gtest_main.cc
[==========] Running 4 tests from 2 test suites.
[ RUN      ] A.Passes
[       OK ] A.Passes (0 ms)
[ RUN      ] A.Skips
x.cc:3: Skipped
needs root

[  SKIPPED ] A.Skips (0 ms)
[ RUN      ] All/B.Fails/One
x.cc:9: Failure
[  FAILED  ] All/B.Fails/One, where GetParam() = One (1 ms)
[ RUN      ] All/B.Fails/Two
[       OK ] All/B.Fails/Two (0 ms)
[==========] 4 tests from 2 test suites ran. (1 ms total)
[  PASSED  ] 2 tests.
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] A.Skips
[  FAILED  ] 1 test, listed below:
[  FAILED  ] All/B.Fails/One, where GetParam() = One
"""

CRASHED = """[ RUN      ] C.First
[       OK ] C.First (0 ms)
[ RUN      ] C.Crashes
"""

ONE_CASE = """[ RUN      ] D.Skips
d.cc:1: Skipped
no display

[  SKIPPED ] D.Skips (0 ms)
"""


class TallyTest(unittest.TestCase):
    def test_counts_cases_and_other_tests(self):
        log = (block(1, "whole_test", WHOLE_BINARY, "Failed") +
               block(2, "crash_test", CRASHED, "Failed") +
               block(3, "D.Skips", ONE_CASE, "Skipped") +
               block(4, "script", "SKIP: lintian is missing\n", "Skipped") +
               block(5, "other", "no gtest here\n", "Passed") +
               block(6, "broken", "error\n", "Failed"))
        tally = skipped_tests.tally_of(log)
        # whole_test: 2 OK, 1 skipped, 1 failed; crash_test: 1 OK, the
        # crash; D.Skips; script; other passed; broken failed.
        self.assertEqual(tally.line(), "4 passed, 3 failed, 3 skipped")
        self.assertEqual(tally.skipped, [("A.Skips", "needs root"), ("D.Skips", "no display"),
                                         ("script", "lintian is missing")])


if __name__ == "__main__":
    unittest.main()
