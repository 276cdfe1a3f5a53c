"""Runs on a real terminal (a tmux pane): what the screen shows while a prompt waits,
how keys answer, and the terminal as the run leaves it."""

import time
import unittest

from harness import (BANNER_ROWS, HEADLINE, QUESTION, PaneRun, banner_for, bills, date_line,
                     padded)

DATE_LINE = date_line("05-17-1993")


def prompt_rows(shown_name):
    return [HEADLINE, "", f"It is time to pay the {shown_name} bill!", QUESTION]


def at_the_question(rows):
    """Where the hidden cursor rests while the question waits: right after the question
    on its row (the last question shown), so that a screen reader finds it there."""
    return len(rows) - rows[::-1].index(QUESTION), len(QUESTION) + 1


def top_of_run(*prompt_rows_list):
    """Rows from 1 on: banner, date line, the empty row 9, then the prompts."""
    rows = BANNER_ROWS + [DATE_LINE, ""]
    for prompt in prompt_rows_list:
        rows += prompt
    return rows


TYPICAL = bills(5, ("Phone", "15", "N"), ("Rent", "20", "N"), ("Gas", "1", "y"))


class TypicalRun(unittest.TestCase):

    def test_prompt_layout_answer_and_end(self):
        run = PaneRun(self, TYPICAL)
        run.wait_for_rows(top_of_run(prompt_rows("PHONE")))
        self.assertFalse(run.tmux.cursor_visible(), "the cursor is hidden during the run")
        self.assertEqual(run.tmux.cursor(), (13, 37))
        run.tmux.literal("y")
        run.finish()
        self.assertEqual(run.saved, bills(5, ("Phone", "15", "y"), ("Rent", "20", "N"),
                                          ("Gas", "1", "y")))

    def test_nothing_due_ends_on_a_blank_screen(self):
        run = PaneRun(self, bills(5, ("Rent", "20", "N")))
        run.finish()
        self.assertEqual(run.saved, bills(5, ("Rent", "20", "N")))

    def test_input_ending_at_a_prompt(self):
        # Ends as at the normal end but without the final clearing: the prompt stays,
        # the cursor shows below it (where the model has it, not where it rested), and
        # nothing is saved.
        run = PaneRun(self, TYPICAL, redirect="< /dev/null")
        self.assertEqual(run.wait_for_end(), 0)
        run.assert_handed_back()
        self.assertEqual(run.tmux.screen(), padded(top_of_run(prompt_rows("PHONE")), 25))
        self.assertEqual(run.tmux.cursor(), (14, 1))
        self.assertEqual(run.saved, TYPICAL)

    def test_output_to_a_file_keys_from_the_terminal(self):
        run = PaneRun(self, TYPICAL, redirect="> out.txt")
        out = run.directory / "out.txt"
        question = QUESTION.encode() + b"\r\n"
        deadline = time.monotonic() + 10.0
        while not (out.exists() and out.read_bytes().endswith(question)):
            self.assertLess(time.monotonic(), deadline, "the prompt never reached the file")
            time.sleep(0.05)
        run.tmux.literal("y")
        self.assertEqual(run.wait_for_end(), 0)
        run.assert_handed_back()
        prompt = (HEADLINE + "\r\n\r\nIt is time to pay the PHONE bill!\r\n").encode()
        self.assertEqual(out.read_bytes(), banner_for("05-17-1993") + prompt + question)
        self.assertEqual(run.saved, bills(5, ("Phone", "15", "y"), ("Rent", "20", "N"),
                                          ("Gas", "1", "y")))

class Geometry(unittest.TestCase):
    """The pane's size is the screen's size; long lines follow the fit rule."""

    LONG = "n" * 70

    CASES = [
        # (rows, columns, name, rows shown from row 10 while the prompt waits)
        (25, 80, LONG,
         [HEADLINE, "", "It is time to pay the", "N" * 70 + " bill!", QUESTION]),
        (40, 100, LONG,
         [HEADLINE, "", "It is time to pay the " + "N" * 70 + " bill!", QUESTION]),
        # The name fills one row and goes on into the next; " bill!" still fits there.
        (25, 40, LONG,
         [HEADLINE, "", "It is time to pay the", "N" * 40, "N" * 30 + " bill!", QUESTION]),
        # The name just fits up to column 40; " bill!" then begins the next row.
        (25, 40, "electricity and ga",
         [HEADLINE, "", "It is time to pay the ELECTRICITY AND GA", " bill!", QUESTION]),
        (25, 40, "Phone", prompt_rows("PHONE")),
    ]

    def test_sizes(self):
        for rows, columns, name, prompt in self.CASES:
            with self.subTest(size=f"{columns}x{rows}", name=name):
                before = bills(5, (name, "1", "N"))
                run = PaneRun(self, before, rows=rows, columns=columns)
                run.wait_for_rows(top_of_run(prompt))
                self.assertEqual(run.tmux.cursor(), (9 + len(prompt), len(QUESTION) + 1))
                run.tmux.literal("n")
                run.finish()
                self.assertEqual(run.saved, before)

    def test_prompts_scroll_and_last_row_stays_blank(self):
        names = ["A", "B", "C", "D", "E"]
        # Blank cells painted (a terminfo entry without bce) or erased.
        for term in ("screen", "xterm-256color"):
            with self.subTest(TERM=term):
                run = PaneRun(self, bills(5, *[(name, "1", "N") for name in names]),
                              env={"TERM": term})
                run.wait_for_rows(top_of_run(prompt_rows("A")))
                run.tmux.literal("nnnn")
                # 29 lines and the cursor's row need 30 rows: the window of rows 1 to 24
                # has scrolled by 6, and row 25 is untouched.
                expected = ["", DATE_LINE, ""]
                for name in names:
                    expected += prompt_rows(name)
                expected += ["", ""]
                run.tmux.wait_for(lambda rows: rows == expected)
                self.assertEqual(run.tmux.cursor(), at_the_question(expected))
                run.tmux.literal("y")
                run.finish()
                self.assertEqual(run.saved, bills(5, *[(name, "1", "N") for name in names[:4]],
                                                  ("E", "1", "y")))
                run.tmux.close()


def cut(rows, width):
    """Rows as a narrower terminal keeps them: cut, not reflowed."""
    return [row[:width].rstrip() for row in rows]


def at_bottom(lines, height):
    """A screen `height` rows high on which `lines` were printed from row 1, with the
    cursor on the row after them: the window of rows 1 to height-1 has scrolled as far
    as it must, and the last row is blank."""
    room = height - 2
    return padded(lines[-room:] if len(lines) > room else lines, height)


class Resizes(unittest.TestCase):
    """A resize at a prompt brings the screen to the new size as a terminal does, drawn
    whole; the next prompt then follows the new size's rules and is all in view."""

    THREE = bills(5, ("Phone", "1", "N"), ("Rent", "1", "N"), ("Gas", "1", "N"))
    FIRST = top_of_run(prompt_rows("PHONE"))
    BOTH = top_of_run(prompt_rows("PHONE"), prompt_rows("RENT"))
    LONG = bills(5, ("Electricity and gas", "1", "N"), ("Water and sewage services", "1", "N"))
    WATER_AT_40 = [HEADLINE, "", "It is time to pay the", "WATER AND SEWAGE SERVICES bill!",
                   QUESTION]
    ELECTRICITY_AT_40 = [HEADLINE, "", "It is time to pay the", "ELECTRICITY AND GAS bill!",
                         QUESTION]

    CASES = [
        # (what, bills.txt, size at the start, size after, pane after the resize,
        #  pane after "n" answers the first prompt); sizes are (rows, columns).
        ("shorter: rows leave at the top, the cursor's row stays in view", THREE,
         (25, 80), (12, 80), at_bottom(FIRST, 12), at_bottom(BOTH, 12)),
        ("taller: blank rows come at the bottom", THREE,
         (12, 80), (25, 80), padded(FIRST[-10:], 25),
         padded(FIRST[-10:] + prompt_rows("RENT"), 25)),
        ("narrower: rows are cut, the next prompt fits the new width", LONG,
         (25, 80), (25, 40), padded(cut(top_of_run(prompt_rows("ELECTRICITY AND GAS")), 40), 25),
         padded(cut(top_of_run(prompt_rows("ELECTRICITY AND GAS")), 40) + WATER_AT_40, 25)),
        ("wider: nothing is reflowed", LONG,
         (25, 40), (25, 100), padded(top_of_run(ELECTRICITY_AT_40), 25),
         padded(top_of_run(ELECTRICITY_AT_40, prompt_rows("WATER AND SEWAGE SERVICES")), 25)),
        ("the smallest size the whole prompt is promised for", THREE,
         (25, 80), (10, 40), at_bottom(cut(FIRST, 40), 10), at_bottom(cut(BOTH, 40), 10)),
        ("below the ten rows the start needs", THREE,
         (25, 80), (6, 80), at_bottom(FIRST, 6), at_bottom(BOTH, 6)),
    ]

    def test_resize_at_a_prompt_then_the_next_prompt(self):
        for what, before, start, size, shown, after in self.CASES:
            with self.subTest(what):
                run = PaneRun(self, before, rows=start[0], columns=start[1])
                run.tmux.wait_for(lambda rows: rows[-2:] == ["", ""] and QUESTION in rows)
                run.tmux.resize(*size)
                run.tmux.wait_for(lambda rows: rows == shown)
                # Drawn whole at the new size, the cursor rests at the question again.
                self.assertEqual(run.tmux.cursor(), at_the_question(shown))
                self.assertFalse(run.tmux.cursor_visible())
                run.tmux.literal("n")
                run.tmux.wait_for(lambda rows: rows == after)
                self.assertFalse(run.tmux.cursor_visible())
                run.tmux.literal("yn" if before == self.THREE else "y")
                run.finish()

    def test_keys_typed_during_a_resize_are_kept(self):
        run = PaneRun(self, self.THREE)
        run.wait_for_rows(self.FIRST)
        run.tmux.resize(12, 80)
        run.tmux.literal("n")
        run.tmux.resize(25, 80)
        run.tmux.literal("y")
        run.tmux.resize(20, 60)
        run.tmux.literal("Y")
        run.finish()
        self.assertEqual(run.saved, bills(5, ("Phone", "1", "N"), ("Rent", "1", "y"),
                                          ("Gas", "1", "Y")))


class BillNamesOnTheScreen(unittest.TestCase):
    """Names are shown as characters and never act on the terminal."""

    CASES = [
        # (name bytes in bills.txt, name as the screen shows it)
        # UTF-8 shows as characters, every letter raised; bills.txt keeps the name as typed.
        (b"Caf\xc3\xa9 Ren\xc3\xa9e", "CAF\u00c9 REN\u00c9E"),
        (b"\xc4\xb1zmir \xd0\xb4\xd0\xbe\xd0\xbc", "IZMIR \u0414\u041e\u041c"),
        # Bytes that are not UTF-8 keep their case, the letters around them do not.
        (b"caf\xe9 gas", "CAF\u0398 GAS"),
        (b"\x84\x9b", "\u00e4\u00a2"),  # lone bytes show as the PC's own glyphs
        # Escape sequences: clear screen, window title, colour, cursor moves; the bell
        # sounds without moving the cursor.
        (b"\x1b[2J\x1b]0;pwn\x07x\x1b[31m\x1b[Hy", "\u2190[2J\u2190]0;PWNX\u2190[31M\u2190[HY"),
    ]

    def test_names(self):
        for name, shown in self.CASES:
            with self.subTest(name=name):
                before = b" 5 \r\n" + name + b"\r\n1\r\nN\r\n"
                run = PaneRun(self, before)
                run.wait_for_rows(top_of_run(prompt_rows(shown)))
                title = run.tmux.tmux("display-message", "-p", "-t", "0",
                                      "#{pane_title}").stdout
                self.assertNotIn("pwn", title)
                with_attributes = run.tmux.tmux("capture-pane", "-p", "-e", "-t", "0").stdout
                self.assertNotIn("\x1b[31m", with_attributes, "a name changed the colour")
                run.tmux.literal("y")
                run.finish()
                self.assertEqual(run.saved, before.replace(b"\r\nN\r\n", b"\r\ny\r\n"))

class No87OnTheScreen(unittest.TestCase):
    """The value of NO87 shows as a bill name would: escape codes in it act on nothing."""

    def test_escape_codes_change_neither_title_nor_colours(self):
        value = "\x1b]0;T\x07\x1b[31m\x1b[?1049h"  # a title, red, the other screen
        run = PaneRun(self, TYPICAL, env={"NO87": value},
                      before="while [ ! -e .go ]; do sleep 0.05; done;")
        title = run.tmux.title()
        raw = run.directory / ".raw"
        run.tmux.tmux("pipe-pane", "-t", "0", "-o", f"cat > {raw}")
        (run.directory / ".go").touch()
        run.wait_for_rows(top_of_run(prompt_rows("PHONE")))
        self.assertEqual(run.tmux.title(), title)
        deadline = time.monotonic() + 10.0
        while QUESTION.encode() not in raw.read_bytes():
            self.assertLess(time.monotonic(), deadline, "the prompt never reached the pipe")
            time.sleep(0.05)
        sent = raw.read_bytes()
        # Every byte of the value shows as the display shows it (the terminal is not
        # taken over yet: its own output rules add a CR to the line end).
        self.assertTrue(sent.startswith("\u2190]0;T\u2190[31m\u2190[?1049h\r".encode()), sent)
        for sequence in (b"\x1b]", b"\x1b[31m", b"\x1b[?1049h"):
            self.assertNotIn(sequence, sent)
        run.tmux.literal("y")
        run.finish()
        self.assertEqual(run.tmux.title(), title)


class Keys(unittest.TestCase):

    def test_key_answers_first_of_two_prompts(self):
        cases = [
            # (tmux send-keys arguments, flag of the first bill afterwards)
            (("-l", "y"), "y"),
            (("-l", "Y"), "Y"),
            (("-l", "n"), "N"),
            (("-l", "é"), "N"),
            # A character that code page 437 lacks, and a byte that is no UTF-8 (an
            # e acute from a Latin-1 terminal), answer as any other key.
            (("-l", "€"), "N"),
            (("-H", "e9"), "N"),
            (("C-c",), "N"),
            (("C-z",), "N"),
            (("C-\\",), "N"),
            (("F1",), "N"),
            (("F12",), "N"),
            (("Up",), "N"),
            (("Escape",), "N"),
            (("Enter",), "N"),
        ]
        for keys, flag in cases:
            with self.subTest(keys=keys):
                run = PaneRun(self, bills(5, ("Phone", "1", "N"), ("Water", "2", "N")))
                run.wait_for_rows(top_of_run(prompt_rows("PHONE")))
                run.tmux.keys(*keys)
                # The key is taken whole: the second prompt follows, and nothing of the
                # key is left over to answer it.
                run.wait_for_rows(top_of_run(prompt_rows("PHONE"), prompt_rows("WATER")))
                run.tmux.literal("y")
                run.finish()
                self.assertEqual(run.saved, bills(5, ("Phone", "1", flag),
                                                  ("Water", "2", "y")))

    def test_answer_key_is_not_shown(self):
        # A stop right after the answer leaves the screen as it is: the row where the
        # key would have been echoed must still be empty above the report.
        for key, literal in [("y", True), ("x", True), ("F1", False), ("Up", False),
                             ("C-c", False), ("Escape", False)]:
            with self.subTest(key=key):
                run = PaneRun(self, bills(5, ("Phone", "1", "N"), ("Bad", "1E39", "N")))
                run.wait_for_rows(top_of_run(prompt_rows("PHONE")))
                (run.tmux.literal if literal else run.tmux.keys)(key)
                rows = run.tmux.wait_for(
                    lambda rows: rows[16].startswith("Hit any key"))
                self.assertEqual(rows[:14], padded(top_of_run(prompt_rows("PHONE")), 14))
                self.assertRegex(rows[14], r"^Overflow in module TALLIMER at address "
                                 r"[0-9A-F]{4}:[0-9A-F]{4}$")
                self.assertEqual(rows[15], "")
                self.assertEqual(run.end_key_wait(), 0)
                self.assertEqual(run.saved, bills(5, ("Phone", "1", "N"), ("Bad", "1E39", "N")))

    def test_keys_typed_ahead_answer_following_prompts_in_order(self):
        three = bills(5, ("A", "1", "N"), ("B", "1", "N"), ("C", "1", "N"))
        answered = bills(5, ("A", "1", "y"), ("B", "1", "N"), ("C", "1", "Y"))
        with self.subTest("typed during the first prompt"):
            run = PaneRun(self, three)
            run.wait_for_rows(top_of_run(prompt_rows("A")))
            run.tmux.literal("ynY")
            run.finish()
            self.assertEqual(run.saved, answered)
        with self.subTest("typed before the program started"):
            run = PaneRun(self, three, before="sleep 0.4;")
            run.tmux.literal("ynY")
            run.finish()
            self.assertEqual(run.saved, answered)


if __name__ == "__main__":
    unittest.main()
