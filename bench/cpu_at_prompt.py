"""Runs a binary that waits at a prompt and prints its own CPU time.

usage: cpu_at_prompt.py BINARY pipe|inherit WAIT_SECONDS RESULT_FILE

With "pipe" the key "y" is fed through standard input after WAIT_SECONDS;
with "inherit" standard input and output stay as they are (a terminal whose
key is sent from outside). RESULT_FILE receives the child's user+system time
in milliseconds, from wait4 to the microsecond, and the elapsed seconds.
"""
import os
import subprocess
import sys
import time


def main():
    binary, mode, wait, result = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
    piped = mode == "pipe"
    start = time.monotonic()
    child = subprocess.Popen(
        [binary],
        stdin=subprocess.PIPE if piped else None,
        stdout=subprocess.DEVNULL if piped else None,
    )
    if piped:
        time.sleep(wait)
        child.stdin.write(b"y")
        child.stdin.close()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    cpu_ms = (usage.ru_utime + usage.ru_stime) * 1000
    with open(result, "w") as out:
        print(f"{cpu_ms:.2f} {time.monotonic() - start:.2f}", file=out)


main()
