#!/usr/bin/env python3
"""The number check reports exactly the marked lines of its fixture, and fails on them."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import check_number_conversions as checker  # noqa: E402

FIXTURE = os.path.join(HERE, "fixtures", "number_conversions.cpp.in")
SCRIPT = os.path.join(HERE, "check_number_conversions.py")


class CheckNumberConversionsTest(unittest.TestCase):
    def test_reports_every_marked_line_and_no_other(self):
        with open(FIXTURE, encoding="utf-8") as source:
            text = source.read()
        marked = [number for number, line in enumerate(text.splitlines(), 1)
                  if line.rstrip().endswith("// offence")]
        reported = [line for line, _ in checker.find_offences(text)]
        self.assertEqual(reported, marked)

    def test_fails_with_file_and_line_on_a_planted_offence(self):
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(os.path.join(folder, "app"))
            with open(os.path.join(folder, "app", "clean.cpp"), "w", encoding="utf-8") as clean:
                clean.write("qint64 f(double v) { return model::truncateTowardZero(v); }\n")
            passing = subprocess.run([sys.executable, SCRIPT, "--root", folder, "app"],
                                     capture_output=True, text=True)
            self.assertEqual(passing.returncode, 0, passing.stdout + passing.stderr)
            self.assertEqual(passing.stdout, "")

            with open(os.path.join(folder, "app", "planted.h"), "w", encoding="utf-8") as planted:
                planted.write("inline qint64 f(const Json& v) {\n"
                              "    return static_cast<qint64>(\n"
                              "        v.get<double>());\n"
                              "}\n")
            failing = subprocess.run([sys.executable, SCRIPT, "--root", folder, "app"],
                                     capture_output=True, text=True)
            self.assertEqual(failing.returncode, 1)
            self.assertEqual(failing.stdout.splitlines(),
                             [os.path.join("app", "planted.h") + ":2: a double converted to a 64-bit "
                              "integer without a range check; use model::clampedIntegerOf or "
                              "model::truncateTowardZero"])


if __name__ == "__main__":
    unittest.main()
