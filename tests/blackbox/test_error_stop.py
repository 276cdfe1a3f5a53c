"""Failure endings: the one-line report, the key wait only when a person is at the
console, exit status 0, and the terminal handed back, also when killed while waiting."""

import os
import re
import signal
import time
import unittest
from pathlib import Path

from harness import (BANNER_ROWS, QUESTION, PaneRun, banner_for, date_line, prompt, run_in_fresh_directory,
                     run_redirected, work_directory)

ADDRESS = r"[0-9A-F]{4}:[0-9A-F]{4}"
DATE_LINE = date_line("05-17-1993")
BANNER_AND_DATE = BANNER_ROWS + [DATE_LINE]
HIT_ANY_KEY = "Hit any key to return to system"


def report_pattern(message):
    """The report line as a screen row shows it."""
    return re.escape(message) + " in module TALLIMER at address " + ADDRESS


def redirected_report(message):
    """CR LF, the report line and CR LF, and nothing after it."""
    return (b"\r\n" + report_pattern(message).encode() + b"\r\n\\Z")


class RedirectedReports(unittest.TestCase):
    """With output redirected the report ends the transcript: no key wait, status 0."""

    CASES = [
        # (what, bills.txt or None, message)
        ("bills.txt missing", None, "File not found"),
        ("empty file", b"", "Input past end of file"),
        ("blanks only", b"   ", "Input past end of file"),
        ("blanks after the last line end", b" 5 \r\nRent\r\n1\r\ny\r\n  ",
         "Input past end of file"),
        ("month with a failing type mark", b"5.5%\r\nRent\r\n1\r\ny\r\n", "Type mismatch"),
        ("month beyond single precision", b"1E39\r\nRent\r\n1\r\ny\r\n", "Overflow"),
        ("month beyond double precision", b"1E400\r\nRent\r\n1\r\ny\r\n", "Overflow"),
    ]

    def test_load_failures(self):
        for what, before, message in self.CASES:
            with self.subTest(what):
                result, saved, names = run_in_fresh_directory(before, stdin=b"y")
                self.assertRegex(result.stdout,
                                 re.escape(banner_for("05-17-1993")) + redirected_report(message))
                self.assertEqual(result.returncode, 0)
                self.assertEqual(saved, before, "the file is left as it was")
                self.assertEqual(names, [] if before is None else ["bills.txt"])

    def test_bills_txt_is_a_directory(self):
        with work_directory() as directory:
            (Path(directory) / "bills.txt").mkdir()
            result = run_redirected(directory)
            self.assertRegex(result.stdout, re.escape(banner_for("05-17-1993")) +
                             redirected_report("Path/File access error"))
            self.assertEqual(result.returncode, 0)

    def test_save_refused_keeps_the_old_list(self):
        # Readable but not writable for the user who runs it: the prompt runs, the save
        # is refused, and the file keeps its old bytes.
        before = b" 5 \r\nPhone\r\n15\r\nN\r\n"
        with work_directory(before) as directory:
            result = run_redirected(directory, stdin=b"y", user=65534)  # nobody and nogroup
            self.assertRegex(result.stdout, re.escape(banner_for("05-17-1993") + prompt(b"PHONE")) +
                             redirected_report("Path/File access error"))
            self.assertEqual(result.returncode, 0)
            self.assertEqual((Path(directory) / "bills.txt").read_bytes(), before)
            self.assertEqual(sorted(p.name for p in Path(directory).iterdir()),
                             ["bills.txt"])


class KeyWaitOnTheConsole(unittest.TestCase):
    """Both standard input and output a terminal: report, key wait, one key ends it."""

    def test_missing_file_report_and_wait(self):
        run = PaneRun(self, None)
        rows = run.tmux.wait_for(lambda rows: rows[12] == HIT_ANY_KEY)
        self.assertEqual(rows[:10], BANNER_AND_DATE + ["", ""])
        self.assertRegex(rows[10], "^" + report_pattern("File not found") + "$")
        self.assertEqual(rows[11], "")
        self.assertEqual(rows[13:], [""] * 12)
        self.assertEqual(run.end_key_wait("q"), 0)
        run.assert_handed_back()
        self.assertEqual(run.tmux.screen(), rows, "the key is not shown")
        self.assertEqual(run.tmux.cursor(), (14, 1))
        self.assertFalse((run.directory / "bills.txt").exists())

    def test_report_wider_than_the_screen_wraps(self):
        # On 40 columns the terminal wraps the report line; the cursor still ends at
        # column 1 of the row after the key-wait line.
        run = PaneRun(self, None, columns=40)
        rows = run.tmux.wait_for(lambda rows: rows[13] == HIT_ANY_KEY)
        self.assertEqual(rows[:10], BANNER_AND_DATE + ["", ""])
        self.assertRegex(rows[10] + rows[11], "^" + report_pattern("File not found") + "$")
        self.assertEqual(len(rows[10]), 40)
        self.assertEqual(rows[12], "")
        self.assertEqual(run.end_key_wait(), 0)
        run.assert_handed_back()
        self.assertEqual(run.tmux.screen(), rows)
        self.assertEqual(run.tmux.cursor(), (15, 1))

    def test_keys_typed_before_the_wait_are_discarded(self):
        before = b" 5 \r\nPhone\r\n1\r\nN\r\nBad\r\n1E39\r\nN\r\n"
        run = PaneRun(self, before)
        run.tmux.wait_for(lambda rows: rows[12] == "Are you going to do it today?  (Y/N)")
        # "y" answers the prompt; "x" is already waiting when the key wait begins.
        run.tmux.literal("yx")
        rows = run.tmux.wait_for(lambda rows: rows[16] == HIT_ANY_KEY)
        self.assertRegex(rows[14], "^" + report_pattern("Overflow") + "$")
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            self.assertFalse(run.has_ended(), "a key typed ahead ended the wait")
            time.sleep(0.05)
        run.tmux.keys("Enter")
        self.assertEqual(run.wait_for_end(), 0)
        run.assert_handed_back()
        self.assertEqual(run.tmux.cursor(), (18, 1))
        self.assertEqual((run.directory / "bills.txt").read_bytes(), before)

    def test_no_wait_unless_both_ends_are_the_terminal(self):
        with self.subTest("standard input redirected"):
            run = PaneRun(self, None, redirect="< /dev/null")
            self.assertEqual(run.wait_for_end(), 0)
            rows = run.tmux.screen()
            self.assertEqual(rows[:10], BANNER_AND_DATE + ["", ""])
            self.assertRegex(rows[10], "^" + report_pattern("File not found") + "$")
            self.assertEqual(rows[11:], [""] * 14)
            run.assert_handed_back()
        with self.subTest("standard output redirected"):
            run = PaneRun(self, None, redirect="> out.txt")
            self.assertEqual(run.wait_for_end(), 0)
            out = (run.directory / "out.txt").read_bytes()
            self.assertRegex(out, re.escape(banner_for("05-17-1993")) +
                             redirected_report("File not found"))
            run.assert_handed_back()


class TinyTerminal(unittest.TestCase):
    """Fewer than 10 rows: placing the cursor at row 10 is out of range."""

    REPORT = "^" + report_pattern("Illegal function call") + "$"

    CASES = [
        # (rows, screen while waiting, screen after the key, cursor after the key);
        # None stands for the report row. The window (all rows but the last) scrolls.
        (8, ["555-555-0147", "", DATE_LINE, "", None, "", HIT_ANY_KEY, ""],
         ["", DATE_LINE, "", None, "", HIT_ANY_KEY, "", ""], (7, 1)),
        (9, ["Vorlanth Bend, Qx, 00000", "555-555-0147", "", DATE_LINE, "", None, "",
             HIT_ANY_KEY, ""],
         ["555-555-0147", "", DATE_LINE, "", None, "", HIT_ANY_KEY, "", ""], (8, 1)),
    ]

    def assert_screen(self, rows, expected):
        self.assertEqual(len(rows), len(expected))
        for row, want in zip(rows, expected):
            if want is None:
                self.assertRegex(row, self.REPORT)
            else:
                self.assertEqual(row, want)

    def test_stops_with_illegal_function_call(self):
        for height, waiting, after, cursor in self.CASES:
            with self.subTest(rows=height):
                run = PaneRun(self, b" 5 \r\nRent\r\n20\r\nN\r\n", rows=height)
                rows = run.tmux.wait_for(lambda rows: HIT_ANY_KEY in rows)
                self.assert_screen(rows, waiting)
                self.assertEqual(run.end_key_wait(), 0)
                run.assert_handed_back()
                self.assert_screen(run.tmux.screen(), after)
                self.assertEqual(run.tmux.cursor(), cursor)
                self.assertEqual((run.directory / "bills.txt").read_bytes(),
                                 b" 5 \r\nRent\r\n20\r\nN\r\n")

    def test_ten_rows_are_enough(self):
        run = PaneRun(self, b" 5 \r\nRent\r\n20\r\nN\r\n", rows=10)
        run.finish()

    def test_redirected_output_uses_the_standard_size(self):
        run = PaneRun(self, b" 5 \r\nRent\r\n20\r\nN\r\n", rows=8, redirect="> out.txt")
        self.assertEqual(run.wait_for_end(), 0)
        self.assertEqual((run.directory / "out.txt").read_bytes(), banner_for("05-17-1993"))


class KilledWhileWaiting(unittest.TestCase):
    """A signal from outside during the key wait: the terminal is put back, the
    process dies of that signal, and nothing is saved."""

    def test_signals(self):
        for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=signal_number.name):
                run = PaneRun(self, None, record_pid=True)
                run.tmux.wait_for(lambda rows: rows[12] == HIT_ANY_KEY)
                os.kill(run.pid, signal_number)
                self.assertEqual(run.wait_for_end(), 128 + signal_number)
                run.assert_handed_back()
                self.assertFalse((run.directory / "bills.txt").exists())

    def test_killed_at_a_prompt_saves_nothing(self):
        before = b" 4 \r\nPhone\r\n1\r\ny\r\n"
        run = PaneRun(self, before, record_pid=True)
        run.tmux.wait_for(lambda rows: rows[12] == "Are you going to do it today?  (Y/N)")
        os.kill(run.pid, signal.SIGTERM)
        self.assertEqual(run.wait_for_end(), 128 + signal.SIGTERM)
        run.assert_handed_back()
        self.assertEqual((run.directory / "bills.txt").read_bytes(), before)


    def test_terminal_going_away(self):
        # Closing the terminal hangs up the run; it must end (not spin on failing
        # reads or writes) and save nothing.
        due = b" 4 \r\nPhone\r\n1\r\ny\r\n"
        cases = [("at a prompt", due, QUESTION),
                 ("in the key wait", None, HIT_ANY_KEY)]
        for what, before, shown in cases:
            with self.subTest(what):
                run = PaneRun(self, before, record_pid=True)
                run.tmux.wait_for(lambda rows: shown in rows)
                pid = run.pid
                run.tmux.close()
                deadline = time.monotonic() + 5.0
                while not process_gone(pid):
                    self.assertLess(time.monotonic(), deadline, "still running after hang-up")
                    time.sleep(0.05)
                saved = run.directory / "bills.txt"
                self.assertEqual(saved.read_bytes() if saved.exists() else None, before)


def process_gone(pid):
    """True once the process has exited (a zombie nobody reaps counts as gone)."""
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except FileNotFoundError:
        return True
    return re.search(r"^State:\s+Z", status, re.MULTILINE) is not None

if __name__ == "__main__":
    unittest.main()
