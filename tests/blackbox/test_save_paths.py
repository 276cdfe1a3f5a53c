"""Which way the save goes, tried as a user meets it. An ordinary list is replaced by
a new file renamed over it. A list that no new file can be all of (a directory the
user may not write, a second hard link, an ACL or other attribute, another owner, a
single-file bind mount) is written over in place. Either way the answer is saved and
the file keeps its owner, group, mode, ACL and attributes, and no temporary is left.
A file system that cannot lock is used without the lock."""

import json
import os
import subprocess
import sys
import unittest

import namespaces
from harness import (banner_for, base_env, bills, binary_open_to_all, prompt, report,
                     run_on_a_full_disk, work_directory)

# Ids as the namespace of namespaces.py sees them.
PARTNER = 65534  # nobody: a second user named in an ACL, or the user who runs it
OWNER = 1001  # a plain user who owns the list and its directory
SHARED_GROUP = 1234


LIST = bills(b" 5 ", (b"Phone", b"15", b"N"), (b"Rent", b"1", b"y"))
PAID = bills(b" 5 ", (b"Phone", b"15", b"y"), (b"Rent", b"1", b"y"))
ANSWERED = banner_for("05-17-1993") + prompt(b"PHONE")


def run_tallimer(directory, user=None, groups=(), wrapper=()):
    """Runs tallimer in `directory`, answering "y", as `user` (with `groups`) when
    given, inside `wrapper` (strace, a mount namespace). Only tallimer loads libfaketime."""
    env = base_env("1993-05-17")
    with binary_open_to_all() as binary:
        command = ["env", "LD_PRELOAD=" + env.pop("LD_PRELOAD"), binary]
        if user is not None:
            command = namespaces.as_user(user, command, groups=groups)
        completed = subprocess.run([*wrapper, *command], cwd=directory, input=b"y",
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                   timeout=20)
    assert completed.stderr == b"", completed.stderr
    return completed


# What facts() reads, run where every file of the test may be read, as the namespace
# sees it: owners by the ids that the test gave.
FACTS = r"""
import json, os, stat, subprocess, sys
path = sys.argv[1]
status = os.stat(path)
acl = subprocess.run(["getfacl", "--omit-header", "--absolute-names", "--numeric", path],
                     stdout=subprocess.PIPE, check=True, text=True).stdout
print(json.dumps({
    "links": status.st_nlink, "owner": status.st_uid, "group": status.st_gid,
    "mode": stat.S_IMODE(status.st_mode), "acl": acl, "inode": status.st_ino,
    "attributes": {name: os.getxattr(path, name).hex() for name in sorted(os.listxattr(path))},
}))
"""


def facts(path):
    """All that a save must keep of a file, but its bytes and inode."""
    found = json.loads(namespaces.run_as_root(sys.executable, "-c", FACTS, path))
    del found["inode"]
    return found


def inode(path):
    return json.loads(namespaces.run_as_root(sys.executable, "-c", FACTS, path))["inode"]


def names_in(directory):
    return sorted(os.listdir(directory))


def own(directory, user, mode=0o755):
    """The directory belongs to `user`, who may make new files in it; given away once
    what the test puts in it is there."""
    os.chmod(directory, mode)
    namespaces.chown(directory, user)


class SaveWays(unittest.TestCase):
    """Each case answers "y"; the save must hold the answer and the file all it was."""

    def save(self, directory, in_place, user=None, groups=(), wrapper=(), path=None,
             names=("bills.txt",)):
        path = path or directory / "bills.txt"
        before, inode_before = facts(path), inode(path)
        result = run_tallimer(directory, user=user, groups=groups, wrapper=wrapper)
        self.assertEqual(result.stdout, ANSWERED)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(namespaces.read_bytes(path), PAID)
        self.assertEqual(facts(path), before)
        if in_place:
            self.assertEqual(inode(path), inode_before)
        else:
            self.assertNotEqual(inode(path), inode_before)
        self.assertEqual(names_in(directory), sorted(names), "no temporary is left")

    def list_owned_by(self, directory, user, mode=0o640, group=None):
        path = directory / "bills.txt"
        path.write_bytes(LIST)
        os.chmod(path, mode)
        namespaces.chown(path, user, user if group is None else group)
        return path

    def test_an_ordinary_list_is_replaced_by_a_new_file(self):
        with work_directory() as directory:
            self.list_owned_by(directory, OWNER, mode=0o604)
            own(directory, OWNER)
            self.save(directory, in_place=False, user=OWNER)

    def test_a_directory_the_user_may_not_write(self):
        # A list in a shared or root-owned directory: no new file can be made there.
        with work_directory() as directory:
            self.list_owned_by(directory, PARTNER, mode=0o644)
            self.save(directory, in_place=True, user=PARTNER)

    def test_a_second_hard_link(self):
        with work_directory() as directory:
            path = self.list_owned_by(directory, OWNER)
            namespaces.run_as_root("ln", path, directory / "second.txt")  # as its owner may
            own(directory, OWNER)
            self.save(directory, in_place=True, user=OWNER, names=("bills.txt", "second.txt"))
            self.assertEqual(namespaces.read_bytes(directory / "second.txt"), PAID)

    def test_an_acl_naming_a_partner(self):
        with work_directory() as directory:
            path = self.list_owned_by(directory, OWNER)
            own(directory, OWNER)
            namespaces.run_as_root("setfacl", "-m", f"u:{PARTNER}:rw", path)
            self.save(directory, in_place=True, user=OWNER)
            self.assertIn(f"user:{PARTNER}:rw-", facts(path)["acl"])

    def test_an_extended_attribute(self):
        with work_directory() as directory:
            path = self.list_owned_by(directory, OWNER)
            own(directory, OWNER)
            namespaces.run_as_root("setfattr", "-n", "user.note", "-v", "kept", path)
            self.save(directory, in_place=True, user=OWNER)
            self.assertEqual(facts(path)["attributes"], {"user.note": b"kept".hex()})

    def test_a_directory_whose_new_files_get_an_acl(self):
        # The list has no ACL, but a new file here would inherit the default one.
        with work_directory() as directory:
            self.list_owned_by(directory, OWNER)
            own(directory, OWNER)
            namespaces.run_as_root("setfacl", "-d", "-m", f"u:{PARTNER}:rw", directory)
            self.save(directory, in_place=True, user=OWNER)

    def test_another_owner_and_a_group_writable_list(self):
        # The user shares the list's group and may make files in the directory, but a
        # new file would be the user's own.
        with work_directory() as directory:
            os.chmod(directory, 0o777)
            self.list_owned_by(directory, OWNER, mode=0o664, group=SHARED_GROUP)
            self.save(directory, in_place=True, user=PARTNER, groups=(SHARED_GROUP,))

    def test_a_single_file_bind_mount(self):
        # As a container volume: the rename over a mount point gives EBUSY.
        with work_directory() as directory:
            volume = directory / "volume"
            volume.mkdir()
            source = volume / "bills.txt"
            source.write_bytes(LIST)
            work = directory / "work"
            work.mkdir()
            (work / "bills.txt").write_bytes(b"")
            # The run, without the namespace's capabilities, is the user outside.
            bind = namespaces.as_root(
                ["sh", "-c", 'mount --bind "$0" bills.txt && exec "$@"', str(source),
                 *namespaces.DROP_CAPABILITIES], mount=True, other_ids=False)
            before, inode_before = facts(source), inode(source)
            result = run_tallimer(work, wrapper=bind)
            self.assertEqual(result.stdout, ANSWERED)
            self.assertEqual(source.read_bytes(), PAID)
            self.assertEqual(facts(source), before)
            self.assertEqual(inode(source), inode_before)
            self.assertEqual(names_in(volume), ["bills.txt"])
            self.assertEqual(names_in(work), ["bills.txt"])
            self.assertEqual((work / "bills.txt").read_bytes(), b"", "the mount point stays")

    def test_a_read_only_list_is_refused_before_either_way_is_tried(self):
        for what, writable_directory in (("in a directory the user may write", True),
                                         ("in one the user may not write", False)):
            with self.subTest(what), work_directory() as directory:
                path = self.list_owned_by(directory, PARTNER, mode=0o444)
                if writable_directory:
                    own(directory, PARTNER)
                result = run_tallimer(directory, user=PARTNER)
                self.assertEqual(result.stdout,
                                 ANSWERED + report("Path/File access error", b"0003:0010"))
                self.assertEqual(namespaces.read_bytes(path), LIST)
                self.assertEqual(names_in(directory), ["bills.txt"])


class Locking(unittest.TestCase):
    """flock refused with each errno that means the file system cannot lock: the run
    goes on without the lock and saves; only EWOULDBLOCK means another run."""

    @staticmethod
    def refusing_flock(error):
        return ["strace", "-qq", "-f", "-o", "/dev/null", "-e", "trace=flock",
                "-e", f"inject=flock:error={error}"]

    def test_a_file_system_that_cannot_lock(self):
        for error in ("ENOLCK", "EOPNOTSUPP", "ENOSYS", "EINVAL"):
            with self.subTest(error), work_directory(LIST) as directory:
                path = directory / "bills.txt"
                os.chmod(path, 0o640)
                before = facts(path)
                result = run_tallimer(directory, wrapper=self.refusing_flock(error))
                self.assertEqual(result.stdout, ANSWERED)
                self.assertEqual(path.read_bytes(), PAID)
                self.assertEqual(facts(path), before)
                self.assertEqual(names_in(directory), ["bills.txt"])

    def test_a_lock_held_by_another(self):
        with work_directory(LIST) as directory:
            result = run_tallimer(directory, wrapper=self.refusing_flock("EAGAIN"))  # EWOULDBLOCK
            self.assertEqual(result.stdout, banner_for("05-17-1993") +
                             report("Permission denied", b"0002:0010"))
            self.assertEqual((directory / "bills.txt").read_bytes(), LIST)


class Flushing(unittest.TestCase):
    """A rename save flushes the new file, then, once it has the name, its directory."""

    @staticmethod
    def refusing_fsync(call):
        return ["strace", "-qq", "-f", "-o", "/dev/null", "-e", "trace=fsync",
                "-e", f"inject=fsync:error=EIO:when={call}"]

    def test_a_new_file_that_cannot_be_flushed_keeps_the_old_list(self):
        with work_directory(LIST) as directory:
            result = run_tallimer(directory, wrapper=self.refusing_fsync(1))
            self.assertEqual(result.stdout, ANSWERED + report("Device I/O error", b"0003:0040"))
            self.assertEqual((directory / "bills.txt").read_bytes(), LIST)
            self.assertEqual(names_in(directory), ["bills.txt"])

    def test_a_directory_that_cannot_be_flushed_after_the_rename_is_no_failed_save(self):
        with work_directory(LIST) as directory:
            result = run_tallimer(directory, wrapper=self.refusing_fsync(2))
            self.assertEqual(result.stdout, ANSWERED)
            self.assertEqual((directory / "bills.txt").read_bytes(), PAID)
            self.assertEqual(names_in(directory), ["bills.txt"])


# 80 bills with lines ended by a line feed alone, 4,002 bytes: one page of a tmpfs. The
# save ends every line in CR LF, so the new list needs a second page.
FIRST_NAME = b"Bill 0 ".ljust(45, b"x")
GROWING = b"5\n" + b"".join((b"Bill %d " % i).ljust(45, b"x") + b"\n1\n" +
                            (b"N" if i == 0 else b"y") + b"\n" for i in range(80))

# Inside its own mount namespace: a 64 KiB tmpfs over mnt/, the list with a second
# link (so that it is saved in place) and an old modification time, the rest of the
# space filled, then the run. What the run left is copied out before the namespace,
# and the tmpfs with it, goes.
class FullDiskInPlace(unittest.TestCase):
    def test_a_save_in_place_that_runs_out_of_space_puts_the_old_list_back(self):
        self.assertLess(len(GROWING), 4096)
        # A second name, so that the list is saved in place; an old time, to see it written.
        run = run_on_a_full_disk(GROWING, b"y",
                                 set_up="ln bills.txt second.txt; touch -d @1000000000 bills.txt")
        self.assertEqual(run.stdout, banner_for("05-17-1993") + prompt(FIRST_NAME.upper()) +
                         report("Disk full", b"0003:0030"))
        self.assertEqual((run.status, run.saved), (0, GROWING))
        # Written over and put back, not left alone as a rename would leave it.
        self.assertNotEqual(run.mtime, 1000000000)
        self.assertTrue(run.same_file)
        self.assertEqual(run.names, ["bills.txt", "fill", "second.txt"])


if __name__ == "__main__":
    unittest.main()
