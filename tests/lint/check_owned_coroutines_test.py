#!/usr/bin/env python3
"""The owned-coroutine checker reports exactly the marked lines of its fixture, and fails on them."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import check_owned_coroutines as checker  # noqa: E402

FIXTURE = os.path.join(HERE, "fixtures", "owned_coroutines.cpp.in")
SCRIPT = os.path.join(HERE, "check_owned_coroutines.py")


class CheckOwnedCoroutinesTest(unittest.TestCase):
    def test_reports_every_marked_line_and_no_other(self):
        with open(FIXTURE, encoding="utf-8") as source:
            text = source.read()
        marked = [number for number, line in enumerate(text.splitlines(), 1)
                  if line.rstrip().endswith("// offence")]
        reported = [line for line, _, _ in checker.find_offences(text)]
        self.assertEqual(reported, marked)

    def test_fails_with_file_and_line_on_a_planted_offence(self):
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(os.path.join(folder, "app", "ui"))
            planted = os.path.join(folder, "app", "ui", "page.cpp")
            with open(planted, "w", encoding="utf-8") as source:
                source.write("OwnedTask<void> Page::load() {\n    co_await next();\n}\n")
            passing = subprocess.run([sys.executable, SCRIPT, "--root", folder, "app/ui"],
                                     capture_output=True, text=True)
            self.assertEqual(passing.returncode, 0, passing.stdout + passing.stderr)
            with open(planted, "a", encoding="utf-8") as source:
                source.write("QCoro::Task<void> Page::save() {\n    co_await next();\n}\n")
            failing = subprocess.run([sys.executable, SCRIPT, "--root", folder, "app/ui"],
                                     capture_output=True, text=True)
            self.assertEqual(failing.returncode, 1)
            self.assertEqual(failing.stdout.splitlines(),
                             [os.path.join("app/ui", "page.cpp") + ":4: a member coroutine going on "
                              "after a wait without its object (return OwnedTask)"])


if __name__ == "__main__":
    unittest.main()
