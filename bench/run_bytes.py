"""The bytes that a typical run writes to its terminal, and what a screen reader
hears of them.

usage: run_bytes.py TALLIMER

The typical run: on 17 May 1993, a list of month 5 with three bills, the first
due and unpaid (answered "y" once its question shows), the second not yet due,
the third paid. Each run is on a pseudo-terminal of 80x25 of its own (its
controlling terminal), once as the Linux console (TERM=linux), which erases in
the current colours, and once as a terminal that does not (TERM=screen, where
every blank cell is painted); every byte
that the program writes to it, from its start to its exit, is counted. The
alert sounds on ALSA's null device, so that no terminal bell stands in for it
(whether that bell comes before the answer is a matter of timing): the bytes
follow from the prints alone, and one run of each gives the figure. The words heard are what the run wrote as characters, cut at
blanks, CR and LF, as a speech synthesizer takes them: the prompt's line must
be heard as its words.
"""

import os
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "blackbox"))
sys.dont_write_bytecode = True

import harness  # noqa: E402
from harness import base_env, work_directory  # noqa: E402
from terminal_run import TerminalRun  # noqa: E402

TYPICAL = b" 5 \r\nPhone\r\n15\r\nN\r\nRent\r\n20\r\nN\r\nGas\r\n1\r\ny\r\n"
QUESTION = harness.QUESTION.encode()
PROMPT_LINE = "It is time to pay the PHONE bill!"
ESCAPE_SEQUENCE = re.compile(rb"\x1b(\[[0-9;?]*[@-~]|[78])")


def one_run(binary, term):
    """All that one typical run writes to its terminal."""
    with work_directory(TYPICAL) as directory, work_directory() as elsewhere:
        sound = elsewhere / "asound.conf"
        sound.write_text("pcm.!default { type null }\n")
        env = base_env("1993-05-17", {"TERM": term, "ALSA_CONFIG_PATH": str(sound)})
        run = TerminalRun([binary], cwd=directory, env=env)
        try:
            if not run.wait_for(lambda output: QUESTION in output):
                raise SystemExit(f"run_bytes: no question from {binary}")
            run.type(b"y")
            run.process.wait(timeout=20)
        finally:
            run.close()
        if (directory / "bills.txt").read_bytes() != TYPICAL.replace(b"15\r\nN", b"15\r\ny"):
            raise SystemExit("run_bytes: the answer was not saved")
        return run.output()


def heard_lines(output):
    """The lines as a reader hears them: text with the escape sequences taken out,
    cut at each LF, each line's words cut at blanks and CRs."""
    text = ESCAPE_SEQUENCE.sub(b"", output).decode("utf-8", "replace")
    return [" ".join(line.replace("\r", " ").split()) for line in text.split("\n")]


def main():
    binary = os.path.abspath(sys.argv[1])
    for term in ("linux", "screen"):
        output = one_run(binary, term)
        heard = PROMPT_LINE in heard_lines(output)
        print(f"  TERM={term:6s} {len(output):5d} bytes   the prompt's line heard as its "
              f"words: {'yes' if heard else 'no'}")


if __name__ == "__main__":
    main()
