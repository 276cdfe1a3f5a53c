"""The terminal as the shell gets it back (a tmux pane): in its own colours below what the
run left on the screen, with the keys that the run did not take still queued, and, with
the answers from a pipe, with nothing typed on the keyboard echoed over the screen."""

import fcntl
import os
import shlex
import signal
import struct
import subprocess
import termios
import time
import unittest

from harness import (PANE_ENV, TALLIMER, PaneRun, Tmux, base_env, padded,
                     wait_for_file, work_directory)
from test_signals import wait_for_state
from test_terminal import bills, prompt_rows, top_of_run

ONE = bills(5, ("Phone", "1", "N"))
TWO = bills(5, ("Phone", "1", "N"), ("Rent", "1", "N"))
FIRST = top_of_run(prompt_rows("PHONE"))
# The terminal types whose descriptions have background-colour erase (the run erases
# blanks) and have it not (the run paints them).
TERMINAL_TYPES = ("xterm-256color", "screen")
# What the shell prints after the run: a character further along the cursor's row, so
# that the cells it skips show their background.
MARK = "printf '\\033[10Gx';"


def row_with_colours(tmux, row):
    """Row `row` (1-based) alone, with the escape sequences of its cells' colours."""
    return tmux.tmux("capture-pane", "-p", "-e", "-t", "0", "-S", str(row - 1),
                     "-E", str(row - 1)).stdout.rstrip("\n")


def queued_bytes(tty):
    """How many bytes the terminal holds for the next read; in canonical mode, the
    complete lines."""
    fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
    finally:
        os.close(fd)


def wait_until(predicate, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(what)
        time.sleep(0.02)


class OwnColoursBelowWhatWasPrinted(unittest.TestCase):
    """After every way the run hands the terminal back, the cells from the cursor on have
    the terminal's own background: a light terminal is light again where the shell goes
    on. What the run printed above stays."""

    def test_every_hand_back(self):
        cases = [
            # (what, arguments for the run, the row where the shell goes on)
            ("normal end", {}, 1),
            ("end of input at a prompt", {"redirect": "< /dev/null"}, 14),
            # Below the shell's word on the death ("Terminated").
            ("ending signal", {"record_pid": True}, 15),
            ("stop from outside", {"record_pid": True, "own_group": True}, 14),
        ]
        for term in TERMINAL_TYPES:
            for what, arguments, cursor_row in cases:
                with self.subTest(what, TERM=term):
                    run = PaneRun(self, ONE, env={"TERM": term}, after=MARK, **arguments)
                    if what == "end of input at a prompt":
                        run.wait_for_end()
                    else:
                        run.wait_for_rows(FIRST)
                    if what == "normal end":
                        run.tmux.literal("y")
                    elif what == "ending signal":
                        os.kill(run.pid, signal.SIGTERM)
                    elif what == "stop from outside":
                        os.kill(run.pid, signal.SIGTSTP)
                        wait_for_state(run.pid, "T")
                        with open(run.tmux.pane_tty(), "w") as shell:
                            shell.write("\x1b[10Gx")
                    printed = min(cursor_row - 1, len(FIRST))
                    run.tmux.wait_for(lambda rows: rows[:printed] == FIRST[:printed] and
                                      rows[cursor_row - 1:] == padded([" " * 9 + "x"],
                                                                      26 - cursor_row))
                    if cursor_row > 1:  # the run's own cells stay light grey on black
                        self.assertIn("\x1b[40m", row_with_colours(run.tmux, 1))
                    self.assertEqual(row_with_colours(run.tmux, cursor_row), " " * 9 + "x")
                    if what == "stop from outside":
                        os.kill(run.pid, signal.SIGCONT)
                        run.wait_for_rows(FIRST)
                        run.tmux.literal("n")
                        run.wait_for_end()
                    run.tmux.close()


class KeysTypedAheadReachTheShell(unittest.TestCase):
    """Only the keys that answer are taken: what is typed after the last answer is the
    shell's next command."""

    def test_a_command_typed_after_the_answer(self):
        with work_directory(ONE) as directory, Tmux() as tmux:
            status = directory / ".status"
            tmux.start_tallimer(directory, status_file=status)
            tmux.wait_for(lambda rows: rows == padded(FIRST, 25))
            # The answer, the command and its Enter in one go, as a quick typist sends them.
            tmux.literal("yecho typed ahead")
            tmux.keys("Enter")
            self.assertEqual(wait_for_file(status).strip(), "0")
            # The shell (dash, which reads its line as the terminal delivers it) runs
            # the command: its output appears, the command line itself was never echoed.
            rows = tmux.wait_for(lambda rows: any(row.endswith("typed ahead") for row in rows))
            self.assertFalse(any("echo" in row for row in rows), rows)
            self.assertEqual((directory / "bills.txt").read_bytes(),
                             bills(5, ("Phone", "1", "y")))


def stty_of(tty):
    return subprocess.run(["stty", "-g", "-F", tty], stdout=subprocess.PIPE, text=True,
                          check=True).stdout


def local_modes(tty):
    """The words of `stty -a` for the pane's terminal, read from outside its session."""
    out = subprocess.run(["stty", "-a", "-F", tty], stdout=subprocess.PIPE, text=True,
                         check=True).stdout
    return set(out.replace(";", " ").split())


class AnswersFromAPipe(unittest.TestCase):
    """Standard input a pipe, the screen a terminal: the keyboard cannot answer, so what
    is typed on it is neither echoed nor taken, and stays queued for the shell; Ctrl-C
    still ends the run."""

    def start(self, after=""):
        # The run waits for the pipe, which the test opens for reading and writing, so
        # that it never sees an end of input before the test closes it. A group of its
        # own holds the terminal, as a job does: Ctrl-C reaches the run, not the shell.
        run = PaneRun(self, TWO, record_pid=True, own_group=True, redirect="< answers",
                      after=after, before="while [ ! -p answers ]; do sleep 0.02; done;")
        os.mkfifo(run.directory / "answers")
        pipe = os.open(run.directory / "answers", os.O_RDWR)
        self.addCleanup(os.close, pipe)
        run.wait_for_rows(FIRST)
        return run, pipe

    def test_typed_keys_are_not_echoed_and_the_piped_answer_is_saved(self):
        run, pipe = self.start(after="read -r line; printf '%s' \"$line\" > .typed;")
        tty = run.tmux.pane_tty()
        modes = local_modes(tty)
        self.assertLessEqual({"-echo", "icanon", "isig", "icrnl"}, modes)
        typed = "keys typed on the keyboard while a pipe answers"
        run.tmux.literal(typed)
        run.tmux.keys("Enter")
        # Once the line is queued, an echo of it would have gone out before anything
        # the run writes next: the second prompt shows on an otherwise unchanged screen.
        wait_until(lambda: queued_bytes(tty) == len(typed) + 1, "the line was never queued")
        os.write(pipe, b"n")
        run.wait_for_rows(top_of_run(prompt_rows("PHONE"), prompt_rows("RENT")))
        os.write(pipe, b"y")
        run.finish()
        self.assertEqual(run.saved, bills(5, ("Phone", "1", "N"), ("Rent", "1", "y")))
        # The shell reads the line that was typed.
        self.assertEqual(wait_for_file(run.directory / ".typed"), typed)

    def test_a_background_job_leaves_the_modes_alone(self):
        # Changing them from the background would stop the job (SIGTTOU).
        with work_directory(TWO) as directory, Tmux() as tmux:
            shell = ("env -i PATH=/usr/bin:/bin TERM=screen HOME=" +
                     shlex.quote(str(directory)) + " PS1='$ ' bash --norc --noprofile -i")
            tmux.tmux("respawn-pane", "-k", "-t", "0", shell)
            tmux.wait_for(lambda rows: rows[0].startswith("$"))
            os.mkfifo(directory / "answers")
            pipe = os.open(directory / "answers", os.O_RDWR)
            self.addCleanup(os.close, pipe)
            env = base_env("1993-05-17")
            assignments = " ".join(f"{k}={shlex.quote(env[k])}" for k in PANE_ENV)
            run = f"exec env {assignments} {shlex.quote(TALLIMER)} < answers"
            tmux.type(f"cd {shlex.quote(str(directory))} && stty -g > .stty-before && "
                      f"{{ sh -c {shlex.quote(run)}; echo $? > .status; }} &")
            # Drawn from the background: the run was not stopped at its start.
            tmux.wait_for(lambda rows: rows[:13] == FIRST)
            before = wait_for_file(directory / ".stty-before")
            self.assertEqual(stty_of(tmux.pane_tty()), before)
            os.write(pipe, b"ny")
            self.assertEqual(wait_for_file(directory / ".status").strip(), "0")
            self.assertEqual(stty_of(tmux.pane_tty()), before)
            self.assertEqual((directory / "bills.txt").read_bytes(),
                             bills(5, ("Phone", "1", "N"), ("Rent", "1", "y")))

    def test_ctrl_c_ends_the_run(self):
        run, _ = self.start()
        run.tmux.keys("C-c")
        self.assertEqual(run.wait_for_end(), 128 + signal.SIGINT)
        run.assert_handed_back()
        self.assertEqual(run.saved, TWO)


if __name__ == "__main__":
    unittest.main()
