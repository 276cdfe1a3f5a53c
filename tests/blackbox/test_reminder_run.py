"""Whole runs with standard input and output redirected: the exact bytes written,
the answers taken from the input, and bills.txt byte for byte afterwards."""

import os
import re
import subprocess
import unittest

import harness
from harness import (CRLF, TALLIMER, banner_for, base_env, bills, prompt, run_in_fresh_directory,
                     work_directory)

HEADLINE = harness.HEADLINE.encode()
QUESTION = harness.QUESTION.encode()
ADDRESS = rb"[0-9A-F]{4}:[0-9A-F]{4}"


def transcript(date_text, *shown_names):
    return banner_for(date_text) + b"".join(prompt(name) for name in shown_names)


TYPICAL = bills(b" 5 ", (b"Phone", b"15", b"N"), (b"Rent", b"20", b"N"), (b"Gas", b"1", b"y"))


class CompletedRuns(unittest.TestCase):
    """Runs that reach the save: output, exit status 0, the file afterwards."""

    CASES = [
        # (what, date, bills.txt before, input, bill names shown, bills.txt after, args)
        ("typical run: first due bill answered y, second not yet due, third paid",
         "1993-05-17", TYPICAL, b"y", [b"PHONE"],
         bills(b" 5 ", (b"Phone", b"15", b"y"), (b"Rent", b"20", b"N"), (b"Gas", b"1", b"y")),
         ()),
        ("command-line arguments change nothing",
         "1993-05-17", TYPICAL, b"y", [b"PHONE"],
         bills(b" 5 ", (b"Phone", b"15", b"y"), (b"Rent", b"20", b"N"), (b"Gas", b"1", b"y")),
         ("--help", "bills.txt", "-v")),
        ("upper-case Y is kept as the flag",
         "1993-05-17", TYPICAL, b"Y", [b"PHONE"],
         bills(b" 5 ", (b"Phone", b"15", b"Y"), (b"Rent", b"20", b"N"), (b"Gas", b"1", b"y")),
         ()),
        ("two due bills answered y then n, in file order; due day equal to today counts",
         "1993-05-17",
         bills(b" 5 ", (b"Phone", b"15", b"N"), (b"Water", b"17", b"N"),
               (b"Cable", b"18", b"N")),
         b"yn", [b"PHONE", b"WATER"],
         bills(b" 5 ", (b"Phone", b"15", b"y"), (b"Water", b"17", b"N"),
               (b"Cable", b"18", b"N")),
         ()),
        ("only an N flag in either case is unpaid; a non-y answer leaves lower-case n",
         "1993-05-17",
         bills(b" 5 ", (b"Phone", b"1", b"yes"), (b"Gas", b"1", b"NO"), (b"Rent", b"1", b""),
               (b"Cable", b"1", b"n")),
         b"N", [b"CABLE"],
         bills(b" 5 ", (b"Phone", b"1", b"yes"), (b"Gas", b"1", b"NO"), (b"Rent", b"1", b""),
               (b"Cable", b"1", b"n")),
         ()),
        ("rollover 5 to 6 clears every flag; due day 1, empty and non-numeric are due",
         "1993-06-01",
         bills(b" 5 ", (b"Phone", b"15", b"y"), (b"Rent", b"1", b"y"), (b"Gas", b"", b"y"),
               (b"Water", b"abc", b"N"), (b"Cable", b"2", b"Y")),
         b"ynY", [b"RENT", b"GAS", b"WATER"],
         bills(b" 6 ", (b"Phone", b"15", b"N"), (b"Rent", b"1", b"y"), (b"Gas", b"", b"N"),
               (b"Water", b"abc", b"Y"), (b"Cable", b"2", b"N")),
         ()),
        ("month line only, rollover: announced once with an empty name",
         "1993-06-01", b" 5 \r\n", b"n", [b""], bills(b" 6 ", (b"", b"", b"N")), ()),
        ("month line only, same month: nothing due, three empty lines saved",
         "1993-05-17", b" 5 \r\n", b"", [], bills(b" 5 ", (b"", b"", b"")), ()),
        ("rollover from month 12 to 1 across the year",
         "1994-01-05", bills(b" 12 ", (b"Rent", b"1", b"y"), (b"Phone", b"6", b"y")), b"n",
         [b"RENT"], bills(b" 1 ", (b"Rent", b"1", b"N"), (b"Phone", b"6", b"N")), ()),
        ("twelve months later the same month number does not roll over",
         "1994-05-17", bills(b" 5 ", (b"Rent", b"1", b"y")), b"", [],
         bills(b" 5 ", (b"Rent", b"1", b"y")), ()),
        ("hand-written list, nothing due: rewritten in the canonical form",
         "1993-05-17", b'5\r\nPhone, 15 ,y\r\n"Gas  Bill",20,n\r\nRent\r\n1\r\ny', b"", [],
         bills(b" 5 ", (b"Phone", b"15", b"y"), (b"Gas  Bill", b"20", b"n"),
               (b"Rent", b"1", b"y")),
         ()),
        ("due days compared as single-precision numbers",
         "1993-05-17",
         bills(b" 5 ", (b"Close", b"17.0000001", b"N"), (b"Far", b"17.00001", b"N"),
               (b"Hex", b"&H11", b"N"), (b"Mark", b"17%", b"N"), (b"Th", b"17th", b"N")),
         b"nnnn", [b"CLOSE", b"HEX", b"MARK", b"TH"],
         bills(b" 5 ", (b"Close", b"17.0000001", b"N"), (b"Far", b"17.00001", b"N"),
               (b"Hex", b"&H11", b"N"), (b"Mark", b"17%", b"N"), (b"Th", b"17th", b"N")),
         ()),
        ("name upper-cased for letters a to z only",
         "1993-05-17", bills(b" 5 ", (b"gas & \xe9lec-2\x84", b"3", b"N")), b"y",
         [b"GAS & \xe9LEC-2\x84"], bills(b" 5 ", (b"gas & \xe9lec-2\x84", b"3", b"y")), ()),
        ("redirected input is one byte per answer, with no key decoding",
         "1993-05-17",
         bills(b" 5 ", (b"A", b"1", b"N"), (b"B", b"1", b"N"), (b"C", b"1", b"N")),
         b"\x1b[y", [b"A", b"B", b"C"],
         bills(b" 5 ", (b"A", b"1", b"N"), (b"B", b"1", b"N"), (b"C", b"1", b"y")), ()),
        ("a stored month that is no month rolls over to today's",
         "1993-05-17", bills(b" 0 ", (b"Rent", b"1", b"y")), b"y", [b"RENT"],
         bills(b" 5 ", (b"Rent", b"1", b"y")), ()),
    ]

    def test_runs(self):
        for what, date, before, answers, shown, after, args in self.CASES:
            with self.subTest(what):
                result, saved, names = run_in_fresh_directory(before, date=date,
                                                              stdin=answers, args=args)
                month, day, year = date[5:7], date[8:10], date[0:4]
                self.assertEqual(result.stdout, transcript(f"{month}-{day}-{year}", *shown))
                self.assertEqual(result.returncode, 0)
                self.assertEqual(saved, after)
                self.assertEqual(names, ["bills.txt"], "the save leaves no other file")

    def test_saved_list_is_stable_on_the_next_run(self):
        """A second run in the same month shows nothing for a bill answered y."""
        result, saved, _ = run_in_fresh_directory(TYPICAL, stdin=b"y")
        again, saved_again, _ = run_in_fresh_directory(saved, stdin=b"")
        self.assertEqual(again.stdout, banner_for("05-17-1993"))
        self.assertEqual(saved_again, saved)

    def test_canonical_example_bytes(self):
        """The documented 31-byte list comes back unchanged when nothing is due."""
        example = bytes.fromhex("20 35 20 0D 0A 50 68 6F 6E 65 0D 0A 31 35 0D 0A 4E 0D 0A"
                                " 52 65 6E 74 0D 0A 31 0D 0A 79 0D 0A")
        result, saved, _ = run_in_fresh_directory(example, date="1993-05-10")
        self.assertEqual(result.stdout, banner_for("05-10-1993"))
        self.assertEqual(saved, example)


class StartAndOutputEnd(unittest.TestCase):

    def test_no87_value_is_written_first(self):
        cases = [
            # (value of NO87, what comes before the banner)
            ("emulate", b"emulate\r\n"),
            # Redirected output gets escape codes as they are.
            ("\x1b]0;T\x07\x1b[31m", b"\x1b]0;T\x07\x1b[31m\r\n"),
            ("   8087 off", b"8087 off\r\n"),
            ("", b""),
            ("   ", b""),
        ]
        for value, first in cases:
            with self.subTest(no87=value):
                result, saved, _ = run_in_fresh_directory(TYPICAL, stdin=b"y",
                                                          env={"NO87": value})
                self.assertEqual(result.stdout, first + transcript("05-17-1993", b"PHONE"))
                self.assertEqual(result.returncode, 0)
                self.assertEqual(saved, TYPICAL.replace(b"15\r\nN", b"15\r\ny"))

    def test_output_nobody_reads_still_saves(self):
        """Output into a pipe whose reader has gone: every write fails, the failures are
        ignored (no death by SIGPIPE) and the run goes on to its save and status 0."""
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            with work_directory(TYPICAL) as directory:
                completed = subprocess.run([TALLIMER], cwd=directory, input=b"y",
                                           stdout=write_end, stderr=subprocess.PIPE,
                                           env=base_env("1993-05-17"), timeout=20)
                self.assertEqual(completed.returncode, 0)
                self.assertEqual(completed.stderr, b"")
                self.assertEqual((directory / "bills.txt").read_bytes(),
                                 TYPICAL.replace(b"15\r\nN", b"15\r\ny"))
        finally:
            os.close(write_end)

class FitRuleOnRedirectedOutput(unittest.TestCase):
    """Redirected output counts bytes against 80 columns: a piece that does not fit
    the rest of the line is put on a new line first."""

    def test_long_names(self):
        lead = b"It is time to pay the "  # leaves the output column at 23: 58 columns left
        cases = [
            # (name length, the prompt's middle part as written)
            (52, lead + b"N" * 52 + b" bill!" + CRLF),
            (53, lead + b"N" * 53 + CRLF + b" bill!" + CRLF),
            (58, lead + b"N" * 58 + CRLF + b" bill!" + CRLF),
            (59, lead + CRLF + b"N" * 59 + b" bill!" + CRLF),
            # No other wrapping: the 100 bytes stay on one line, and the column is past 80.
            (100, lead + CRLF + b"N" * 100 + CRLF + b" bill!" + CRLF),
        ]
        for length, middle in cases:
            with self.subTest(length=length):
                before = bills(b" 5 ", (b"n" * length, b"1", b"N"))
                result, saved, _ = run_in_fresh_directory(before, stdin=b"n")
                expected = (banner_for("05-17-1993") + HEADLINE + CRLF + CRLF + middle +
                            QUESTION + CRLF)
                self.assertEqual(result.stdout, expected)
                self.assertEqual(saved, before)


class EndsWithoutSaving(unittest.TestCase):
    """Endings inside the due pass leave bills.txt exactly as it was."""

    def test_end_of_input_before_an_answer(self):
        two_due = bills(b" 5 ", (b"Phone", b"15", b"N"), (b"Water", b"2", b"N"))
        cases = [
            # (what, bills.txt, input, names shown before the input ran out)
            ("no input at all", TYPICAL, b"", [b"PHONE"]),
            ("input ends at the second prompt", two_due, b"y", [b"PHONE", b"WATER"]),
            ("rollover run: flags cleared in memory only", bills(
                b" 4 ", (b"Phone", b"1", b"y")), b"", [b"PHONE"]),
        ]
        for what, before, answers, shown in cases:
            with self.subTest(what):
                result, saved, names = run_in_fresh_directory(before, stdin=answers)
                # Ends as at the normal end: no report, nothing after the last question.
                self.assertEqual(result.stdout, transcript("05-17-1993", *shown))
                self.assertEqual(result.returncode, 0)
                self.assertEqual(saved, before)
                self.assertEqual(names, ["bills.txt"])

    def test_due_day_that_cannot_be_converted(self):
        cases = [
            # (due-day text of the second bill, its flag, message)
            (b"1E39", b"N", b"Overflow"),
            (b"-1E39", b"N", b"Overflow"),
            (b"1E400", b"N", b"Overflow"),
            (b"1.5%", b"N", b"Type mismatch"),
            (b"40000%", b"N", b"Type mismatch"),
            (b"3000000000&", b"N", b"Type mismatch"),
            # The due day is converted before the flag is looked at.
            (b"1E39", b"y", b"Overflow"),
            (b"1.5%", b"y", b"Type mismatch"),
        ]
        for due_text, flag, message in cases:
            with self.subTest(due=due_text, flag=flag):
                before = bills(b" 5 ", (b"Phone", b"15", b"N"), (b"Bad", due_text, flag),
                               (b"Gas", b"1", b"N"))
                result, saved, _ = run_in_fresh_directory(before, stdin=b"yy")
                self.assertRegex(
                    result.stdout,
                    re.escape(transcript("05-17-1993", b"PHONE")) + re.escape(CRLF) +
                    re.escape(message) + b" in module TALLIMER at address " + ADDRESS +
                    re.escape(CRLF) + b"\\Z")
                self.assertEqual(result.returncode, 0)
                self.assertEqual(saved, before, "nothing is saved after the stop")

    def test_report_address_is_fixed_per_call_site(self):
        """The same failure always reports the same position; the due-day conversion
        and the loading of the month are different places."""
        address = re.compile(b"at address (" + ADDRESS + b")\r\n")

        def reported(before, answers=b""):
            result, _, _ = run_in_fresh_directory(before, stdin=answers)
            return address.search(result.stdout).group(1)

        due_day = bills(b" 5 ", (b"Bad", b"1E39", b"N"))
        month = bills(b" 1E39 ", (b"Rent", b"1", b"N"))
        self.assertEqual(reported(due_day), reported(due_day))
        self.assertNotEqual(reported(due_day), reported(month))


if __name__ == "__main__":
    unittest.main()
