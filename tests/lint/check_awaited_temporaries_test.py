#!/usr/bin/env python3
"""The checker reports exactly the marked lines of its fixture, and fails on them."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import check_awaited_temporaries as checker  # noqa: E402

FIXTURE = os.path.join(HERE, "fixtures", "awaited_temporaries.cpp.in")
SCRIPT = os.path.join(HERE, "check_awaited_temporaries.py")


class CheckAwaitedTemporariesTest(unittest.TestCase):
    def test_reports_every_marked_line_and_no_other(self):
        with open(FIXTURE, encoding="utf-8") as source:
            text = source.read()
        marked = [number for number, line in enumerate(text.splitlines(), 1)
                  if line.rstrip().endswith("// offence")]
        self.assertGreater(len(marked), 10)
        reported = [line for line, _ in checker.find_offences(text)]
        self.assertEqual(reported, marked)

    def test_fails_with_file_and_line_on_a_planted_offence(self):
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(os.path.join(folder, "app"))
            with open(os.path.join(folder, "app", "clean.cpp"), "w", encoding="utf-8") as clean:
                clean.write("QCoro::Task<void> f(bool a, QString c) {\n"
                            "    const QString v = a ? c : QString();\n"
                            "    co_await g(v);\n"
                            "}\n")
            passing = subprocess.run([sys.executable, SCRIPT, "--root", folder, "app"],
                                     capture_output=True, text=True)
            self.assertEqual(passing.returncode, 0, passing.stdout + passing.stderr)
            self.assertEqual(passing.stdout, "")

            with open(os.path.join(folder, "app", "planted.h"), "w", encoding="utf-8") as planted:
                planted.write("// a ? b : c\n"
                              "QCoro::Task<void> f(bool a, QString c) {\n"
                              "    co_await g(c,\n"
                              "               a ? c : QString());\n"
                              "}\n")
            failing = subprocess.run([sys.executable, SCRIPT, "--root", folder, "app"],
                                     capture_output=True, text=True)
            self.assertEqual(failing.returncode, 1)
            self.assertEqual(failing.stdout.splitlines(),
                             [os.path.join("app", "planted.h") + ":4: conditional expression in a "
                              "statement that awaits (GCC 12 destroys it twice); build it in a "
                              "named local before the co_await"])


if __name__ == "__main__":
    unittest.main()
