#!/usr/bin/env python3
"""scripts/retried-tests on a log CTest wrote with --repeat until-pass:2.

In the fixture "flaky" failed (its output holds the text of a pass) and then
passed, "bad" failed both runs, "good" and "prog" passed at once: only
"flaky" needed the retry.
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "retried-tests")
FIXTURE = os.path.join(HERE, "fixtures", "retried_tests_LastTest.log")


def run(log):
    return subprocess.run([sys.executable, SCRIPT, log], capture_output=True, text=True, check=True).stdout


def main():
    failures = []
    for name, log, expected in [
        ("a run with one retried test", FIXTURE, "flaky\n"),
        ("no log yet", os.path.join(HERE, "fixtures", "absent.log"), ""),
    ]:
        got = run(log)
        if got != expected:
            failures.append(f"{name}: expected {expected!r}, got {got!r}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
