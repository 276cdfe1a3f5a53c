"""The program on the Linux console (tty1, VGA text mode, 80 x 25) through a
real login: agetty, login and bash -l with Debian's ~/.profile and the
README's recipe. The host types every key; the screen is read back from the
console's own memory (/dev/vcsu1 for the characters, /dev/vcsa1 for the
colours and the cursor)."""

import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from guest import GID, TALLIMER, TEST, UID, bills, request, result, wait_until  # noqa: E402

HOME = "/home/user"
WIDE = "\u96fb\u8a71"  # two ideographs, two columns each
LIST = bills(b" 5 ", (b"Phone", b"15", b"N"), ("Caf\u00e9".encode(), b"1", b"N"),
             (WIDE.encode(), b"2", b"N"), (b"Rent", b"20", b"N"), (b"Gas", b"1", b"y"))
SAVED = bills(b" 5 ", (b"Phone", b"15", b"y"), ("Caf\u00e9".encode(), b"1", b"N"),
              (WIDE.encode(), b"2", b"N"), (b"Rent", b"20", b"N"), (b"Gas", b"1", b"y"))
BANNER = ["Tallimer", "by", "Quillfen Software", "Box 472", "Vorlanth Bend, Qx, 00000",
          "555-555-0147", ""]
DATE_LINE = "The Date is 05-17-2026 ..."  # the guest's clock, set by the host
HEADLINE = "***** BILL PAYMENT IS DUE *****"
QUESTION = "Are you going to do it today?  (Y/N)"
LIGHT_GREY_ON_BLACK = 0x07
PROMPT = "user@guest:~$"


def prompt_rows(shown):
    return [HEADLINE, "", f"It is time to pay the {shown} bill!", QUESTION]


def after_question(row):
    """Where the hidden cursor rests while the question on `row` waits: right after it."""
    return row, len(QUESTION) + 1


class Console:
    """A virtual console (tty1 unless told) as its memory holds it."""

    def __init__(self, tty=1):
        with open(f"/dev/vcsa{tty}", "rb") as vcsa:
            data = vcsa.read()
        self.rows, self.columns, x, y = data[0], data[1], data[2], data[3]
        self.cursor = (y + 1, x + 1)  # row and column from 1
        self.attributes = data[5:4 + 2 * self.rows * self.columns:2]
        with open(f"/dev/vcsu{tty}", "rb") as vcsu:
            cells = vcsu.read()
        codes = struct.unpack(f"<{len(cells) // 4}I", cells)
        self.text = ["".join(chr(c) for c in codes[r * self.columns:(r + 1) * self.columns])
                     for r in range(self.rows)]

    def lines(self):
        return [row.rstrip(" ") for row in self.text]

    def shows(self, expected_rows, cursor=None):
        padded = expected_rows + [""] * (self.rows - len(expected_rows))
        return self.lines() == padded and (cursor is None or self.cursor == cursor)

    def colours(self):
        return sorted(set(self.attributes))

    def dump(self):
        return "\n".join(f"  {n:2}|{row}|" for n, row in enumerate(self.lines(), 1))


PCM = "/dev/snd/pcmC0D0p"
# The alert lasts about 0.1 s (ALERT_SECONDS in the host's
# tests/blackbox/test_sound.py); this pause must stay well above it. The guest's
# clock counts instructions, so it is the same at every run, however busy the host is.
ALERT_PAUSE = 1.0


def program_holds_pcm():
    """Whether a running tallimer holds the sound card's playback device open,
    and as whom."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as comm:
                if comm.read().strip() != "tallimer":
                    continue
            uid = os.stat(f"/proc/{entry}").st_uid
            for fd in os.listdir(f"/proc/{entry}/fd"):
                if os.readlink(f"/proc/{entry}/fd/{fd}") == PCM:
                    return uid
        except OSError:
            continue
    return None


def vga_text_console():
    """The bound console driver when it is VGA text mode (nomodeset), else None."""
    base = "/sys/class/vtconsole"
    for entry in sorted(os.listdir(base)):
        with open(f"{base}/{entry}/name") as name, open(f"{base}/{entry}/bind") as bind:
            text, bound = name.read().strip(), bind.read().strip()
        if bound == "1" and "VGA" in text:
            return text
    return None


def show_failure(name, detail):
    console = Console()
    print(f"screen {console.rows}x{console.columns}, cursor {console.cursor}, "
          f"colours {[hex(c) for c in console.colours()]}:\n{console.dump()}", flush=True)
    return result(False, name, detail)


def shows_wide_name_in_its_columns(console):
    """The third prompt, whose name is two wide characters: the console of Debian 12
    draws each as a replacement glyph and a blank, so what counts is the columns,
    not the glyphs: the name in columns 23 to 26 and " bill!" from column 27."""
    rows = console.lines()
    question = rows[20 - 1]
    return (rows[18 - 1] == HEADLINE and rows[19 - 1] == "" and
            question.startswith("It is time to pay the ") and question[26:] == " bill!" and
            rows[21 - 1] == QUESTION and all(row == "" for row in rows[21:]) and
            console.cursor == after_question(21))


def wait_for_screen(rows, cursor, what):
    def probe():
        console = Console()
        return console if console.shows(rows, cursor) else None
    return wait_until(what, probe)


def type_text(text):
    keys = {" ": "spc", "-": "minus", ">": "shift+dot", "~": "shift+grave_accent",
            "/": "slash", ".": "dot", "\n": "ret"}
    request("keys", *[keys.get(c, c) for c in text])


def prepare_home(bill_list=LIST):
    local_bin = f"{HOME}/.local/bin"
    os.makedirs(local_bin, exist_ok=True)
    os.makedirs(f"{HOME}/bills", exist_ok=True)
    shutil.copy2(TALLIMER, f"{local_bin}/tallimer")
    with open("/etc/skel/.profile") as skel:
        profile = skel.read()
    with open(f"{TEST}/profile-recipe") as recipe:
        # The terminal's modes as the login leaves them, for the check after the run.
        profile += "\nstty -g >~/.stty-before\n" + recipe.read()
    with open(f"{HOME}/.profile", "w") as out:
        out.write(profile)
    with open(f"{HOME}/bills/bills.txt", "wb") as out:
        out.write(bill_list)
    for directory, names, files in os.walk(HOME):
        os.chown(directory, UID, GID)
        for name in files:
            os.chown(os.path.join(directory, name), UID, GID)


def main():
    prepare_home()
    subprocess.run(["setsid", "-f", "agetty", "tty1", "linux"], check=True)
    ok = True
    if not wait_until("the login prompt", lambda: any(
            row.startswith("guest login:") for row in Console().lines())):
        return show_failure("console-login", "agetty showed no login prompt on tty1")
    type_text("user\n")
    if not wait_until("the password prompt", lambda: any(
            row.startswith("Password:") for row in Console().lines())):
        return show_failure("console-login", "login asked for no password")
    type_text("bills\n")

    first = BANNER + [DATE_LINE, ""] + prompt_rows("PHONE")
    console = wait_for_screen(first, after_question(13), "the first prompt")
    if not console:
        return show_failure("console-screen", "the first prompt did not show as expected")
    colours = console.colours()
    driver = vga_text_console()
    ok &= result((console.rows, console.columns) == (25, 80) and driver is not None,
                 "console-size", f"tty1 is {console.columns}x{console.rows}, console driver "
                 f"{driver or 'not VGA text mode'}")
    ok &= result(True, "console-screen",
                 "banner on rows 1-6, the date on row 8, the headline on row 10, the "
                 "question on row 13, rows 14-25 blank, the cursor right after the question "
                 "(row 13, column 37)")
    all_grey = colours == [LIGHT_GREY_ON_BLACK]
    request("screendump", "first-prompt")
    time.sleep(ALERT_PAUSE)  # an answer during the alert would cut it off
    # The alert itself shows in the card's recording (checked on the host); once it
    # has played, the waiting question holds the sound device no longer.
    released = wait_until(f"{PCM} released", lambda: program_holds_pcm() is None, guard=10)
    ok &= result(released, "sound-device-at-rest",
                 f"no process holds {PCM} while the question waits after its alert"
                 if released else f"{PCM} is still held by uid {program_holds_pcm()}")
    type_text("y")

    second = first + prompt_rows("CAF\u00c9")
    console = wait_for_screen(second, after_question(17), "the second prompt")
    if not console:
        return show_failure("console-utf8", "the prompt for CAF\u00c9 did not show as expected")
    ok &= result(True, "console-utf8",
                 "Caf\u00e9 from bills.txt shows as CAF\u00c9 on row 16 (U+00C9 in /dev/vcsu1)")
    all_grey &= console.colours() == [LIGHT_GREY_ON_BLACK]
    time.sleep(ALERT_PAUSE)
    type_text("n")

    console = wait_until("the prompt for the wide name", lambda: (
        lambda shown: shown if shows_wide_name_in_its_columns(shown) else None)(Console()))
    if not console:
        return show_failure("console-wide", "the prompt for the wide name did not show its "
                            "columns as expected")
    ok &= result(True, "console-wide",
                 "a name of two ideographs takes columns 23 to 26 of row 20, \" bill!\" "
                 "follows in column 27")
    all_grey &= console.colours() == [LIGHT_GREY_ON_BLACK]
    time.sleep(ALERT_PAUSE)
    ok &= result(all_grey, "console-colours",
                 f"every cell light grey on black at all three prompts (attributes "
                 f"{[hex(c) for c in sorted(set(colours) | set(console.colours()))]})")
    type_text("n")

    console = wait_for_screen([PROMPT], (1, len(PROMPT) + 2), "the shell prompt")
    if not console:
        return show_failure("console-end", "the shell prompt did not follow on a clear screen")
    request("screendump", "shell-prompt")
    type_text("stty -g >~/.stty-after\n")
    after = wait_until("stty -g at the prompt", lambda: read_if_ended(f"{HOME}/.stty-after"))
    before = read_if_ended(f"{HOME}/.stty-before")
    ok &= result(after is not None and after == before, "console-modes",
                 f"the shell prompt follows on a clear screen; stty -g {after!r} as before "
                 f"the run ({before!r})")
    with open(f"{HOME}/bills/bills.txt", "rb") as saved:
        content = saved.read()
    ok &= result(content == SAVED, "console-saved",
                 "the answers y, n and n typed on the keyboard are saved" if content == SAVED
                 else f"bills.txt holds {content!r}")
    print("@@ alerts 3", flush=True)
    return ok


def read_if_ended(path):
    try:
        with open(path) as file:
            text = file.read()
    except FileNotFoundError:
        return None
    return text.strip() if text.endswith("\n") else None


if __name__ == "__main__":
    main()
