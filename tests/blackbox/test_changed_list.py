"""The save keeps to the file that the load read. Another program may re-point the
link, put another file in the list's place or edit it while a question waits: the
save then writes nothing anywhere and says "Permission denied" at 0003:0010, and
the other program's change stays. A save in place that is killed before its cut
leaves a list that reads as the new one; a new file is never open to group or
others; a full disk takes an answer that needs no new block; one reading of the
date governs the run; and a lock that is refused for any reason but another run
never reports "Permission denied"."""

import os
import re
import select
import stat
import subprocess
import unittest
from contextlib import contextmanager

import namespaces
from harness import (banner_for, base_env, bills, binary_open_to_all, prompt, report,
                     run_on_a_full_disk, work_directory)

NOBODY = 65534  # as the namespace of namespaces.py sees it
LIST = bills(b" 5 ", (b"Phone", b"15", b"N"), (b"Rent", b"1", b"y"))
PAID = bills(b" 5 ", (b"Phone", b"15", b"y"), (b"Rent", b"1", b"y"))
ANSWERED = banner_for("05-17-1993") + prompt(b"PHONE")
CHANGED = ANSWERED + report("Permission denied", b"0003:0010")
APPENDED = LIST + b"Water,25,n\r\n"
# An editor's rewrite: the file cut and written again, as a shorter list.
REWRITTEN = bills(b" 5 ", (b"Phone", b"15", b"N"))

# strace with each system call of `calls` written to `log`. Only the run's first
# thread is traced (unshare, setpriv and env become the run by exec; unshare's
# child that maps the namespace's ids is not traced, as a set-user-ID program must
# not be): it makes every call on the list, and the log has no lines of other
# threads cut in two.
def traced(log, calls, *injections):
    command = ["strace", "-qq", "-o", str(log),
               "-e", "trace=" + ",".join(calls)]
    for injection in injections:
        command += ["-e", "inject=" + injection]
    return command


# Where the rename may not exchange the two names, as on NFS: the last look comes
# right before the rename instead.
NO_EXCHANGE = "renameat2:error=EINVAL"


def command_for(binary, user=None, wrapper=()):
    """The run, as `user` when given, inside `wrapper`; only tallimer loads libfaketime."""
    env = base_env("1993-05-17")
    command = ["env", "LD_PRELOAD=" + env.pop("LD_PRELOAD"), binary]
    if user is not None:
        command = namespaces.as_user(user, command)
    return [*wrapper, *command], env


def run_answering(directory, answer=b"y", at_question=None, user=None, wrapper=(), env=None):
    """Runs tallimer in `directory`; once it asks its first question, calls
    `at_question` (another program at work) and then answers. Gives the transcript."""
    with binary_open_to_all() as binary:
        command, run_env = command_for(binary, user, wrapper)
        run_env.update(env or {})
        process = subprocess.Popen(command, cwd=directory, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=run_env)
        try:
            out = b""
            if at_question is not None:
                out = read_until(process, b"(Y/N)\r\n")
                at_question()
            rest, err = process.communicate(answer, timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
    assert err == b"", err
    return out + rest, process.returncode


def read_until(process, ending):
    """What the run writes up to `ending`; a run that never gets there fails the test."""
    out = b""
    while not out.endswith(ending):
        ready, _, _ = select.select([process.stdout], [], [], 30)
        chunk = os.read(process.stdout.fileno(), 4096) if ready else b""
        if not chunk:
            raise AssertionError(f"the run never asked: {out!r}")
        out += chunk
    return out


def opened_for_writing(log, *names):
    """The lines of an strace log that open a file of one of `names` for writing. What
    a name leads to when it is opened is not in the log: the names it may lead through
    count as well."""
    named = r'"(?:[^"]*/)?(?:' + "|".join(map(re.escape, names)) + r')"'
    return [line for line in log.read_text().splitlines()
            if re.search(r"(open(at)?|creat|truncate)\(.*" + named, line)
            and re.search(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|creat\(|truncate\(", line)]


def flags_of(calls, fd):
    """The flags of the last open in an strace log, before its first lock, that gave `fd`."""
    before_lock = calls.split("flock(", 1)[0]
    opens = re.findall(r"open(?:at)?\(.*?, (O_[A-Z_|]+)[^)]*\) = " + fd + r"\b", before_lock)
    assert opens, f"no open gave {fd}"
    return opens[-1]


def names_in(directory, hide=()):
    return sorted(name for name in os.listdir(directory) if name not in hide)


@contextmanager
def list_directory(owner=None, linked=False):
    """A directory holding bills.txt, a link to real.txt; with `linked`, a second hard
    link to it, so that it is saved in place. With `owner`, everything is that user's."""
    with work_directory() as directory:
        (directory / "real.txt").write_bytes(LIST)
        (directory / "bills.txt").symlink_to("real.txt")
        if linked:
            os.link(directory / "real.txt", directory / "second.txt")
        if owner is not None:
            for path in (directory, directory / "real.txt", directory / "bills.txt"):
                namespaces.chown(path, owner)
        yield directory


# The ways of saving: by rename with the names exchanged, by rename alone, in place.
SAVE_WAYS = (("by rename", False, ()), ("by rename without an exchange", False, (NO_EXCHANGE,)),
             ("in place", True, ()))


class NamePointedElsewhere(unittest.TestCase):
    # A device node as the victim needs root to make: tests/blackbox/as_root/ has it.
    VICTIMS = ("regular file",)

    def test_a_name_pointed_elsewhere_is_never_written_through(self):
        # bills.txt a link to real.txt (saved by rename), or a file with a second hard
        # link (saved in place), made a link to the victim while the question waits.
        for start, linked, listed in (("a link re-pointed", False, ["real.txt"]),
                                      ("a hard-linked list swapped for a link", True,
                                       ["real.txt", "second.txt"])):
            for user in (None, NOBODY):
                for victim_kind in self.VICTIMS:
                    with self.subTest(start, user=user, victim=victim_kind), \
                            list_directory(owner=user, linked=linked) as directory:
                        if linked:
                            namespaces.run_as_root("ln", "-f", directory / "real.txt",
                                                   directory / "bills.txt")
                        self.assert_never_written_through(directory, user, victim_kind)
                        self.assertEqual((directory / "real.txt").read_bytes(), LIST)
                        self.assertEqual(names_in(directory),
                                         sorted(["bills.txt", "victim", *listed]))

    def assert_never_written_through(self, directory, user, victim_kind):
        victim = directory / "victim"
        if victim_kind == "device node":
            # The directory's own node for the null device: never the machine's.
            os.mknod(victim, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        else:
            # Made as the directory's owner would: by root of the namespace.
            namespaces.run_as_root("sh", "-c", 'printf victim > "$0" && chmod 666 "$0"', victim)
        before = os.lstat(victim)
        log = directory.parent / (directory.name + ".strace")
        try:
            out, status = run_answering(
                directory, user=user, wrapper=traced(log, ["open", "openat", "creat", "truncate"]),
                at_question=lambda: namespaces.run_as_root("ln", "-sfn", "victim",
                                                           directory / "bills.txt"))
            # Not the victim, nor the name that leads to it.
            self.assertEqual(opened_for_writing(log, "victim", "bills.txt"), [])
        finally:
            log.unlink(missing_ok=True)
        self.assertEqual(out, CHANGED)
        self.assertEqual(status, 0)
        after = os.lstat(victim)
        self.assertEqual((after.st_mode, after.st_ino, after.st_rdev, after.st_size),
                         (before.st_mode, before.st_ino, before.st_rdev, before.st_size))
        if victim_kind == "regular file":
            self.assertEqual(victim.read_bytes(), b"victim")


class ChangedDuringAQuestion(unittest.TestCase):

    def test_another_programs_edit_survives_on_every_way_of_saving(self):
        def append(path):
            with path.open("ab") as file:
                file.write(b"Water,25,n\r\n")

        edits = (
            ("an append", append, APPENDED),
            ("a rewrite in place", lambda path: path.write_bytes(REWRITTEN), REWRITTEN),
        )
        for way, linked, injections in SAVE_WAYS:
            for what, edit, edited in edits:
                with self.subTest(way=way, edit=what), \
                        list_directory(linked=linked) as directory:
                    real = directory / "real.txt"
                    inode = os.stat(real).st_ino
                    wrapper = traced("/dev/null", ["renameat2"], *injections) if injections else ()
                    out, status = run_answering(directory, wrapper=wrapper,
                                                at_question=lambda: edit(real))
                    self.assertEqual(out, CHANGED)
                    self.assertEqual(status, 0)
                    self.assertEqual(real.read_bytes(), edited)
                    self.assertEqual(os.stat(real).st_ino, inode)
                    expected = ["bills.txt", "real.txt"] + (["second.txt"] if linked else [])
                    self.assertEqual(names_in(directory), expected)

    def test_a_list_removed_during_a_question_is_not_made_again(self):
        for way, linked, injections in SAVE_WAYS:
            with self.subTest(way), list_directory(linked=linked) as directory:
                wrapper = traced("/dev/null", ["renameat2"], *injections) if injections else ()

                def remove():
                    for name in ("real.txt", "second.txt"):
                        (directory / name).unlink(missing_ok=True)

                out, status = run_answering(directory, wrapper=wrapper, at_question=remove)
                self.assertEqual(out, ANSWERED + report("Path not found", b"0003:0010"))
                self.assertEqual(names_in(directory), ["bills.txt"])

    def test_a_list_left_alone_during_the_question_is_saved_on_every_way(self):
        for way, linked, injections in SAVE_WAYS:
            with self.subTest(way), list_directory(linked=linked) as directory:
                wrapper = traced("/dev/null", ["renameat2"], *injections) if injections else ()
                out, status = run_answering(directory, wrapper=wrapper, at_question=lambda: None)
                self.assertEqual(out, ANSWERED)
                self.assertEqual((directory / "real.txt").read_bytes(), PAID)
                self.assertTrue((directory / "bills.txt").is_symlink())


# A new month clears the long flags, so the list shrinks; no bill is due on the 17th.
LONG_FLAGS = bills(b" 4 ", (b"Phone", b"20", b"paid-in-full"), (b"Rent", b"25", b"l"),
                   (b"Gas", b"28", b"paid-in-full"))
CLEARED = bills(b" 5 ", (b"Phone", b"20", b"N"), (b"Rent", b"25", b"N"),
                (b"Gas", b"28", b"N"))


class KilledBeforeTheCut(unittest.TestCase):
    def test_the_next_run_reads_exactly_the_new_list(self):
        with work_directory(LONG_FLAGS) as directory:
            os.link(directory / "bills.txt", directory / "second.txt")
            # The save's cut, the run's first: libfaketime's clock is the harness's.
            kill = traced("/dev/null", ["ftruncate"], "ftruncate:signal=SIGKILL:when=1")
            _, status = run_answering(directory, answer=b"", wrapper=kill)
            self.assertNotEqual(status, 0, "the kill came")
            left = (directory / "bills.txt").read_bytes()
            self.assertTrue(left.startswith(CLEARED + b"\x1a"), left)
            out, status = run_answering(directory, answer=b"")
            self.assertEqual(out, banner_for("05-17-1993"))
            self.assertEqual(status, 0)
            # The next run writes the new list over it again, shorter than the
            # file: it ends in the one 1Ah that a list shortened in place keeps.
            self.assertEqual((directory / "bills.txt").read_bytes(), CLEARED + b"\x1a")
            self.assertEqual((directory / "second.txt").read_bytes(), CLEARED + b"\x1a")


class NewFilePermissions(unittest.TestCase):
    def test_no_new_file_is_ever_open_to_group_or_others(self):
        for mode in (0o600, 0o644, 0o666):
            with self.subTest(oct(mode)), work_directory(LIST) as directory:
                os.chmod(directory / "bills.txt", mode)
                log = directory.parent / (directory.name + ".strace")
                try:
                    out, _ = run_answering(directory,
                                           wrapper=traced(log, ["open", "openat", "creat"]))
                    made = [line for line in log.read_text().splitlines() if "O_CREAT" in line
                            or "O_TMPFILE" in line or "creat(" in line]
                finally:
                    log.unlink(missing_ok=True)
                self.assertEqual(out, ANSWERED)
                self.assertTrue(any(".bills.txt.new-" in line for line in made), made)
                for line in made:
                    created_mode = re.search(r", (0[0-7]+)\)\s+=", line)
                    self.assertIsNotNone(created_mode, line)
                    self.assertEqual(int(created_mode.group(1), 8) & 0o077, 0, line)
                self.assertEqual(stat.S_IMODE(os.stat(directory / "bills.txt").st_mode), mode)
                self.assertEqual((directory / "bills.txt").read_bytes(), PAID)


# Due on the 31st and unpaid; due on the 1st and paid this month.
MONTH_END = bills(b" 5 ", (b"Phone", b"31", b"N"), (b"Rent", b"1", b"y"))


class OneReadingOfTheDate(unittest.TestCase):
    def test_the_date_line_the_bills_and_the_saved_month_agree_across_midnight(self):
        # The last second of May, and the lock held up long enough for June to begin.
        with work_directory(MONTH_END) as directory:
            slow_lock = traced("/dev/null", ["flock"], "flock:delay_exit=2500000")
            out, status = run_answering(directory, answer=b"y", wrapper=slow_lock,
                                        env={"FAKETIME": "@1993-05-31 23:59:59"})
            self.assertEqual(status, 0)
            saved = (directory / "bills.txt").read_bytes()
        # Whichever day the screen shows (a slow start may show the 1st), it governs.
        shown = re.search(rb"The Date is (\d\d-\d\d-\d{4}) \.\.\.", out).group(1)
        if shown == b"05-31-1993":
            self.assertEqual(out, banner_for("05-31-1993") + prompt(b"PHONE"))
            self.assertEqual(saved, bills(b" 5 ", (b"Phone", b"31", b"y"), (b"Rent", b"1", b"y")))
        else:
            self.assertEqual(shown, b"06-01-1993")
            self.assertEqual(out, banner_for("06-01-1993") + prompt(b"RENT"))
            self.assertEqual(saved, bills(b" 6 ", (b"Phone", b"31", b"N"), (b"Rent", b"1", b"y")))


# Inside its own mount namespace: a 64 KiB tmpfs over mnt/, the list alone (one link,
# so that a new file would be renamed over it), the rest of the space filled, then
# the run. What the run left is copied out before the namespace goes.
class FullDisk(unittest.TestCase):
    def test_an_answer_that_needs_no_new_block_is_saved_in_place(self):
        run = run_on_a_full_disk(LIST, b"y")
        self.assertEqual((run.stdout, run.status, run.saved), (ANSWERED, 0, PAID))
        self.assertTrue(run.same_file)
        self.assertEqual(run.names, ["bills.txt", "fill"])


class LockRefusedWithEBADF(unittest.TestCase):
    """As NFSv4 refuses an exclusive lock through a file opened for reading only."""

    def test_no_false_permission_denied(self):
        for what, mode, expected_out, expected_list, lock in (
                ("a list the user may write", 0o644, ANSWERED, PAID, "LOCK_EX"),
                ("a list the user may only read", 0o444,
                 ANSWERED + report("Path/File access error", b"0003:0010"), LIST, "LOCK_SH")):
            with self.subTest(what), work_directory(LIST) as directory:
                path = directory / "bills.txt"
                os.chmod(path, mode)
                namespaces.chown(path, NOBODY)
                log = directory.parent / (directory.name + ".strace")
                try:
                    out, status = run_answering(
                        directory, user=NOBODY,
                        wrapper=traced(log, ["open", "openat", "flock"], "flock:error=EBADF"))
                    calls = log.read_text()
                finally:
                    log.unlink(missing_ok=True)
                self.assertEqual(out, expected_out)
                self.assertEqual(status, 0)
                self.assertEqual(path.read_bytes(), expected_list)
                # The lock is asked through a descriptor open for writing when the list
                # may be written, shared through one for reading when it may not.
                locks = [(flags_of(calls, fd), kind) for fd, kind in
                         re.findall(r"flock\((\d+), (LOCK_\w+)", calls)]
                self.assertEqual(len(locks), 1, calls)
                flags, kind = locks[0]
                self.assertEqual(kind, lock)
                self.assertEqual("O_RDWR" in flags, lock == "LOCK_EX", calls)


if __name__ == "__main__":
    unittest.main()
