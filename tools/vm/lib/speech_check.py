"""The program heard and felt on the Linux console (tty2, VGA text mode) through a
real login: speakup with its software synthesizer (speakup_soft), whose text stream
is read from /dev/softsynthu, and brltty with its TTY driver on a pseudo-terminal (a
braille display of one line of 40 cells) and its Linux screen driver. Two bills are
due, the second named "Cafe" with a combining acute accent. The run is heard word
for word as the same lines written by printf on the same console, with a line end
where the screen has one; while the question waits, speakup's "say current line"
(keypad 8, NumLock off) reads it, and the braille line shows it."""

import fcntl
import os
import re
import struct
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from console_check import (ALERT_PAUSE, BANNER, DATE_LINE, HOME, PROMPT,  # noqa: E402
                           QUESTION, Console, after_question, prepare_home, prompt_rows,
                           type_text)
from guest import bills, request, result, wait_until  # noqa: E402

TTY = 2
CAFE = "Cafe\u0301"  # a decomposed e-acute
LIST = bills(b" 5 ", (b"Phone", b"15", b"N"), (CAFE.encode(), b"1", b"N"))
SAVED = bills(b" 5 ", (b"Phone", b"15", b"y"), (CAFE.encode(), b"1", b"N"))
FIRST = BANNER + [DATE_LINE, ""] + prompt_rows("PHONE")
# The second name as the screen shows it: composed, one cell, the blank after it kept.
BOTH = FIRST + prompt_rows("CAF\u00c9")
BRAILLE_CELLS = 40

# Linux console ioctls (linux/kd.h, linux/vt.h).
KDGKBLED, KDSKBLED, K_NUMLOCK = 0x4B64, 0x4B65, 0x02
VT_ACTIVATE, VT_WAITACTIVE = 0x5606, 0x5607


class Synth:
    """Everything that speakup sends its software synthesizer, as it comes."""

    def __init__(self):
        self.fd = os.open("/dev/softsynthu", os.O_RDONLY)
        self.data = bytearray()
        self.arrived = time.monotonic()
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while True:
            chunk = os.read(self.fd, 4096)
            if not chunk:
                return
            with self.lock:
                self.data.extend(chunk)
                self.arrived = time.monotonic()

    def mark(self):
        with self.lock:
            return len(self.data)

    def since(self, start, end=None):
        with self.lock:
            return bytes(self.data[start:end])

    def settle(self, after=None, seconds=3.0):
        """Waits until something has come after mark `after` (when given), then
        until nothing more has come for `seconds`."""
        def quiet():
            with self.lock:
                grown = after is None or len(self.data) > after
                return grown and time.monotonic() - self.arrived >= seconds
        return wait_until("the synthesizer to go quiet", quiet, guard=60)


# speakup's commands to a software synthesizer: CTRL-A, an optional sign and
# number, a letter (rate, pitch, volume, ...).
SYNTH_COMMAND = re.compile(r"\x01[+-]?[0-9]*[A-Za-z]")


def heard_lines(stream):
    """What the synthesizer is told to say, as lines of words: its commands left out,
    a line at each line end, words cut at blanks and other control codes."""
    text = SYNTH_COMMAND.sub(" ", stream.decode("utf-8", "replace"))
    lines = []
    for line in re.split(r"[\r\n]", text):
        words = re.sub(r"[\x00-\x1f\x7f]", " ", line).split()
        if words:
            lines.append(words)
    return lines


def words_of(lines):
    return [word for line in lines for word in line]


class BrailleLine:
    """brltty's TTY driver on a pseudo-terminal, read back through a small terminal:
    the text that the braille display of one line shows, and where its cursor is."""

    def __init__(self, log):
        # The slave end stays open here too: without it, a read of the master
        # before brltty opens its end would fail.
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.rows = [[" "] * 80 for _ in range(24)]
        self.row = self.column = 0
        self.received = b""
        self.lock = threading.Lock()
        self.process = subprocess.Popen(
            ["brltty", "--no-daemon", "--standard-error", "--log-level=info",
             "--braille-driver=tt", f"--braille-device={os.ttyname(self.slave)}",
             f"--braille-parameters=term=vt100,lines=1,columns={BRAILLE_CELLS}",
             "--screen-driver=lx", "--speech-driver=no", "--no-api",
             "--pid-file=/run/brltty.pid", "--writable-directory=/run"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.received += chunk
                pending = self.feed(pending + chunk)

    def feed(self, data):
        """Interprets what curses sends a vt100; gives back an unfinished sequence."""
        text = data.decode("utf-8", "replace")
        i = 0
        while i < len(text):
            c = text[i]
            if c == "\x1b":
                sequence = re.match(r"\x1b(\[[0-9;?]*[ -/]*[@-~]|[()][0-9A-Za-z]|.)", text[i:])
                if not sequence:
                    return text[i:].encode()
                self.control(sequence.group(0))
                i += len(sequence.group(0))
                continue
            if c == "\r":
                self.column = 0
            elif c == "\n":
                self.row = min(self.row + 1, 23)
            elif c == "\b":
                self.column = max(self.column - 1, 0)
            elif c >= " ":
                if self.column < 80:
                    self.rows[self.row][self.column] = c
                self.column = min(self.column + 1, 79)
            i += 1
        return b""

    def control(self, sequence):
        if not sequence.startswith("\x1b["):
            return
        final, body = sequence[-1], sequence[2:-1]
        numbers = [int(n) if n.isdigit() else 0 for n in body.split(";")] if body else []
        count = numbers[0] if numbers and numbers[0] > 0 else 1
        if final in "Hf":
            self.row = (numbers[0] if numbers and numbers[0] else 1) - 1
            self.column = (numbers[1] if len(numbers) > 1 and numbers[1] else 1) - 1
        elif final == "A":
            self.row = max(self.row - count, 0)
        elif final == "B":
            self.row = min(self.row + count, 23)
        elif final == "C":
            self.column = min(self.column + count, 79)
        elif final == "D":
            self.column = max(self.column - count, 0)
        elif final == "J":
            start = (self.row, self.column) if not numbers or numbers[0] == 0 else (0, 0)
            for r in range(start[0], 24):
                for c in range(start[1] if r == start[0] else 0, 80):
                    self.rows[r][c] = " "
        elif final == "K":
            for c in range(self.column, 80):
                self.rows[self.row][c] = " "

    def line(self):
        with self.lock:
            return "".join(self.rows[0][:BRAILLE_CELLS]), (self.row + 1, self.column + 1)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        os.close(self.slave)
        os.close(self.master)


def switch_to_console(tty):
    with open("/dev/tty0", "wb") as console:
        fcntl.ioctl(console, VT_ACTIVATE, tty)
        fcntl.ioctl(console, VT_WAITACTIVE, tty)


def numlock_off(tty):
    with open(f"/dev/tty{tty}", "wb") as console:
        flags = bytearray(1)
        fcntl.ioctl(console, KDGKBLED, flags, True)
        fcntl.ioctl(console, KDSKBLED, flags[0] & ~(K_NUMLOCK | K_NUMLOCK << 4))
        fcntl.ioctl(console, KDGKBLED, flags, True)
        return not flags[0] & K_NUMLOCK


def screen_shows(rows, cursor):
    console = Console(TTY)
    return console if console.shows(rows, cursor) else None


def main():
    ok = True
    loaded = subprocess.run(["modprobe", "speakup_soft"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    if loaded.returncode != 0:
        return result(False, "speech-modules", f"modprobe speakup_soft: {loaded.stdout.strip()}")
    with open("/sys/accessibility/speakup/synth", "w") as synth_name:
        synth_name.write("soft\n")
    synth = Synth()
    synth.settle()
    switch_to_console(TTY)
    ok &= result(numlock_off(TTY), "speech-numlock", f"NumLock is off on tty{TTY}")
    log = open("/run/brltty.log", "w")
    braille = BrailleLine(log)

    # The baseline: the lines that the screen will show, written by printf.
    start = synth.mark()
    with open(f"/dev/tty{TTY}", "w") as tty:
        subprocess.run(["printf", "%s\\n", *BOTH], stdout=tty, check=True)
    synth.settle(start)
    print(f"INFO printf's stream {synth.since(start)!r}", flush=True)
    baseline = heard_lines(synth.since(start))
    with open(f"/dev/tty{TTY}", "w") as tty:
        tty.write("\x1b[H\x1b[2J")  # a clear, which speakup does not speak
    print(f"INFO printf heard as {baseline!r}", flush=True)

    prepare_home(LIST)
    subprocess.run(["setsid", "-f", "agetty", f"tty{TTY}", "linux"], check=True)
    if not wait_until("the login prompt", lambda: any(
            row.startswith("guest login:") for row in Console(TTY).lines())):
        return result(False, "speech-login", f"agetty showed no login prompt on tty{TTY}")
    type_text("user\n")
    if not wait_until("the password prompt", lambda: any(
            row.startswith("Password:") for row in Console(TTY).lines())):
        return result(False, "speech-login", "login asked for no password")
    run_start = synth.mark()
    type_text("bills\n")

    if not wait_until("the first prompt", lambda: screen_shows(FIRST, None)):
        return result(False, "speech-screen", "the first prompt did not show as expected")
    cursor = Console(TTY).cursor
    ok &= result(cursor == after_question(13), "speech-cursor",
                 f"the hidden cursor at row {cursor[0]}, column {cursor[1]} while the question "
                 "waits: right after it")
    synth.settle()
    before_key = synth.mark()
    request("keys", "kp_8")
    synth.settle(before_key)
    after_key = synth.mark()
    current_line = heard_lines(synth.since(before_key, after_key))
    print(f"INFO keypad 8's stream {synth.since(before_key, after_key)!r}", flush=True)
    question = baseline[-1] if baseline else []
    ok &= result(words_of(current_line) == question, "speech-current-line",
                 f"keypad 8 (say current line) while the question waits says {current_line!r}")
    felt = wait_until("the question on the braille line",
                      lambda: braille.line()[0].startswith(QUESTION), guard=60)
    if not felt:
        log.flush()
        with open("/run/brltty.log") as logged:
            print("INFO brltty: " + logged.read()[-3000:].replace("\n", "\nINFO brltty: "),
                  flush=True)
        print(f"INFO braille pty: {braille.received[-2000:]!r}", flush=True)
    shown, cursor = braille.line()
    # The driver puts its terminal's cursor on the braille cursor's cell (below the
    # line when the window holds no cursor).
    ok &= result(bool(felt) and cursor == (1, len(QUESTION) + 1), "braille-question",
                 f"the {BRAILLE_CELLS}-cell braille line shows {shown!r} while the question "
                 f"waits, its cursor in cell {cursor[1]} of line {cursor[0]}")
    time.sleep(ALERT_PAUSE)  # an answer during the alert would cut it off
    type_text("y")

    console = wait_until("the second prompt", lambda: Console(TTY).lines()[16 - 1].startswith(
        "It is time to pay the CAF"), guard=60)
    cafe_row = Console(TTY).text[16 - 1]
    ok &= result(bool(console) and cafe_row[22:33] == "CAF\u00c9 bill! ", "speech-composed",
                 f"{CAFE!r} shows as {cafe_row.rstrip()!r} on row 16: U+00C9 in one cell, "
                 "the blank after it kept")
    time.sleep(ALERT_PAUSE)
    synth.settle()
    run_end = synth.mark()
    type_text("n")
    if not wait_until("the shell prompt", lambda: screen_shows([PROMPT], None)):
        ok = result(False, "speech-end", "the shell prompt did not follow on a clear screen")

    # The run as heard, without the reading again of the first question, from the
    # banner's first word to the second question.
    run = heard_lines(synth.since(run_start, before_key) + synth.since(after_key, run_end))
    first_word = [i for i, line in enumerate(run) if line[0].startswith(BANNER[0])]
    run = run[first_word[0]:] if first_word else run
    print(f"INFO the run heard as {run!r}", flush=True)
    ok &= result(run == baseline, "speech-run",
                 "the run is heard word for word as printf's lines, a line end where the "
                 "screen has one" if run == baseline else
                 f"heard {run!r} where printf's lines were heard as {baseline!r}")
    with open(f"{HOME}/bills/bills.txt", "rb") as saved:
        content = saved.read()
    ok &= result(content == SAVED, "speech-saved", "the answers y and n are saved"
                 if content == SAVED else f"bills.txt holds {content!r}")
    braille.stop()
    switch_to_console(1)
    print("@@ alerts 2", flush=True)
    return ok


if __name__ == "__main__":
    main()
