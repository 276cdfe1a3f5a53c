"""The black-box checks that need root itself: a device node is made only by root of
the machine, never in a user namespace. They run as root in the system stage's guest
(tools/vm/cases/40-device-nodes.sh), with the harness and the tests beside them in
tests/blackbox; no host run collects them.

As root on a machine of your own: cd tests/blackbox && python3 -m unittest -v as_root.test_device_nodes
"""

import os
import stat
import unittest

import test_changed_list
import test_odd_files
from harness import work_directory


class DeviceNodeAsTheList(test_odd_files.Refusal):
    def test_device_nodes(self):
        # A loop device's node, and one of a number that no driver serves.
        for kind, number in ((stat.S_IFBLK, os.makedev(7, 0)),
                             (stat.S_IFCHR, os.makedev(1, 3)),
                             (stat.S_IFBLK, os.makedev(240, 77))):
            with self.subTest(kind=kind, number=number), work_directory() as directory:
                os.mknod(directory / "bills.txt", kind | 0o600, number)
                self.assert_refused(directory, lambda mode: stat.S_IFMT(mode) == kind)


class NamePointedAtADeviceNode(test_changed_list.NamePointedElsewhere):
    VICTIMS = ("device node",)


if __name__ == "__main__":
    unittest.main()
