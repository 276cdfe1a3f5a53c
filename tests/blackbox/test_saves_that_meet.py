"""Two runs that meet at a save. While the first run's new file is taking the list's
name (held there by a delay injected into the rename), a second run starts: it finds
the list in use and stops with "Permission denied" at 0002:0010, changing nothing,
and the first run's save ends as made, with no false report and no file of its
removed. A new file is a leftover only when its lock can be taken."""

import os
import subprocess
import time
import unittest

from harness import banner_for, binary_open_to_all, report, work_directory
from test_changed_list import (ANSWERED, LIST, NO_EXCHANGE, PAID, command_for, names_in,
                               read_until, run_answering, traced)

# Long enough for the second run to start and end on a loaded machine; the test
# fails, rather than passing unseen, when it was not.
DELAY_SECONDS = 4

# The call that gives the new file the name, held up after it has done so: the
# exchange, or where the names cannot be exchanged, the rename.
WAYS = (("by exchange", ("renameat2:delay_exit=%d" % (DELAY_SECONDS * 1000000),)),
        ("by rename without an exchange", (NO_EXCHANGE,
                                           "rename:delay_exit=%d" % (DELAY_SECONDS * 1000000))))


def wait_until(predicate, what, timeout=20):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(what + " never happened")
        time.sleep(0.01)


class SavesThatMeet(unittest.TestCase):
    def test_a_run_started_during_anothers_save_changes_nothing_and_reports_no_failure(self):
        for way, injections in WAYS:
            with self.subTest(way), work_directory(LIST) as directory, \
                    binary_open_to_all() as binary:
                path = directory / "bills.txt"
                command, env = command_for(binary, wrapper=traced(
                    "/dev/null", ["renameat2", "rename"], *injections))
                first = subprocess.Popen(command, cwd=directory, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         env=env)
                try:
                    asked = read_until(first, b"(Y/N)\r\n")
                    first.stdin.write(b"y")
                    first.stdin.flush()
                    # The new file has the list's name, and the first run waits.
                    wait_until(lambda: path.read_bytes() == PAID, "the first run's rename")
                    second_out, second_status = run_answering(directory, answer=b"")
                    self.assertIsNone(first.poll(), "the first run ended before the second: "
                                      "the delay is too short for this machine")
                    rest, err = first.communicate(timeout=30)
                finally:
                    if first.poll() is None:
                        first.kill()
                        first.wait()
                self.assertEqual(err, b"")
                self.assertEqual(asked + rest, ANSWERED)
                self.assertEqual(first.returncode, 0)
                self.assertEqual(second_out, banner_for("05-17-1993") +
                                 report("Permission denied", b"0002:0010"))
                self.assertEqual(second_status, 0)
                self.assertEqual(path.read_bytes(), PAID)
                self.assertEqual(names_in(directory), ["bills.txt"])

    def test_only_a_new_file_whose_lock_can_be_taken_is_a_leftover(self):
        with work_directory(LIST) as directory:
            held = directory / ".bills.txt.new-heldByASave"
            left = directory / ".bills.txt.new-leftByAKill"
            held.write_bytes(PAID)
            left.write_bytes(PAID)
            # Another run's save under way holds its new file's lock.
            holder = subprocess.Popen(["flock", "--exclusive", str(held), "cat"],
                                      stdin=subprocess.PIPE)
            try:
                wait_until(lambda: subprocess.run(
                    ["flock", "--nonblock", "--shared", str(held), "true"]).returncode != 0,
                    "the lock")
                out, status = run_answering(directory, answer=b"y")
            finally:
                holder.communicate(b"", timeout=10)
            self.assertEqual(out, ANSWERED)
            self.assertEqual(names_in(directory), [".bills.txt.new-heldByASave", "bills.txt"])
            self.assertEqual(held.read_bytes(), PAID)


if __name__ == "__main__":
    unittest.main()
