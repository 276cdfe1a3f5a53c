"""Signals from outside at a prompt, on a real terminal (a tmux pane): a stop hands the
terminal back and a continue takes it again, with or without a job-control shell; every
signal that ends the run leaves the terminal as the run found it."""

import os
import shlex
import signal
import subprocess
import time
import unittest
from pathlib import Path

from harness import (PANE_ENV, TALLIMER, PaneRun, Tmux, base_env, padded,
                     wait_for_file, work_directory)
from test_terminal import QUESTION, bills, prompt_rows, top_of_run

THREE = bills(5, ("Phone", "1", "N"), ("Rent", "1", "N"), ("Gas", "1", "N"))
FIRST = top_of_run(prompt_rows("PHONE"))


def process_state(pid):
    """The one-letter state of /proc/PID/stat: T while stopped."""
    stat = Path(f"/proc/{pid}/stat").read_text()
    return stat.rsplit(")", 1)[1].split()[0]


def wait_for_state(pid, wanted, timeout=10.0):
    deadline = time.monotonic() + timeout
    while process_state(pid) not in wanted:
        if time.monotonic() > deadline:
            raise AssertionError(f"process {pid} never reached state {wanted}")
        time.sleep(0.02)


def stty(tty, option):
    """The settings of the pane's terminal, read from outside its session."""
    return subprocess.run(["stty", option, "-F", tty], stdout=subprocess.PIPE, text=True,
                          check=True).stdout


class StopFromOutside(unittest.TestCase):
    """kill -TSTP and kill -CONT, as a multiplexer or a script sends them: no job-control
    shell takes the terminal in between. (The run is a group of its own, as a job is: a
    group without a parent outside it is orphaned, and the system discards its stops.)"""

    def test_stop_hands_back_and_continue_takes_over_again(self):
        run = PaneRun(self, THREE, record_pid=True, own_group=True,
                      before="stty -a > .stty-a-before;")
        pid = run.pid
        run.wait_for_rows(FIRST)
        tty = run.tmux.pane_tty()
        raw = stty(tty, "-g")
        self.assertNotEqual(raw, (run.directory / ".stty-before").read_text())

        os.kill(pid, signal.SIGTSTP)
        wait_for_state(pid, "T")
        # The shell's terminal, as it was before the start: modes, a visible cursor, the
        # whole screen scrolling; the screen itself stays as it was.
        self.assertEqual(stty(tty, "-g"), (run.directory / ".stty-before").read_text())
        self.assertEqual(stty(tty, "-a"), (run.directory / ".stty-a-before").read_text())
        self.assertTrue(run.tmux.cursor_visible())
        self.assertEqual(run.tmux.scroll_region(), (1, 25))
        self.assertEqual(run.tmux.screen(), padded(FIRST, 25))
        self.assertEqual(run.tmux.cursor(), (14, 1))
        # Someone else writes on the terminal while the run is stopped.
        with open(tty, "w") as other:
            other.write("\x1b[2J\x1b[Hsomething else\r\n")

        os.kill(pid, signal.SIGCONT)
        # The whole screen drawn again, raw mode again, the cursor hidden and at the
        # question again.
        run.wait_for_rows(FIRST)
        wait_for_state(pid, "SR")
        self.assertEqual(stty(tty, "-g"), raw)
        self.assertFalse(run.tmux.cursor_visible())
        self.assertEqual(run.tmux.cursor(), (13, len(QUESTION) + 1))
        self.assertEqual(run.tmux.scroll_region(), (1, 24))
        # One key answers, without echo and without Enter.
        run.tmux.literal("y")
        run.wait_for_rows(top_of_run(prompt_rows("PHONE"), prompt_rows("RENT")))
        run.tmux.literal("nn")
        run.finish()
        self.assertEqual(run.saved, bills(5, ("Phone", "1", "y"), ("Rent", "1", "N"),
                                          ("Gas", "1", "N")))

    def test_stop_and_continue_during_a_resize(self):
        # Stopped, the pane shrinks; going on, the screen is drawn at the new size.
        run = PaneRun(self, THREE, record_pid=True, own_group=True)
        pid = run.pid
        run.wait_for_rows(FIRST)
        os.kill(pid, signal.SIGTSTP)
        wait_for_state(pid, "T")
        run.tmux.resize(12, 80)
        os.kill(pid, signal.SIGCONT)
        run.tmux.wait_for(lambda rows: rows == padded(FIRST[-10:], 12))
        run.tmux.literal("nyn")
        run.finish()


class JobControlShell(unittest.TestCase):
    """Stopped under an interactive shell: the shell gets its terminal back, bg leaves
    the terminal alone, fg brings the run back as it was."""

    def setUp(self):
        self.context = work_directory(THREE)
        self.directory = Path(self.context.__enter__())
        self.addCleanup(self.context.__exit__, None, None, None)
        self.tmux = Tmux()
        self.addCleanup(self.tmux.close)
        shell = ("env -i PATH=/usr/bin:/bin TERM=screen HOME=" + shlex.quote(str(self.directory)) +
                 " PS1='$ ' bash --norc --noprofile -i")
        self.tmux.tmux("respawn-pane", "-k", "-t", "0", shell)
        self.tmux.wait_for(lambda rows: rows[0].startswith("$"))

    def command(self, line):
        self.tmux.type(line)

    def start_job(self):
        """Starts the run as a job of the shell; its process id and the settings before."""
        d = self.directory
        env = base_env("1993-05-17")
        assignments = " ".join(f"{k}={shlex.quote(env[k])}" for k in PANE_ENV)
        run = f"echo $$ > .pid; exec env {assignments} {shlex.quote(TALLIMER)}"
        self.command(f"cd {shlex.quote(str(d))} && stty -g > .stty-before && sh -c "
                     + shlex.quote(run))
        self.tmux.wait_for(lambda rows: rows == padded(FIRST, 25))
        pid = int(wait_for_file(d / ".pid"))
        return pid, wait_for_file(d / ".stty-before")

    def bring_back_and_answer(self, before, last_keys, rent):
        """fg: the first prompt is back as it was, raw and without a cursor, and takes
        "y"; `last_keys` answer the other two. The shell then has its settings of
        `before`, and the list holds the answers."""
        d = self.directory
        self.command("fg; echo $? > .status")
        self.tmux.wait_for(lambda rows: rows == padded(FIRST, 25))
        self.assertFalse(self.tmux.cursor_visible())
        self.tmux.literal("y")
        self.tmux.wait_for(
            lambda rows: rows == padded(top_of_run(prompt_rows("PHONE"), prompt_rows("RENT")), 25))
        self.tmux.literal(last_keys)
        self.assertEqual(wait_for_file(d / ".status").strip(), "0")
        self.command("stty -g > .stty-after")
        self.assertEqual(wait_for_file(d / ".stty-after"), before)
        self.assertEqual((d / "bills.txt").read_bytes(),
                         bills(5, ("Phone", "1", "y"), ("Rent", "1", rent), ("Gas", "1", "N")))

    def test_stop_bg_and_fg(self):
        d = self.directory
        pid, before = self.start_job()

        os.kill(pid, signal.SIGTSTP)
        self.tmux.wait_for(lambda rows: any("Stopped" in row for row in rows))
        self.assertTrue(self.tmux.cursor_visible())
        self.assertEqual(self.tmux.scroll_region(), (1, 25))
        self.command("stty -g > .stty-stopped")
        self.assertEqual(wait_for_file(d / ".stty-stopped"), before)

        # In the background the terminal stays the shell's: no raw mode, no drawing, and
        # no stop for touching the terminal from the background.
        self.command("bg")
        wait_for_state(pid, "SR")
        self.command("stty -g > .stty-bg")
        self.assertEqual(wait_for_file(d / ".stty-bg"), before)
        rows = self.tmux.wait_for(lambda rows: any(row.startswith("$ stty -g > .stty-bg")
                                                   for row in rows))
        self.assertTrue(any(row.startswith("$ bg") for row in rows), rows)
        self.assertIn(process_state(pid), "SR")
        self.assertTrue(self.tmux.cursor_visible())

        self.bring_back_and_answer(before, "Yn", rent="Y")


    def test_a_stop_it_cannot_see_and_a_read_from_the_background(self):
        # SIGSTOP cannot be caught: the terminal stays raw, and after bg the run finds
        # out only when it reads the keyboard and the system stops it (SIGTTIN). After
        # fg its read finds nothing, since the shell took the keys: the prompt waits on,
        # drawn again.
        d = self.directory
        pid, before = self.start_job()
        os.kill(pid, signal.SIGSTOP)
        self.tmux.wait_for(lambda rows: any("Stopped" in row for row in rows))
        self.command("bg")
        # The shell busy with a command of its own, so that the key stays unread until
        # the run in the background tries to read it.
        self.command("while [ ! -e .go ]; do sleep 0.05; done")
        self.tmux.literal("x")
        wait_for_state(pid, "T")
        (d / ".go").touch()
        self.tmux.wait_for(lambda rows: any(row == "$ x" for row in rows))
        self.tmux.keys("BSpace")
        self.bring_back_and_answer(before, "nn", rent="N")


def signals_that_end_the_run():
    names = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGILL", "SIGTRAP", "SIGABRT", "SIGBUS", "SIGFPE",
             "SIGUSR1", "SIGSEGV", "SIGUSR2", "SIGALRM", "SIGTERM", "SIGSTKFLT", "SIGXCPU",
             "SIGVTALRM", "SIGPROF", "SIGPOLL", "SIGPWR", "SIGSYS"]
    numbers = [getattr(signal, name) for name in names]
    return numbers + [signal.SIGRTMIN, signal.SIGRTMIN + 1, signal.SIGRTMAX]


class EverySignalThatEndsTheRun(unittest.TestCase):
    """Killed at a prompt: the run dies of that signal, and the shell that goes on finds
    its modes, a visible cursor and the whole screen scrolling."""

    BATCH = 6  # panes at a time

    def test_signals(self):
        numbers = signals_that_end_the_run()
        for start in range(0, len(numbers), self.BATCH):
            batch = numbers[start:start + self.BATCH]
            runs = [PaneRun(self, THREE, record_pid=True, before="ulimit -c 0;",
                            after="seq 30;") for _ in batch]
            for number, run in zip(batch, runs):
                run.wait_for_rows(FIRST)
                os.kill(run.pid, number)
            for number, run in zip(batch, runs):
                with self.subTest(signal=signal.Signals(number).name
                                  if number in signal.Signals._value2member_map_
                                  else f"SIGRTMIN+{number - signal.SIGRTMIN}"):
                    self.assertEqual(run.wait_for_end(), 128 + number)
                    self.assertEqual((run.directory / ".stty-after").read_text(),
                                     (run.directory / ".stty-before").read_text())
                    # Thirty lines printed after the end scroll the whole screen: the
                    # last lands on row 24, above the cursor on row 25.
                    rows = run.tmux.wait_for(lambda rows: "30" in rows)
                    self.assertEqual(rows[22:], ["29", "30", ""])
                    self.assertEqual(run.tmux.cursor(), (25, 1))
                    self.assertTrue(run.tmux.cursor_visible())
                    self.assertEqual(run.tmux.scroll_region(), (1, 25))
                    self.assertEqual(run.saved, THREE)
                run.tmux.close()

    def test_what_follows_starts_below_the_question(self):
        # The hidden cursor rests after the question; the signal's hand-back puts it
        # where the run's own end would, on the row below.
        run = PaneRun(self, THREE, record_pid=True, after="echo next;")
        run.wait_for_rows(FIRST)
        self.assertEqual(run.tmux.cursor(), (13, len(QUESTION) + 1))
        os.kill(run.pid, signal.SIGTERM)
        self.assertEqual(run.wait_for_end(), 128 + signal.SIGTERM)
        # The shell's word on the signal, then the next command's output.
        run.wait_for_rows(FIRST + ["Terminated", "next"])
        self.assertEqual(run.tmux.cursor(), (16, 1))


if __name__ == "__main__":
    unittest.main()
