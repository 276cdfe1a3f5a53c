"""A run started with standard input, output or error closed, in each of the seven
ways, the streams left open coming from a terminal, a file or a pipe. A closed input
reads as an empty one and a closed output goes to /dev/null: the list ends as a run
with that input leaves it, and no byte of the screen reaches bills.txt or any file
but the one that standard output names. Where /dev/null cannot be opened, the run
ends at once, before it opens any file.

The date is the machine's own: libfaketime opens its shared clock before the program
starts, and would take the closed descriptor itself."""

import os
import subprocess
import time
import unittest

import namespaces
from harness import TALLIMER, banner_for, prompt, work_directory
from terminal_run import TerminalRun

# Month 0 is never this month: the run begins a new month, and the bill, due from the
# 1st, is asked about on any day.
LIST = b" 0 \r\nPhone\r\n1\r\nN\r\n"
STREAMS = ("input", "output", "error")
CLOSE = {"input": "<&-", "output": ">&-", "error": "2>&-"}
KINDS = ("terminal", "file", "pipe")


def today():
    """The date as the run shows it, and the list that it saves with the answer y."""
    now = time.localtime()
    shown = time.strftime("%m-%d-%Y", now)
    return shown, b" %d \r\nPhone\r\n1\r\ny\r\n" % now.tm_mon


class Run:
    """One run in `directory` with the streams in `closed` closed and the others of
    `kind`; the answer y is offered on standard input."""

    def __init__(self, directory, closed, kind, elsewhere):
        self.directory, self.closed, self.kind = directory, closed, kind
        self.output = elsewhere / "output"
        self.error = elsewhere / "error"
        self.shown = b""  # what reached the terminal
        line = 'exec "$@" ' + " ".join(CLOSE[stream] for stream in closed)
        self.command = ["sh", "-c", line, "sh", TALLIMER]
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "NO87")}
        env["ALSA_CONFIG_PATH"] = "/dev/null"
        self.env = env
        self.elsewhere = elsewhere

    def start(self):
        getattr(self, "start_with_" + self.kind)()

    def start_with_file(self):
        answers = self.elsewhere / "answers"
        answers.write_bytes(b"y")
        with answers.open("rb") as stdin, self.output.open("wb") as stdout, \
                self.error.open("wb") as stderr:
            self.process = subprocess.Popen(self.command, cwd=self.directory, stdin=stdin,
                                            stdout=stdout, stderr=stderr, env=self.env)

    def start_with_pipe(self):
        self.process = subprocess.Popen(self.command, cwd=self.directory,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=self.env)

    def start_with_terminal(self):
        # The shell closes the streams after the terminal has become the session's.
        self.terminal = TerminalRun(self.command, cwd=self.directory, env=self.env)
        self.process = self.terminal.process
        # Typed ahead: the run takes it as the answer once it asks.
        self.terminal.type(b"y")

    def finish(self):
        """Waits for the end; gives (status, standard output, standard error) as a file
        or a pipe received them (None for a terminal)."""
        if self.kind == "pipe":
            out, err = self.process.communicate(b"y", timeout=20)
            return self.process.returncode, out, err
        status = self.process.wait(timeout=20)
        if self.kind == "terminal":
            self.terminal.close()
            self.shown = self.terminal.output()
            return status, None, None
        return status, self.output.read_bytes(), self.error.read_bytes()


class ClosedStandardStreams(unittest.TestCase):
    def test_every_way_of_closing_them_with_the_others_from_each_kind_of_source(self):
        for mask in range(1, 8):
            closed = [stream for bit, stream in enumerate(STREAMS) if mask & (1 << bit)]
            for kind in KINDS:
                with self.subTest(closed=closed, kind=kind):
                    self.assert_as_with_null_device(closed, kind)

    def assert_as_with_null_device(self, closed, kind):
        with work_directory(LIST) as directory, work_directory() as elsewhere:
            run = Run(directory, closed, kind, elsewhere)
            before = today()
            run.start()
            status, out, err = run.finish()
            after = today()
            self.assertEqual(status, 0)
            # Only the list is there, and it holds what a run with this input leaves:
            # a closed input ends the run at the question, unsaved.
            self.assertEqual(sorted(os.listdir(directory)), ["bills.txt"])
            saved = (directory / "bills.txt").read_bytes()
            if "input" in closed:
                self.assertEqual(saved, LIST)
            else:
                self.assertIn(saved, (before[1], after[1]))
            if kind == "terminal":
                if "output" not in closed:
                    self.assertIn(b"PHONE", run.shown)
                return
            # Standard output, when open, has the whole transcript; standard error
            # gets nothing, and no other file is made.
            if "output" not in closed:
                self.assertIn(out, [banner_for(shown) + prompt(b"PHONE")
                                    for shown in (before[0], after[0])])
            self.assertIn(err, (None, b""))
            expected = {"file": ["answers", "error", "output"], "pipe": []}[kind]
            self.assertEqual(sorted(os.listdir(elsewhere)), expected)


# In a mount namespace of its own (namespaces.as_root): the machine's devices hidden
# under an empty tmpfs, so that /dev/null is missing, and then the run with its input
# closed, traced, without capabilities.
WITHOUT_NULL_DEVICE = r"""
mount -t tmpfs tmpfs /dev || exit 99
exec "$@" <&-
"""


class WithoutTheNullDevice(unittest.TestCase):
    def test_the_run_ends_at_once_and_opens_no_file(self):
        with work_directory(LIST) as directory:
            log = directory.parent / (directory.name + ".strace")
            traced = [*namespaces.DROP_CAPABILITIES, "strace", "-qq", "-o", str(log),
                      "-e", "trace=open,openat,creat", TALLIMER]
            try:
                completed = subprocess.run(
                    namespaces.as_root(["sh", "-c", WITHOUT_NULL_DEVICE, "sh", *traced],
                                       mount=True, other_ids=False),
                    cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
                opens = log.read_text().splitlines() if log.exists() else []
            finally:
                log.unlink(missing_ok=True)
            self.assertNotEqual(completed.returncode, 99, "no tmpfs could be mounted over /dev")
            self.assertEqual((completed.returncode, completed.stdout, completed.stderr),
                             (0, b"", b""))
            # The program's first open is of /dev/null, refused; none comes after it.
            ours = [line for line in opens if ".so" not in line and "ld.so" not in line]
            self.assertEqual(len(ours), 1, opens)
            self.assertIn('"/dev/null"', ours[0])
            self.assertIn("ENOENT", ours[0])
            self.assertEqual((directory / "bills.txt").read_bytes(), LIST)
            self.assertEqual(sorted(os.listdir(directory)), ["bills.txt"])


if __name__ == "__main__":
    unittest.main()
