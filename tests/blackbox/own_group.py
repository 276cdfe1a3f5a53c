"""Runs a command in a process group of its own that holds the terminal, the way a
job-control shell runs a job, but without the shell's reaction to a stop: the group is
not orphaned, so a stop signal stops it, and nobody takes the terminal back until it
ends. Exits as the command ends (128 + n after death by signal n).

usage: own_group.py COMMAND [ARGUMENT...]
"""
import os
import signal
import sys


def main():
    terminal = sys.stdin.fileno()
    ready_read, ready_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(ready_write)
        os.setpgid(0, 0)
        os.read(ready_read, 1)  # the group holds the terminal now
        for number in (signal.SIGPIPE, signal.SIGXFSZ):  # as Python found them
            signal.signal(number, signal.SIG_DFL)
        os.execvp(sys.argv[1], sys.argv[1:])
    os.close(ready_read)
    os.setpgid(pid, pid)
    os.tcsetpgrp(terminal, pid)
    os.close(ready_write)
    _, status = os.waitpid(pid, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(terminal, os.getpgrp())
    code = os.waitstatus_to_exitcode(status)
    sys.exit(128 - code if code < 0 else code)


main()
