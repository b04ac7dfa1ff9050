#!/usr/bin/env python3
"""Names the tests that the test suite skipped, and why, from the reports its ctest runs wrote
(--output-junit, with each test's output). A GoogleTest case that skipped is a test ctest did not run; a
Python file's cases are tests too, whether ctest counted the whole file as skipped or as passed.

Usage: skipped_tests.py REPORT...   Prints one line per skipped test (with the folder of the report, which
tells the build it ran in) and the number last.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

# unittest -v: "test_name (module.Class.test_name) ... skipped 'why'"
PYTHON_SKIP = re.compile(r"^(\w+) \([\w.]+\) \.\.\. skipped '(.*)'$", re.MULTILINE)
# GoogleTest: "file:line: Skipped", the message on the lines after it, then "[  SKIPPED ] Suite.Name".
GTEST_SKIP = re.compile(r": Skipped\n(.*?)\n*\[  SKIPPED \]", re.DOTALL)


def skipped_in(report):
    """(test, why) for every skipped test of one report."""
    out = []
    for case in ET.parse(report).getroot().iter("testcase"):
        name = case.get("name")
        output = case.findtext("system-out") or ""
        python = PYTHON_SKIP.findall(output)
        if python:
            out += [(f"{name}: {test}", why) for test, why in python]
        elif case.find("skipped") is not None:
            message = GTEST_SKIP.search(output)
            out.append((name, message.group(1).strip() if message else "no reason given"))
    return out


def main():
    skipped = []
    for report in sys.argv[1:]:
        build = os.path.basename(os.path.dirname(os.path.abspath(report)))
        skipped += [(build, test, why) for test, why in skipped_in(report)]
    for build, test, why in skipped:
        print(f"skipped in {build}/: {test}: {why}")
    print(f"{len(skipped)} tests skipped" if len(skipped) != 1 else "1 test skipped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
