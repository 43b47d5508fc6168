"""Counts the tests of JUnit XML reports (pytest's --junitxml, CTest's
--output-junit) for tools/test.sh: prints a line for each test that failed
(a failure or an error in its report: pytest-xdist reports a worker that died
as an error of the test it ran), then the last line "PASSED FAILED SKIPPED".

    python3 tools/junit_counts.py REPORT.xml... [--every-file-of DIR]

A report that is missing or unreadable counts as one failure.  With
--every-file-of DIR, so does each DIR/test_*.py that no test of the reports
came from (a file that collects no test)."""

import argparse
import glob
import os
import sys
import xml.etree.ElementTree as ElementTree


def outcome(case):
    """The outcome of one <testcase>: "failed", "skipped" or "passed"."""
    if case.find("failure") is not None or case.find("error") is not None or case.get("status") == "fail":
        return "failed"
    if case.find("skipped") is not None:
        return "skipped"
    return "passed"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("reports", nargs="+")
    parser.add_argument("--every-file-of", metavar="DIR")
    args = parser.parse_args(argv)
    counts = dict.fromkeys(("passed", "failed", "skipped"), 0)
    modules = set()
    for path in args.reports:
        try:
            cases = list(ElementTree.parse(path).getroot().iter("testcase"))
        except (OSError, ElementTree.ParseError) as error:
            print(f"   no report: {error}")
            counts["failed"] += 1
            continue
        for case in cases:
            result = outcome(case)
            counts[result] += 1
            # pytest: classname "tests.test_x" (its file), name "test_y[params]"
            # (a collection error: classname "", name its file); CTest: both the test's name.
            name, classname = case.get("name", ""), case.get("classname", "")
            modules.add(classname)
            if result == "failed":
                where = "" if classname in ("", name) else classname.replace(".", "/") + ".py::"
                print(f"   failed: {where}{name}")
    if args.every_file_of:
        for path in sorted(glob.glob(os.path.join(args.every_file_of, "test_*.py"))):
            module = os.path.splitext(os.path.normpath(path))[0].replace(os.sep, ".")
            if module not in modules:
                print(f"   failed: {path} (no test ran from it)")
                counts["failed"] += 1
    print(counts["passed"], counts["failed"], counts["skipped"])


if __name__ == "__main__":
    main(sys.argv[1:])
