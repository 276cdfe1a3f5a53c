"""bills.txt as the built program reads and writes it: the exact reports of a
refused load or save, lone line feeds, the 101 places, a save that changes
nothing, and a save that never loses the old list."""

import fcntl
import os
import random
import resource
import signal
import subprocess
import time
import unittest
from pathlib import Path

from harness import (TALLIMER, banner_for, base_env, bills, report,
                     run_in_fresh_directory, run_redirected, work_directory)


# Paid and not due: a run on 1993-05-17 changes nothing.
QUIET = bills(b" 5 ", (b"Phone", b"15", b"y"), (b"Rent", b"3", b"y"))
# On 1993-06-01 the new month clears the flags and nothing is due yet: the save must write.
JUNE = "1993-06-01"
QUIET_IN_JUNE = bills(b" 6 ", (b"Phone", b"15", b"N"), (b"Rent", b"3", b"N"))


def many_entries(count):
    return bills(b" 5 ", *[(b"Bill %d" % i, b"1", b"y") for i in range(count)])


class LoadReports(unittest.TestCase):
    CASES = [
        # (what, bills.txt or None, report)
        ("missing file", None, report("File not found", b"0002:0010")),
        ("empty file", b"", report("Input past end of file", b"0002:0020")),
        ("blanks only", b"     ", report("Input past end of file", b"0002:0020")),
        ("1Ah first", b"\x1a 5 \r\n", report("Input past end of file", b"0002:0020")),
        ("month line then blanks", b" 5 \r\n  ", report("Input past end of file", b"0002:0030")),
        ("a field of entry 101", many_entries(101) + b"Extra\r\n",
         report("Subscript out of range", b"0002:0030")),
    ]

    def test_refused_loads_report_exactly_and_touch_nothing(self):
        for what, before, expected in self.CASES:
            with self.subTest(what):
                result, after, names = run_in_fresh_directory(before, stdin=b"y")
                self.assertEqual(result.stdout, banner_for("05-17-1993") + expected)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(after, before)
                self.assertEqual(names, [] if before is None else ["bills.txt"])

    def test_directory_named_bills_txt(self):
        with work_directory() as directory:
            (directory / "bills.txt").mkdir()
            result = run_redirected(directory)
            self.assertEqual(result.stdout, banner_for("05-17-1993") +
                             report("Path/File access error", b"0002:0010"))

    def test_all_101_places_load(self):
        before = many_entries(101)
        result, after, _ = run_in_fresh_directory(before)
        self.assertEqual(result.stdout, banner_for("05-17-1993"))
        self.assertEqual(after, before)

    def test_a_locked_list_is_left_alone(self):
        with work_directory(QUIET) as directory:
            path = directory / "bills.txt"
            # Its own session, so that the sleep under flock goes with it.
            holder = subprocess.Popen(["flock", str(path), "sleep", "60"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      start_new_session=True)
            try:
                wait_until_locked(path)
                result = run_redirected(directory, date=JUNE)
            finally:
                os.killpg(holder.pid, signal.SIGKILL)
                holder.wait()
            self.assertEqual(result.stdout, banner_for("06-01-1993") +
                             report("Permission denied", b"0002:0010"))
            self.assertEqual(path.read_bytes(), QUIET)


def wait_until_locked(path, timeout=10.0):
    deadline = time.monotonic() + timeout
    with open(path, "rb") as probe:
        while time.monotonic() < deadline:
            try:
                fcntl.flock(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(probe, fcntl.LOCK_UN)
                time.sleep(0.02)
            except BlockingIOError:
                return
    raise AssertionError("flock never took the list")


class Saving(unittest.TestCase):
    CANONICAL_CASES = [
        # (what, date, bills.txt before, bills.txt after)
        ("hand-written, with a quoted name", "1993-05-10",
         b"5\r\nPhone, 15 ,N\r\n\"Gas, Electric\",20,n\r\nRent\r\n1\r\ny",
         bills(b" 5 ", (b"Phone", b"15", b"N"), (b'"Gas, Electric"', b"20", b"n"),
               (b"Rent", b"1", b"y"))),
        ("line feeds alone", "1993-05-17", b"5\nPhone\n15\ny\nRent\n3\ny\n", QUIET),
        ("bytes from 1Ah on", "1993-05-17", QUIET + b"\x1aRent\r\n", QUIET),
        ("month line only", "1993-05-17", b" 5 \r\n", bills(b" 5 ", (b"", b"", b""))),
        ("month and a name on the first line", "1993-05-17", b"5 May\r\n15\r\ny\r\n",
         bills(b" 5 ", (b"May", b"15", b"y"))),
    ]

    def test_lists_with_nothing_due_are_saved_canonical(self):
        for what, date, before, expected in self.CANONICAL_CASES:
            with self.subTest(what):
                result, after = run_in_fresh_directory(before, date=date)[:2]
                year, month, day = date.split("-")
                self.assertEqual(result.stdout, banner_for(f"{month}-{day}-{year}"))
                self.assertEqual(after, expected)

    def test_a_list_with_nothing_to_change_is_not_written(self):
        with work_directory(QUIET) as directory:
            path = directory / "bills.txt"
            os.utime(path, (1_000_000_000, 1_000_000_000))
            inode = path.stat().st_ino
            result = run_redirected(directory)
            self.assertEqual(result.stdout, banner_for("05-17-1993"))
            self.assertEqual(path.read_bytes(), QUIET)
            self.assertEqual(path.stat().st_mtime, 1_000_000_000)
            self.assertEqual(path.stat().st_ino, inode)

    def test_a_linked_list_stays_a_link(self):
        with work_directory() as directory:
            (directory / "real.txt").write_bytes(QUIET)
            os.chmod(directory / "real.txt", 0o640)
            (directory / "bills.txt").symlink_to("real.txt")
            run_redirected(directory, date=JUNE)
            self.assertTrue((directory / "bills.txt").is_symlink())
            self.assertEqual((directory / "real.txt").read_bytes(), QUIET_IN_JUNE)
            self.assertEqual((directory / "real.txt").stat().st_mode & 0o777, 0o640)
            self.assertEqual(sorted(p.name for p in directory.iterdir()),
                             ["bills.txt", "real.txt"])

    def test_a_file_size_limit_is_a_full_disk_that_keeps_the_list(self):
        # The new content needs more than the limit allows; the old list is only read.
        # Its last, partial block goes out at the close.
        before = bills(b" 5 ", (b"x" * 1500, b"15", b"y"))

        def limit_file_size():
            # As a shell leaves it: the program itself must keep the signal from killing it.
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))

        result, after, names = run_in_fresh_directory(before, date=JUNE, preexec=limit_file_size)
        self.assertEqual(result.stdout, banner_for("06-01-1993") +
                         report("Disk full", b"0003:0040"))
        self.assertEqual(after, before)
        self.assertEqual(names, ["bills.txt"])

    def test_a_read_only_list_refuses_the_save_and_keeps_its_bytes(self):
        for what, date, date_text in [("a save that must write", JUNE, "06-01-1993"),
                                      ("a save that changes nothing", "1993-05-17",
                                       "05-17-1993")]:
            with self.subTest(what), work_directory(QUIET) as directory:
                os.chmod(directory, 0o777)
                os.chmod(directory / "bills.txt", 0o444)
                # Another user, to whom the directory is open and the list closed.
                result = run_redirected(directory, date=date, user=65534)
                self.assertEqual(result.stdout, banner_for(date_text) +
                                 report("Path/File access error", b"0003:0010"))
                self.assertEqual((directory / "bills.txt").read_bytes(), QUIET)
                self.assertEqual(sorted(p.name for p in directory.iterdir()), ["bills.txt"])

    def test_a_run_killed_during_its_save_leaves_old_or_new(self):
        before = bills(b" 5 ", *[(b"Bill %d " % i + b"z" * 300, b"15", b"y") for i in range(100)])
        after_june = before.replace(b" 5 \r\n", b" 6 \r\n", 1).replace(b"\r\ny\r\n", b"\r\nN\r\n")
        generator = random.Random(5)
        with work_directory(before) as directory:
            path = directory / "bills.txt"
            for _ in range(12):
                path.write_bytes(before)
                run = subprocess.Popen([TALLIMER], cwd=directory, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, env=base_env(JUNE))
                time.sleep(generator.uniform(0.0, 0.008))  # a whole run takes a few ms
                run.send_signal(signal.SIGKILL)
                run.wait()
                self.assertIn(path.read_bytes(), (before, after_june))
            # The next run, holding the lock, clears what a killed save left behind.
            run_redirected(directory, date=JUNE)
            self.assertEqual(path.read_bytes(), after_june)
            self.assertEqual(sorted(p.name for p in directory.iterdir()), ["bills.txt"])


if __name__ == "__main__":
    unittest.main()
