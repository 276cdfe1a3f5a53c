"""Odd files and odd limits that a login machine can have: a file-size limit, a
bills.txt that is no regular file, an input without end, a byte-order mark. Each run
ends with its report and status 0, the list byte for byte as it was, no temporary
file left, and in a terminal the terminal handed back."""

import os
import re
import resource
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import (PaneRun, TALLIMER, banner_for, base_env, bills, prompt, report,
                     run_in_fresh_directory, run_redirected, work_directory)

HIT_ANY_KEY = "Hit any key to return to system"


def report_row(message, address):
    return message + " in module TALLIMER at address " + address


def names_in(directory):
    return sorted(p.name for p in Path(directory).iterdir() if not p.name.startswith(".stty")
                  and p.name not in (".status", ".pid"))


# 80 bills due on the 1st and unpaid: answered y, the new list is more than 1 KB.
EIGHTY_DUE = bills(b" 5 ", *[(b"Bill %d" % i, b"1", b"N") for i in range(80)])


def default_file_size_signal(limit):
    """For preexec_fn: the file-size limit `limit`, with SIGXFSZ as a shell leaves it."""

    def prepare():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    return prepare


class FileSizeLimit(unittest.TestCase):
    """ulimit -f below the new list's size: the save's write fails with EFBIG, which is
    a full disk, and the old list stays. SIGXFSZ is not ignored here: the program
    must ignore it itself."""

    def test_redirected(self):
        self.assertGreater(len(EIGHTY_DUE), 1024)
        result, after, names = run_in_fresh_directory(
            EIGHTY_DUE, stdin=b"y" * 80, preexec=default_file_size_signal(1024))
        shown = b"".join(prompt(b"BILL %d" % i) for i in range(80))
        # The new list's last, partial block goes out at the close.
        self.assertEqual(result.stdout, banner_for("05-17-1993") + shown +
                         report("Disk full", b"0003:0040"))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(after, EIGHTY_DUE)
        self.assertEqual(names, ["bills.txt"])

    def test_in_a_terminal(self):
        run = PaneRun(self, EIGHTY_DUE, before="ulimit -f 1;")
        run.tmux.wait_for(lambda rows: "Are you going to do it today?  (Y/N)" in rows)
        run.tmux.literal("y" * 80)
        rows = run.tmux.wait_for(lambda rows: HIT_ANY_KEY in rows)
        at = rows.index(HIT_ANY_KEY)
        self.assertEqual(rows[at - 2], report_row("Disk full", "0003:0040"))
        self.assertEqual(run.end_key_wait(), 0)
        run.assert_handed_back()
        self.assertEqual(run.saved, EIGHTY_DUE)
        self.assertEqual(names_in(run.directory), ["bills.txt"])


DEVICE_NUMBERS = {"zero": (1, 5), "null": (1, 3), "urandom": (1, 9)}


def device_node(directory, name):
    """A path to the character device /dev/`name`. As root, a node of the directory's
    own for the same device, so that a save that went wrong would replace that node
    and never the machine's; a plain user could not replace /dev/`name` anyway."""
    if os.geteuid() != 0:
        return "/dev/" + name
    node = directory / ("dev-" + name)
    os.mknod(node, stat.S_IFCHR | 0o666, os.makedev(*DEVICE_NUMBERS[name]))
    return str(node)


def own_nodes(directory, device):
    """The names that device_node added to `directory`."""
    return [Path(device).name] if Path(device).parent == directory else []


# Hang guards, not timings: a refusal or a capped load takes milliseconds
# (bench/run measures both); five seconds is what a loaded two-core machine
# never reaches, while an open that waits on a FIFO or a read without end fails.
HANG_GUARD = 5.0


def timed_run(directory, **kwargs):
    """A redirected run and its wall-clock time; a hang ends it after 10 s."""
    start = time.monotonic()
    result = run_redirected(directory, timeout=10, **kwargs)
    return result, time.monotonic() - start


class Refusal(unittest.TestCase):
    """bills.txt that is a FIFO, a device or a socket: refused at the opening without a
    wait, with an answer waiting, and left what it was."""

    REFUSED = banner_for("05-17-1993") + report("Path/File access error", b"0002:0010")

    def assert_refused(self, directory, still, extra=()):
        result, seconds = timed_run(directory, stdin=b"y")
        self.assertEqual(result.stdout, self.REFUSED)
        self.assertEqual(result.returncode, 0)
        self.assertLess(seconds, HANG_GUARD)
        self.assertTrue(still(os.lstat(directory / "bills.txt").st_mode))
        self.assertEqual(names_in(directory), sorted(["bills.txt", *extra]))


class NotARegularFile(Refusal):
    # A device node as bills.txt needs root to make: tests/blackbox/as_root/ has it.

    def test_fifo(self):
        with work_directory() as directory:
            os.mkfifo(directory / "bills.txt")
            self.assert_refused(directory, stat.S_ISFIFO)

    def test_links_to_devices(self):
        # As root, a save over /dev/urandom would replace the device node itself.
        for name in ("zero", "urandom", "null"):
            with self.subTest(name), work_directory() as directory:
                device = device_node(directory, name)
                before = os.stat(device)
                (directory / "bills.txt").symlink_to(device)
                self.assert_refused(directory, stat.S_ISLNK, extra=own_nodes(directory, device))
                after = os.stat(device)
                self.assertTrue(stat.S_ISCHR(after.st_mode))
                self.assertEqual((after.st_ino, after.st_rdev), (before.st_ino, before.st_rdev))

    def test_socket(self):
        with work_directory() as directory, socket.socket(socket.AF_UNIX) as listening:
            listening.bind(str(directory / "bills.txt"))
            listening.listen()
            self.assert_refused(directory, stat.S_ISSOCK)

    def test_fifo_in_a_terminal(self):
        run = PaneRun(self, None, before="mkfifo bills.txt;")
        rows = run.tmux.wait_for(lambda rows: HIT_ANY_KEY in rows)
        self.assertEqual(rows[10], report_row("Path/File access error", "0002:0010"))
        self.assertEqual(run.end_key_wait(), 0)
        run.assert_handed_back()
        self.assertTrue(stat.S_ISFIFO(os.lstat(run.directory / "bills.txt").st_mode))
        self.assertEqual(names_in(run.directory), ["bills.txt"])


MEMORY_LIMIT_KIB = 200000  # ulimit -v 200000
CAP = 16 << 20  # the bytes the load reads at most, as the manual names it


def run_measured(directory, stdin=b"", date="1993-05-17"):
    """A redirected run under ulimit -v 200000 through /usr/bin/time -v: the result,
    its wall-clock seconds and its peak resident memory in bytes."""

    def limit_memory():
        limit = MEMORY_LIMIT_KIB * 1024
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    with tempfile.NamedTemporaryFile(prefix="tallimer-time-") as stats:
        start = time.monotonic()
        completed = subprocess.run(["/usr/bin/time", "-v", "-o", stats.name, TALLIMER],
                                   cwd=directory, input=stdin, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=base_env(date), timeout=20,
                                   preexec_fn=limit_memory)
        seconds = time.monotonic() - start
        text = Path(stats.name).read_text()
    assert completed.stderr == b"", completed.stderr
    peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    return completed, seconds, peak_kib * 1024


class BoundedMemory(unittest.TestCase):
    """Under ulimit -v 200000 every input ends without a hang, with a report at the
    load's own position (never 0000:0000), and never holds much more than the cap."""

    def assert_bounded(self, directory, expected_stdout, stdin=b"", extra=()):
        completed, seconds, peak = run_measured(directory, stdin=stdin)
        self.assertEqual(completed.stdout, expected_stdout)
        self.assertEqual(completed.returncode, 0)
        self.assertLess(seconds, HANG_GUARD)
        self.assertLess(peak, 2 * CAP)
        self.assertEqual(names_in(directory), sorted(["bills.txt", *extra]))

    def test_endless_and_huge_inputs(self):
        too_long = banner_for("05-17-1993") + report("Out of string space", b"0002:0020")
        cases = [
            # (what, how bills.txt is made)
            ("a 3 GB sparse file: NULs, which the reader drops",
             lambda path: os.truncate(path, 3 << 30)),
            ("the month, then blank lines past the cap",
             lambda path: path.write_bytes(b" 5 \r\n" + b"\r\n" * (CAP // 2))),
            ("the month, then blanks past the cap",
             lambda path: path.write_bytes(b" 5 \r\n" + b" " * CAP)),
        ]
        for what, make in cases:
            with self.subTest(what), work_directory() as directory:
                path = directory / "bills.txt"
                path.touch()
                make(path)
                before = path.stat()
                self.assert_bounded(directory, too_long, stdin=b"y")
                after = path.stat()
                self.assertEqual((after.st_size, after.st_mtime_ns, after.st_ino),
                                 (before.st_size, before.st_mtime_ns, before.st_ino))

    def test_a_link_to_an_endless_device(self):
        with work_directory() as directory:
            device = device_node(directory, "zero")
            (directory / "bills.txt").symlink_to(device)
            self.assert_bounded(directory, banner_for("05-17-1993") +
                                report("Path/File access error", b"0002:0010"), stdin=b"y",
                                extra=own_nodes(directory, device))

    def test_the_largest_list_still_runs(self):
        # 101 bills of three 32,767-byte fields, all paid: nothing due, nothing written.
        field = 32767
        largest = bills(b" 5 ", *[(b"n" * field, b"1" + b"x" * (field - 1), b"y" * field)
                                  for _ in range(101)])
        with work_directory(largest) as directory:
            self.assert_bounded(directory, banner_for("05-17-1993"))
            self.assertEqual((directory / "bills.txt").read_bytes(), largest)

    def test_in_a_terminal(self):
        run = PaneRun(self, None, before="truncate -s 3G bills.txt; ulimit -v 200000;")
        rows = run.tmux.wait_for(lambda rows: HIT_ANY_KEY in rows)
        self.assertEqual(rows[10], report_row("Out of string space", "0002:0020"))
        self.assertEqual(run.end_key_wait(), 0)
        run.assert_handed_back()
        self.assertEqual((run.directory / "bills.txt").stat().st_size, 3 << 30)
        self.assertEqual(names_in(run.directory), ["bills.txt"])


BOM = b"\xef\xbb\xbf"


class ByteOrderMark(unittest.TestCase):
    """A list saved by an editor that writes a UTF-8 byte-order mark runs exactly as the
    same list without it; the save writes no mark."""

    CASES = [
        # (what, bills.txt without the mark, input)
        ("paid this month: nothing is due and no flag is cleared",
         bills(b" 5 ", (b"Phone", b"15", b"y"), (b"Rent", b"1", b"Y")), b""),
        ("a bill due and answered", bills(b" 5 ", (b"Phone", b"15", b"N"), (b"Rent", b"1", b"y")),
         b"y"),
        ("hand-written, the month alone on its line", b"5\nPhone,15,N\nRent,1,y\n", b"n"),
    ]

    def test_redirected(self):
        for what, plain, answers in self.CASES:
            with self.subTest(what):
                without, saved_without, _ = run_in_fresh_directory(plain, stdin=answers)
                with_mark, saved_with, names = run_in_fresh_directory(BOM + plain, stdin=answers)
                self.assertEqual(with_mark.stdout, without.stdout)
                self.assertEqual(with_mark.returncode, 0)
                self.assertEqual(saved_with, saved_without)
                self.assertFalse(saved_with.startswith(BOM))
                self.assertEqual(names, ["bills.txt"])

    def test_in_a_terminal(self):
        plain = bills(b" 5 ", (b"Phone", b"15", b"N"), (b"Rent", b"1", b"y"))
        screens = []
        for before in (plain, BOM + plain):
            run = PaneRun(self, before)
            screens.append(run.tmux.wait_for(
                lambda rows: "Are you going to do it today?  (Y/N)" in rows))
            run.tmux.literal("y")
            run.finish()
            self.assertEqual(run.saved, plain.replace(b"15\r\nN", b"15\r\ny"))
        self.assertEqual(screens[1], screens[0])


if __name__ == "__main__":
    unittest.main()
