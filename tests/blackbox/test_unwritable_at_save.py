"""Write permission taken away while a question waits. A plain user's list, which the
user may write at the load; during the question root makes it read-only (chmod 444)
or gives it to itself (chown root:root). On either way of saving, the save refuses
it as it refuses a list that was read-only from the start: "Path/File access error"
at 0003:0010, and the list keeps its old bytes.

Root is the machine's when the tests run as root; otherwise it is root in a user
namespace of the caller's own (namespaces.as_root), in which one of the caller's
subordinate ids is the plain user. The run itself has no capability left."""

import base64
import json
import os
import subprocess
import sys
import unittest

import namespaces
from harness import base_env, binary_open_to_all, report, work_directory
from test_changed_list import ANSWERED, LIST, PAID, read_until

PLAIN_USER = 1000  # the user who runs the program, inside the namespace or not

CHANGES = {
    "nothing": lambda path: None,
    "chmod 444": lambda path: os.chmod(path, 0o444),
    "chown root:root": lambda path: os.chown(path, 0, 0),
}


def save_as_plain_user(change, linked):
    """As root: the plain user's list in a directory of the user's, with a second hard
    link when `linked` (so that it is saved in place); the run as that user, answered
    y once `change` has been made. Gives what the run wrote and left."""
    with binary_open_to_all() as binary, work_directory() as directory:
        path = directory / "bills.txt"
        path.write_bytes(LIST)
        for owned in (directory, path):
            os.chown(owned, PLAIN_USER, PLAIN_USER)
        os.chmod(path, 0o644)
        if linked:
            os.link(path, directory / "second.txt")
        env = base_env("1993-05-17")
        command = [*namespaces.DROP_CAPABILITIES, f"--reuid={PLAIN_USER}",
                   f"--regid={PLAIN_USER}", "--clear-groups",
                   "env", "LD_PRELOAD=" + env.pop("LD_PRELOAD"), binary]
        process = subprocess.Popen(command, cwd=directory, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        try:
            out = read_until(process, b"(Y/N)\r\n")
            CHANGES[change](path)
            rest, err = process.communicate(b"y", timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return {"out": base64.b64encode(out + rest).decode(), "err": err.decode(),
                "status": process.returncode,
                "list": base64.b64encode(path.read_bytes()).decode(),
                "names": sorted(os.listdir(directory))}


class PermissionTakenAwayDuringAQuestion(unittest.TestCase):
    def test_the_save_refuses_the_list_as_a_read_only_one(self):
        refused = ANSWERED + report("Path/File access error", b"0003:0010")
        for change in CHANGES:
            for way, linked in (("by rename", False), ("in place", True)):
                with self.subTest(change, way=way):
                    completed = subprocess.run(
                        namespaces.as_root([sys.executable, __file__, change, str(linked)]),
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                    self.assertEqual(completed.returncode, 0, completed.stderr.decode())
                    result = json.loads(completed.stdout)
                    self.assertEqual((result["status"], result["err"]), (0, ""))
                    unchanged = change == "nothing"
                    self.assertEqual(base64.b64decode(result["out"]),
                                     ANSWERED if unchanged else refused)
                    self.assertEqual(base64.b64decode(result["list"]),
                                     PAID if unchanged else LIST)
                    self.assertEqual(result["names"],
                                     ["bills.txt"] + (["second.txt"] if linked else []))


if __name__ == "__main__":
    # Run as root by the test above: one save, its result on standard output.
    print(json.dumps(save_as_plain_user(sys.argv[1], sys.argv[2] == "True")))
