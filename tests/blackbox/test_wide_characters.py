"""Names in scripts whose characters do not take one column each, on a real terminal
(a tmux pane, which measures characters with the C library as the program does):
wide characters take two columns; a letter and its combining mark show composed where
Unicode has one character for them, and any other mark rides on the letter before it."""

import shlex
import unittest

import namespaces
from harness import PaneRun, padded
from test_terminal import QUESTION, bills, prompt_rows, top_of_run

PHONE_CAFE = "\u96fb\u8a71 cafe\u0301"  # "telephone" in two ideographs, and a decomposed e-acute
PHONE_CAFE_SHOWN = "\u96fb\u8a71 CAF\u00c9"  # composed: one character, one cell


def with_names(*names):
    """A bills.txt of month 5 whose bills, all due on the 1st and unpaid, have these names."""
    return b" 5 \r\n" + b"".join(name.encode() + b"\r\n1\r\nN\r\n" for name in names)


class NamesAsTyped(unittest.TestCase):

    CASES = [
        # (name, rows shown from row 12 while its prompt waits). The rows are the pane's
        # characters: where a character stands shows in what stands after it, so a name
        # measured in other columns than the terminal's would leave " bill!" elsewhere.
        (PHONE_CAFE, ["It is time to pay the " + PHONE_CAFE_SHOWN + " bill!"]),
        ("\uc804\ud654 \uff21\uff22", ["It is time to pay the \uc804\ud654 \uff21\uff22 bill!"]),
        # The marks in canonical order: the dot below composes with E, the acute rides on it.
        ("e\u0301\u0323x \U0001f600", ["It is time to pay the \u1eb8\u0301X \U0001f600 bill!"]),
        ("q\u0303", ["It is time to pay the Q\u0303 bill!"]),
        ("\u96fb\u0301", ["It is time to pay the \u96fb\u0301 bill!"]),
        # The fit rule counts columns: 30 ideographs are 60 columns, more than the 58
        # left after "the ", so the name starts the next row.
        ("\u96fb" * 30, ["It is time to pay the", "\u96fb" * 30 + " bill!"]),
        # A mark with no letter before it on its row stands on a blank of its own.
        ("\u0301" + "x" * 59, ["It is time to pay the", " \u0301" + "X" * 59 + " bill!"]),
    ]

    def test_names(self):
        for name, shown in self.CASES:
            with self.subTest(name=name):
                before = with_names(name)
                run = PaneRun(self, before)
                run.wait_for_rows(top_of_run([prompt_rows("")[0], ""] + shown + [QUESTION]))
                run.tmux.literal("y")
                run.finish()
                self.assertEqual(run.saved, before.replace(b"\r\nN\r\n", b"\r\ny\r\n"))

    def test_the_composition_library_is_loaded_only_for_a_name_with_a_mark(self):
        # The dynamic loader's own log of the files that the run maps (LD_DEBUG).
        for name, loads in [("Caf\u00e9 \u96fb\u8a71", False), ("Cafe\u0301", True)]:
            with self.subTest(name=name):
                run = PaneRun(self, with_names(name),
                              env={"LD_DEBUG": "files", "LD_DEBUG_OUTPUT": "loader"})
                run.tmux.wait_for(lambda rows: QUESTION in rows)
                run.tmux.literal("n")
                run.finish()
                log = "".join(path.read_text(errors="replace")
                              for path in run.directory.glob("loader.*"))
                self.assertIn("libc.so.6", log, "the loader's log is missing")
                self.assertEqual("libutf8proc.so.2" in log, loads)

    def test_wide_character_at_the_right_margin_goes_whole_to_the_next_row(self):
        # On 80 columns "X" and 39 ideographs fill 79; the 40th does not fit column 80.
        for columns in (80, 40):
            with self.subTest(columns=columns):
                count = columns // 2
                run = PaneRun(self, with_names("x" + "\u96fb" * count), columns=columns)
                rows = ["It is time to pay the", "X" + "\u96fb" * (count - 1),
                        "\u96fb bill!"]
                run.wait_for_rows(top_of_run([prompt_rows("")[0], ""] + rows + [QUESTION]))
                run.tmux.literal("n")
                run.finish()

    def test_without_c_utf8_every_character_beyond_ascii_is_a_replacement(self):
        # The C library's C.UTF-8 hidden by an empty mount: no widths, no case mapping.
        # The pane's line runs without the namespace's capabilities, as the user.
        def hidden_locales(line):
            script = "mount -t tmpfs tmpfs /usr/lib/locale && exec \"$@\" sh -c \"$0\""
            return shlex.join(namespaces.as_root(
                ["sh", "-c", script, line, *namespaces.DROP_CAPABILITIES], mount=True,
                other_ids=False))
        run = PaneRun(self, with_names(PHONE_CAFE), wrapper=hidden_locales)
        run.wait_for_rows(top_of_run(prompt_rows("\ufffd\ufffd CAFE\ufffd")))
        run.tmux.literal("y")
        run.finish()


class ResizeWithWideCharacters(unittest.TestCase):

    def test_narrower_cuts_a_wide_character_it_splits_and_the_next_prompt_fits(self):
        run = PaneRun(self, with_names(PHONE_CAFE, "\u96fb\u8a71"))
        first = top_of_run(prompt_rows(PHONE_CAFE_SHOWN))
        run.wait_for_rows(first)
        # 23 columns cut the first ideograph (columns 23 and 24) in half: it goes whole.
        run.tmux.resize(25, 23)
        cut = [row[:23].rstrip() for row in first]
        cut[11] = "It is time to pay the"
        run.tmux.wait_for(lambda rows: rows == padded(cut, 25))
        run.tmux.literal("n")
        # The next prompt at 23 columns: the headline and the question wrap, and the
        # name's 4 columns do not fit the 1 left after "the ".
        second = ["***** BILL PAYMENT IS D", "UE *****", "", "It is time to pay the",
                  "\u96fb\u8a71 bill!", "Are you going to do it", "today?  (Y/N)"]
        run.tmux.wait_for(lambda rows: rows == padded(cut + second, 25))
        run.tmux.resize(25, 80)
        run.tmux.wait_for(lambda rows: rows == padded(cut + second, 25))
        run.tmux.literal("y")
        run.finish()
        self.assertEqual(run.saved, with_names(PHONE_CAFE, "\u96fb\u8a71").replace(
            b"\xe8\xa9\xb1\r\n1\r\nN", b"\xe8\xa9\xb1\r\n1\r\ny"))


class LargeTerminals(unittest.TestCase):

    def test_a_300_by_300_pane_is_used_whole(self):
        # 22 + 250 + 6 columns fit one row of 300; 301 characters then wrap at 300.
        names = ["n" * 250, "w" * 301]
        run = PaneRun(self, bills(5, *[(name, "1", "N") for name in names]), rows=300,
                      columns=300)
        first = [prompt_rows("")[0], "", "It is time to pay the " + "N" * 250 + " bill!",
                 QUESTION]
        run.wait_for_rows(top_of_run(first))
        self.assertEqual(run.tmux.scroll_region(), (1, 299))
        run.tmux.literal("n")
        second = [prompt_rows("")[0], "", "It is time to pay the", "W" * 300, "W bill!",
                  QUESTION]
        run.wait_for_rows(top_of_run(first, second))
        run.tmux.literal("y")
        run.finish()


if __name__ == "__main__":
    unittest.main()
