"""A name that changes kind while a question waits, and still leads to the loaded
list: a link put in the list's place, a link's target moved and linked again, a link
replaced by the file it led to, the directory that holds both renamed. On every way
of saving the answer goes into the list behind the name, every link stays a link,
and nothing else is left."""

import os
import unittest
from contextlib import contextmanager

from harness import work_directory
from test_changed_list import (ANSWERED, LIST, NO_EXCHANGE, PAID, names_in, run_answering,
                               traced)


def move_and_link(directory):
    """bills.txt, a file, moved to real.txt, and a link to it put in its place."""
    os.rename(directory / "bills.txt", directory / "real.txt")
    os.symlink("real.txt", directory / "bills.txt")


def move_target_and_link(directory):
    """bills.txt -> a.txt: a.txt moved to b.txt, and a link to it put in its place."""
    os.rename(directory / "a.txt", directory / "b.txt")
    os.symlink("b.txt", directory / "a.txt")


def replace_link_by_target(directory):
    """bills.txt -> a.txt: a.txt moved over the link."""
    os.rename(directory / "a.txt", directory / "bills.txt")


def rename_directory(directory):
    """The directory that holds bills.txt -> a.txt renamed: the run's own."""
    os.rename(directory, directory.with_name(directory.name + "-moved"))


# What bills.txt leads to at the load (None: it is the list), the change, the list's
# name after it, and the links that must stay.
CASES = (
    ("the list moved and a link put in its place", None, move_and_link, "real.txt",
     {"bills.txt": "real.txt"}),
    ("the link's target moved and linked again", "a.txt", move_target_and_link, "b.txt",
     {"bills.txt": "a.txt", "a.txt": "b.txt"}),
    ("the link replaced by its target", "a.txt", replace_link_by_target, "bills.txt", {}),
    ("the directory renamed", "a.txt", rename_directory, "a.txt", {"bills.txt": "a.txt"}),
)

# By rename with the names exchanged, by rename alone (as on NFS), and in place (the
# list has a second hard link).
WAYS = (("by rename", False, ()), ("by rename without an exchange", False, (NO_EXCHANGE,)),
        ("in place", True, ()))


@contextmanager
def run_directory():
    """A directory for one run, inside one of its own that may be renamed."""
    with work_directory() as parent:
        directory = parent / "list"
        directory.mkdir()
        yield directory


class NameChangesKindDuringAQuestion(unittest.TestCase):
    def test_the_list_behind_the_name_gets_the_answer_and_every_link_stays(self):
        for what, link, change, list_name, links in CASES:
            for way, linked, injections in WAYS:
                with self.subTest(what, way=way), run_directory() as directory:
                    loaded = link or "bills.txt"
                    (directory / loaded).write_bytes(LIST)
                    if link:
                        os.symlink(link, directory / "bills.txt")
                    if linked:
                        os.link(directory / loaded, directory / "second.txt")
                    inode = os.stat(directory / loaded).st_ino
                    wrapper = traced("/dev/null", ["renameat2"], *injections) if injections else ()
                    out, status = run_answering(directory, wrapper=wrapper,
                                                at_question=lambda: change(directory))
                    self.assertEqual(out, ANSWERED)
                    self.assertEqual(status, 0)
                    after = (directory if change is not rename_directory else
                             directory.with_name(directory.name + "-moved"))
                    saved = after / list_name
                    self.assertFalse(saved.is_symlink())
                    self.assertEqual(saved.read_bytes(), PAID)
                    self.assertEqual(os.stat(saved).st_ino == inode, linked)
                    for name, target in links.items():
                        self.assertEqual(os.readlink(after / name), target, name)
                    expected = [list_name, *links] + (["second.txt"] if linked else [])
                    self.assertEqual(names_in(after), sorted(expected))
                    if linked:
                        self.assertEqual((after / "second.txt").read_bytes(), PAID)


if __name__ == "__main__":
    unittest.main()
