"""Runs black-box test modules of tests/blackbox as root in the guest: the harness
and the tests are in /opt/tallimer-test/blackbox, the program is the guest's. One
line per test, PASS or FAIL, and under a failure the first lines of its report.

usage: blackbox_as_root.py MODULE...   (as python3 -m unittest names them)"""

import os
import sys
import unittest

sys.path.insert(0, "/opt/tallimer-test/lib")
from guest import TALLIMER, TEST, result  # noqa: E402

BLACKBOX = f"{TEST}/blackbox"
REPORT_LINES = 12


def name_of(test):
    """Class and method: the module is the case's."""
    return ".".join(test.id().split(".")[-2:])


class Lines(unittest.TestResult):
    """Every test's verdict as a result line; a test with a failed subtest fails."""

    def __init__(self):
        super().__init__()
        self.failed_tests = {}

    def fail_with(self, test, error):
        name = test.id()
        if name in self.failed_tests:
            return
        report = self._exc_info_to_string(error, test).splitlines()
        self.failed_tests[name] = True
        result(False, name_of(test), report[-1] if report else "failed")
        for line in report[:REPORT_LINES]:
            print("  " + line, flush=True)

    def addFailure(self, test, error):
        super().addFailure(test, error)
        self.fail_with(test, error)

    def addError(self, test, error):
        super().addError(test, error)
        self.fail_with(test, error)

    def addSubTest(self, test, subtest, error):
        super().addSubTest(test, subtest, error)
        if error is not None:
            self.fail_with(test, error)

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        result(False, name_of(test), f"skipped ({reason}): no test here may skip")
        self.failed_tests[test.id()] = True

    def addSuccess(self, test):
        super().addSuccess(test)
        if test.id() not in self.failed_tests:
            result(True, name_of(test), "passed as root")


def main():
    os.chdir(BLACKBOX)
    sys.path.insert(0, BLACKBOX)
    os.environ["TALLIMER"] = TALLIMER
    sys.dont_write_bytecode = True
    suite = unittest.defaultTestLoader.loadTestsFromNames(sys.argv[1:])
    outcome = Lines()
    suite.run(outcome)
    if outcome.testsRun == 0:
        result(False, "blackbox-as-root", f"no test found in {' '.join(sys.argv[1:])}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
