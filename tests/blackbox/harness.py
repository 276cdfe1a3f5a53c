"""Runs the built tallimer binary in a temporary directory, as a user meets it.

Redirected runs give byte-exact transcripts; tmux runs show what a real
terminal shows. libfaketime fixes the date. Another user and mounts of a test's own
come from namespaces.py.
"""

import atexit
import contextlib
import ctypes
import os
import shlex
import shutil
import struct
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import namespaces

TALLIMER = os.environ.get("TALLIMER") or str(
    Path(__file__).resolve().parents[2] / "build" / "tallimer")
OWN_GROUP = Path(__file__).resolve().parent / "own_group.py"
FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
SHARED_MEMORY = Path("/dev/shm")

CRLF = b"\r\n"

# The program's own texts, once for every test: the banner's rows as a screen shows them
# (its last row empty), the prompt's headline and question.
BANNER_ROWS = ["Tallimer", "by", "Quillfen Software", "Box 472", "Vorlanth Bend, Qx, 00000",
               "555-555-0147", ""]
HEADLINE = "***** BILL PAYMENT IS DUE *****"
QUESTION = "Are you going to do it today?  (Y/N)"
# The banner as redirected output receives it.
BANNER = b"".join(row.encode() + CRLF for row in BANNER_ROWS)


def date_line(date_text):
    """The date line as a screen shows it, for a date text such as 05-17-1993."""
    return f"The Date is {date_text} ..."


def bills(month, *entries):
    """A bills.txt in the form the save writes: the month line, then one field per line.
    `month` is a number (written " 5 ") or the month line's own bytes; a field is bytes,
    or a text written as UTF-8."""
    month_line = f" {month} ".encode() if isinstance(month, int) else month
    fields = [f if isinstance(f, bytes) else f.encode() for entry in entries for f in entry]
    return b"".join(line + CRLF for line in [month_line, *fields])


def report(message, address):
    """The report line of an error stop as redirected output receives it."""
    return CRLF + message.encode() + b" in module TALLIMER at address " + address + CRLF


def prompt(shown_name):
    """A payment prompt as redirected output receives it, the name as it is shown."""
    return (HEADLINE.encode() + CRLF + CRLF + b"It is time to pay the " + shown_name +
            b" bill!" + CRLF + QUESTION.encode() + CRLF)


def banner_for(date_text):
    """The redirected transcript of the banner and the date line."""
    return BANNER + date_line(date_text).encode() + CRLF


def date_env(date):
    """Environment that makes the run see `date` (YYYY-MM-DD) at noon, local time. Only
    tallimer loads libfaketime, so each run's clock starts at its own start."""
    return {
        "LD_PRELOAD": FAKETIME_LIB,
        "FAKETIME": "@" + date + " 12:00:00",
        "FAKETIME_SHARED": new_clock(),
        "TZ": "UTC",
    }


# The clocks that new_clock() made, oldest first: (semaphore, shared memory) paths.
_clocks = []


def new_clock():
    """libfaketime keeps its state in a semaphore and a shared memory object, and locks
    the semaphore around its work. Left to itself, each run makes a pair in /dev/shm,
    named by its process id, and a run that is killed leaves them there. Each run gets a
    pair made here instead, under a name of this test process, and the harness removes
    its own pairs once no process holds them, and the rest at exit: a killed run leaves
    nothing, and no file of another run or user is ever touched. One pair per run, since
    a run killed while it holds the lock would stop every other run that shares it. A run
    as another user, who may not open the pair, makes and removes one of its own. Gives
    the value of FAKETIME_SHARED."""
    remove_clocks(unused_only=True)
    name = f"tallimer-test-clock-{os.getpid()}-{time.monotonic_ns()}"
    libc = ctypes.CDLL(None, use_errno=True)
    libc.sem_open.restype = ctypes.c_void_p
    libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
    libc.sem_close.argtypes = [ctypes.c_void_p]
    semaphore = libc.sem_open(f"/{name}".encode(), os.O_CREAT | os.O_EXCL, 0o600, 1)
    if semaphore is None:
        raise OSError(ctypes.get_errno(), f"sem_open /{name}")
    libc.sem_close(semaphore)
    pair = (SHARED_MEMORY / f"sem.{name}", SHARED_MEMORY / f"{name}.shm")
    _clocks.append(pair)
    # As libfaketime starts its own: no ticks, no file index, no start time (-1 ns).
    state = struct.pack("=QQ8q", 0, 0, *[0, -1] * 4)
    with open(pair[1], "xb") as memory:
        memory.write(state.ljust(4096, b"\0"))
    os.chmod(pair[1], 0o600)
    return f"/{name} /{name}.shm"


def remove_clocks(unused_only=False):
    """Removes the pairs that new_clock() made; with `unused_only`, only those that no
    process maps any more, but for the newest, whose run may not have started yet."""
    candidates = _clocks[:-1] if unused_only else list(_clocks)
    if not candidates:
        return
    held = set()
    if unused_only:
        for maps in Path("/proc").glob("[0-9]*/maps"):
            with contextlib.suppress(OSError):
                held.update(line.split(None, 5)[-1].strip()
                            for line in maps.read_text().splitlines() if "/dev/shm/" in line)
    for pair in candidates:
        if not held.intersection(map(str, pair)):
            for path in pair:
                with contextlib.suppress(FileNotFoundError):
                    path.unlink()
            _clocks.remove(pair)


atexit.register(remove_clocks)


# What a pane's command line passes on to the run: the date's variables and ALSA's.
PANE_ENV = (*date_env("1993-05-17"), "ALSA_CONFIG_PATH")


@dataclass
class Result:
    stdout: bytes
    returncode: int
    directory: Path

    @property
    def bills(self):
        path = self.directory / "bills.txt"
        return path.read_bytes() if path.is_file() else None


@contextlib.contextmanager
def work_directory(bills=None):
    """A fresh directory holding `bills` (bytes) as bills.txt, when given."""
    directory = Path(tempfile.mkdtemp(prefix="tallimer-test-"))
    os.chmod(directory, 0o755)
    try:
        if bills is not None:
            (directory / "bills.txt").write_bytes(bills)
        yield directory
    finally:
        shutil.rmtree(directory, ignore_errors=True)
        # What another user of a namespace owns, or a closed directory holds.
        namespaces.remove(directory)


def base_env(date, extra=None):
    env = {k: v for k, v in os.environ.items() if k not in ("NO87", "LD_PRELOAD")}
    env.update(date_env(date))
    # Keep ALSA quiet and away from any real device unless a test says otherwise.
    env.setdefault("ALSA_CONFIG_PATH", "/dev/null")
    if extra:
        env.update(extra)
    return env


@contextlib.contextmanager
def binary_open_to_all():
    """The path of a copy of the binary that every user may run. The build may sit
    where another user cannot reach it (a clone in a private directory)."""
    with tempfile.TemporaryDirectory(prefix="tallimer-binary-") as binary_directory:
        os.chmod(binary_directory, 0o755)
        yield shutil.copy(TALLIMER, binary_directory)


def run_redirected(directory, date="1993-05-17", stdin=b"", env=None, args=(),
                   timeout=20, preexec=None, user=None):
    """Runs tallimer in `directory` with standard input and output redirected."""
    if user is None:
        return _run_redirected([TALLIMER, *args], directory, base_env(date, env), stdin,
                               timeout, preexec)
    with binary_open_to_all() as binary:
        run_env = base_env(date, env)
        # Only the run loads libfaketime, not unshare or setpriv.
        preload = run_env.pop("LD_PRELOAD")
        command = namespaces.as_user(int(user), ["env", f"LD_PRELOAD={preload}", binary, *args])
        return _run_redirected(command, directory, run_env, stdin, timeout, preexec)


def _run_redirected(command, directory, run_env, stdin, timeout, preexec):
    process = subprocess.Popen(command, cwd=directory, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=run_env,
                               preexec_fn=preexec)
    try:
        stdout, stderr = process.communicate(stdin, timeout=timeout)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    assert stderr == b"", stderr
    return Result(stdout, process.returncode, Path(directory))


def run(bills, date="1993-05-17", stdin=b"", **kwargs):
    """A redirected run on a fresh directory holding `bills`; the directory is gone after."""
    with work_directory(bills) as directory:
        result = run_redirected(directory, date=date, stdin=stdin, **kwargs)
        # Read the file before the directory goes.
        return Result(result.stdout, result.returncode, directory), result.bills


def run_in_fresh_directory(bills, date="1993-05-17", stdin=b"", **kwargs):
    """Like run(), and also the sorted names left in the directory after the run."""
    with work_directory(bills) as directory:
        result = run_redirected(directory, date=date, stdin=stdin, **kwargs)
        names = sorted(p.name for p in Path(directory).iterdir())
        return Result(result.stdout, result.returncode, directory), result.bills, names


# The run on a 64 KiB tmpfs at mnt/: the list, what $1 makes beside it, then the rest
# of the tmpfs filled; what the run leaves is written beside mnt/.
FULL_DISK_SCRIPT = r"""
set -e
mount -t tmpfs -o size=64k tmpfs mnt
cp list.bytes mnt/bills.txt
(cd mnt && eval "$1")
shift
stat -c '%i %h' mnt/bills.txt > file.before
head -c 1M /dev/zero > mnt/fill 2>/dev/null || true
cd mnt
set +e
"$@" < ../answers > ../stdout
echo $? > ../status
cd ..
stat -c '%i %h' mnt/bills.txt > file.after
stat -c '%Y' mnt/bills.txt > mtime.after
cp mnt/bills.txt after.bytes
ls -A mnt > names
"""


@dataclass
class FullDiskRun:
    stdout: bytes
    status: int
    saved: bytes      # the list afterwards
    names: list       # the names on the tmpfs afterwards
    same_file: bool   # the list's inode and link count as before
    mtime: int        # the list's modification time afterwards


def run_on_a_full_disk(list_bytes, answers, set_up=":", date="1993-05-17"):
    """Runs tallimer with `answers` as its input on a full tmpfs of a mount namespace of
    its own (namespaces.as_root), holding `list_bytes` as bills.txt and what the shell
    line `set_up` makes beside it. The run has no capability: it is the user outside."""
    with work_directory() as directory:
        (directory / "mnt").mkdir()
        (directory / "list.bytes").write_bytes(list_bytes)
        (directory / "answers").write_bytes(answers)
        env = base_env(date)
        preload = env.pop("LD_PRELOAD")
        run = [*namespaces.DROP_CAPABILITIES, "env", f"LD_PRELOAD={preload}", TALLIMER]
        subprocess.run(namespaces.as_root(["sh", "-c", FULL_DISK_SCRIPT, "sh", set_up, *run],
                                          mount=True, other_ids=False),
                       cwd=directory, env=env, check=True, timeout=30)
        read = lambda name: (directory / name).read_text()
        return FullDiskRun(stdout=(directory / "stdout").read_bytes(),
                           status=int(read("status")),
                           saved=(directory / "after.bytes").read_bytes(),
                           names=read("names").split(),
                           same_file=read("file.before") == read("file.after"),
                           mtime=int(read("mtime.after")))


class Tmux:
    """One detached tmux server with a single pane of the given size. Its socket lives in
    a directory of its own, removed on close: tmux leaves a server's socket behind."""

    def __init__(self, rows=25, columns=80):
        self.socket = f"tallimer-{os.getpid()}-{time.monotonic_ns()}"
        self.socket_directory = tempfile.mkdtemp(prefix="tallimer-tmux-")
        self.env = dict(os.environ, TMUX_TMPDIR=self.socket_directory)
        self.rows, self.columns = rows, columns
        self.tmux("new-session", "-d", "-x", str(columns), "-y", str(rows), "sh")
        self.tmux("set-option", "-g", "status", "off")
        self.tmux("resize-window", "-x", str(columns), "-y", str(rows))

    def tmux(self, *arguments, check=True):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *arguments],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              check=check, env=self.env)

    def close(self):
        # Only once: without its directory, tmux would make one under /tmp.
        if self.socket_directory is None:
            return
        listed = self.tmux("list-panes", "-a", "-F", "#{pid} #{pane_pid}", check=False).stdout
        self.tmux("kill-server", check=False)
        # The panes' programs end on the hang-up a little later; wait, so that none of
        # them writes into a directory that the test removes next (a shell's history).
        deadline = time.monotonic() + 5
        for pid in {int(word) for word in listed.split()}:
            while process_lives(pid) and time.monotonic() < deadline:
                time.sleep(0.01)
        shutil.rmtree(self.socket_directory, ignore_errors=True)
        self.socket_directory = None

    def resize(self, rows, columns):
        """Gives the window, and so the pane, a new size; its program gets SIGWINCH."""
        self.tmux("resize-window", "-t", "0", "-x", str(columns), "-y", str(rows))
        self.rows, self.columns = rows, columns

    def pane_tty(self):
        return self.tmux("display-message", "-p", "-t", "0", "#{pane_tty}").stdout.strip()

    def title(self):
        return self.tmux("display-message", "-p", "-t", "0", "#{pane_title}").stdout

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def type(self, shell_text):
        """Types a shell command line and Enter."""
        self.tmux("send-keys", "-t", "0", "-l", shell_text)
        self.tmux("send-keys", "-t", "0", "Enter")

    def keys(self, *names):
        self.tmux("send-keys", "-t", "0", *names)

    def literal(self, text):
        self.tmux("send-keys", "-t", "0", "-l", text)

    def screen(self):
        """The pane's rows, exactly as many as it has, trailing blanks removed."""
        out = self.tmux("capture-pane", "-p", "-t", "0").stdout.split("\n")
        rows = [line.rstrip() for line in out[:self.rows]]
        return rows + [""] * (self.rows - len(rows))

    def cursor(self):
        """(row, column), 1-based."""
        out = self.tmux("display-message", "-p", "-t", "0",
                        "#{cursor_y} #{cursor_x} #{cursor_flag}").stdout.split()
        return int(out[0]) + 1, int(out[1]) + 1

    def cursor_visible(self):
        out = self.tmux("display-message", "-p", "-t", "0", "#{cursor_flag}").stdout.strip()
        return out == "1"

    def scroll_region(self):
        """(top, bottom), 1-based: the rows that scroll on a line feed at the bottom."""
        out = self.tmux("display-message", "-p", "-t", "0",
                        "#{scroll_region_upper} #{scroll_region_lower}").stdout.split()
        return int(out[0]) + 1, int(out[1]) + 1

    def wait_for(self, predicate, timeout=10.0):
        """Waits until predicate(screen rows) holds; returns the rows."""
        deadline = time.monotonic() + timeout
        while True:
            rows = self.screen()
            if predicate(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError("screen never matched:\n" + "\n".join(rows))
            time.sleep(0.05)

    def start_tallimer(self, directory, date="1993-05-17", env=None, status_file=None,
                       args=()):
        """Starts tallimer in the pane's shell; its exit status goes to status_file."""
        assignments = " ".join(f"{k}={shlex.quote(v)}" for k, v in base_env(date, env).items()
                               if k in (*PANE_ENV, "HOME", "NO87") or (env and k in env))
        command = " ".join(shlex.quote(a) for a in (TALLIMER, *args))
        line = f"cd {shlex.quote(str(directory))} && clear && env {assignments} {command}"
        if status_file:
            line += f"; echo $? > {shlex.quote(str(status_file))}"
        self.type(line)


def pane_command(directory, date="1993-05-17", env=None, args=(), before="", redirect="",
                 record_pid=False, after="", own_group=False):
    """A shell line for a pane: records `stty -g` before and after the run and the
    exit status in directory/.status, then idles so the screen stays as the run left it.
    `redirect` is shell redirection for the run (e.g. "< /dev/null"); with `record_pid`
    the run's process id is written to directory/.pid; `after` runs once .stty-after
    is written; with `own_group` the run is a process group of its own that holds the
    terminal, as a job of a job-control shell is, so that a stop signal stops it."""
    env_all = base_env(date, env)
    assignments = " ".join(f"{k}={shlex.quote(v)}" for k, v in env_all.items()
                           if k in PANE_ENV or (env and k in env))
    command = " ".join(shlex.quote(a) for a in (TALLIMER, *args))
    d = shlex.quote(str(directory))
    run_line = f"env {assignments} {command} {redirect}"
    if record_pid:
        # The inner shell writes its own pid, then becomes the run.
        run_line = "sh -c " + shlex.quote(f"echo $$ > .pid; exec {run_line}")
    if own_group:
        run_line = f"python3 {shlex.quote(str(OWN_GROUP))} {run_line}"
    return (f"cd {d} && stty -g > .stty-before; {before} {run_line}; "
            f"echo $? > .status; stty -g > .stty-after; {after} exec sleep 100000")


def start_in_pane(tmux, directory, wrapper=None, **kwargs):
    """Runs tallimer as the pane's own program (no shell prompt to race with). A
    `wrapper` gives the pane's program for the shell line that pane_command makes
    (to run it inside `unshare`, for example)."""
    line = pane_command(directory, **kwargs)
    tmux.tmux("respawn-pane", "-k", "-t", "0", wrapper(line) if wrapper else line)


def wait_for_file(path, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not Path(path).exists() or Path(path).read_text() == "":
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} never appeared")
        time.sleep(0.05)
    return Path(path).read_text()


def padded(rows, height):
    return rows + [""] * (height - len(rows))


class PaneRun:
    """One run of tallimer as the only program of a fresh tmux pane, cleaned up with
    the test that starts it."""

    def __init__(self, test, bills_bytes, rows=25, columns=80, **kwargs):
        self.test = test
        self._directory = work_directory(bills_bytes)
        self.directory = Path(self._directory.__enter__())
        test.addCleanup(self._directory.__exit__, None, None, None)
        # Cleanups run last first: the server goes, then the directory.
        self.tmux = Tmux(rows=rows, columns=columns)
        test.addCleanup(self.tmux.close)
        kwargs.setdefault("record_pid", True)
        start_in_pane(self.tmux, self.directory, **kwargs)

    @property
    def rows(self):
        return self.tmux.rows

    def wait_for_rows(self, expected_top):
        """Waits until the screen is exactly `expected_top` followed by empty rows."""
        expected = padded(expected_top, self.rows)
        return self.tmux.wait_for(lambda rows: rows == expected)

    def wait_for_end(self):
        """The run's exit status as the shell saw it (128 + n for death by signal n)."""
        status = wait_for_file(self.directory / ".status").strip()
        wait_for_file(self.directory / ".stty-after")
        return int(status)

    def has_ended(self):
        return (self.directory / ".status").exists()

    def end_key_wait(self, key="k", timeout=5.0):
        """Presses `key` until the run has ended. The key wait pauses briefly and then
        discards what was typed, so a key sent as soon as the message shows may be lost."""
        deadline = time.monotonic() + timeout
        while not self.has_ended():
            if time.monotonic() > deadline:
                raise AssertionError("the key wait never ended")
            self.tmux.literal(key)
            pressed = time.monotonic()
            while not self.has_ended() and time.monotonic() < pressed + 0.25:
                time.sleep(0.02)
        return self.wait_for_end()

    def assert_handed_back(self):
        """The terminal as the run found it: settings, visible cursor, whole-screen scroll."""
        self.test.assertEqual((self.directory / ".stty-after").read_text(),
                              (self.directory / ".stty-before").read_text())
        self.test.assertTrue(self.tmux.cursor_visible())
        self.test.assertEqual(self.tmux.scroll_region(), (1, self.rows))

    def finish(self):
        """Waits for a normal end: status 0, a blank screen, the cursor home."""
        self.test.assertEqual(self.wait_for_end(), 0)
        self.assert_handed_back()
        self.test.assertEqual(self.tmux.screen(), [""] * self.rows)
        self.test.assertEqual(self.tmux.cursor(), (1, 1))

    @property
    def pid(self):
        return int(wait_for_file(self.directory / ".pid").strip())

    @property
    def saved(self):
        return (self.directory / "bills.txt").read_bytes()


def process_lives(pid):
    """Whether the process runs, a zombie counting as gone."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, IndexError):
        return False
    return state != "Z"
