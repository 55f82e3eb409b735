#!/usr/bin/env python3
"""What a ctest run's JUnit file says, for a stage line of make test.

  test_report.py summary FILE    one line: "111 passed, 3 skipped: no mount namespace"
  test_report.py failures FILE   each failed test, and its first failing assertion

A skip's reason is the first line of the test's skip message, less what it
says in parentheses, so that tests skipped for one cause count together.
Lines are cut to fit a terminal of 80 columns; paths under the current
directory are shown relative to it.
"""
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

WIDTH = 79
MOST_ASSERTION_LINES = 8


def fitted(line):
    line = line.replace(os.getcwd() + "/", "")
    return line if len(line) <= WIDTH else line[: WIDTH - 3] + "..."


def test_name(case):
    # gtest_discover_tests adds "  # GetParam() = ..." to a parameterised name.
    return case.get("name", "").split("  # ")[0]


def output_of(case):
    out = case.find("system-out")
    return (out.text or "") if out is not None else ""


def skip_reason(case):
    lines = output_of(case).splitlines()
    for i, line in enumerate(lines):
        if re.search(r":\d+: Skipped$", line) and i + 1 < len(lines) and lines[i + 1].strip():
            return re.sub(r"\s*\(.*\)\s*$", "", lines[i + 1]).strip()
    return "no reason given"


def first_assertion(case):
    """The lines of the first failure that the test reports."""
    lines = output_of(case).splitlines()
    for i, line in enumerate(lines):
        gtest = re.search(r"(:\d+|^unknown file): Failure$", line)
        if gtest or line.startswith("FAIL: ") or "ERROR: AddressSanitizer" in line or \
                "runtime error:" in line:
            taken = [line]
            for following in lines[i + 1:]:
                if following.startswith("[  ") or following.startswith("FAIL: ") or \
                        re.search(r"(:\d+|^unknown file): Failure$", following) or \
                        len(taken) == MOST_ASSERTION_LINES:
                    break
                taken.append(following)
            return taken
    # Neither an assertion nor a sanitizer's report: how the output ended.
    return [line for line in lines if line.strip()][-3:]


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("summary", "failures"):
        sys.exit("usage: test_report.py summary|failures FILE")
    cases = ElementTree.parse(sys.argv[2]).getroot().iter("testcase")
    passed, failed, skipped = [], [], {}
    for case in cases:
        status = case.get("status")
        if status == "run":
            passed.append(case)
        elif case.find("skipped") is not None:
            skipped.setdefault(skip_reason(case), []).append(case)
        else:
            failed.append(case)
    if sys.argv[1] == "summary":
        words = [f"{len(passed)} passed"]
        if failed:
            words.append(f"{len(failed)} failed")
        if skipped:
            count = sum(len(tests) for tests in skipped.values())
            reasons = "; ".join(reason if len(skipped) == 1 else f"{len(tests)} {reason}"
                                for reason, tests in skipped.items())
            words.append(f"{count} skipped: {reasons}")
        print(", ".join(words))
        return
    for case in failed:
        print(fitted(f"FAILED: {test_name(case)}"))
        for line in first_assertion(case):
            print(fitted("  " + line))


if __name__ == "__main__":
    main()
