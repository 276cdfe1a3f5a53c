"""Appends lost to saves by rename.

One appender holds bills.txt open and appends a bill to it every millisecond, while
runs that always save follow one another on the same list (each run's date is in
another month than the last, so that each begins a new month and writes the list).
A save that sees an append stops with "Permission denied" and writes nothing; an
append that lands in the old list after the save's last look is lost, since the
old list goes and the appender's open file still leads to it. The appender opens
the list once, and again only when a save has put a new file in its place: before
each append it compares the file it holds with the one the name leads to.

The list holds at most 101 bills, so the appends come in rounds of 90 on a fresh
list; after each round the runs stop and the bills that made it are counted.

    python3 bench/appender.py BINARY DIRECTORY [APPENDS]

DIRECTORY is where the list lives (a directory on the file system to measure). Prints
one JSON object: appends, lost, lost per thousand, and what the runs did.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
PER_ROUND = 90
INTERVAL = 0.001
# Due on the 28th, and the runs' dates are the 1st: no question is ever asked.
BASE = b" 5 \r\nBase\r\n28\r\nN\r\n"
DATES = ("1993-05-01", "1993-06-01")


def append_round(path, first, stop):
    """Appends PER_ROUND bills, numbered from `first`, one every INTERVAL."""
    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
    start = time.monotonic()
    try:
        for n in range(PER_ROUND):
            # A save has put a new file in the list's place: follow it.
            held, named = os.fstat(fd), os.stat(path)
            if (held.st_dev, held.st_ino) != (named.st_dev, named.st_ino):
                os.close(fd)
                fd = os.open(path, os.O_WRONLY | os.O_APPEND)
            os.write(fd, b"A%06d,28,n\r\n" % (first + n))
            delay = start + (n + 1) * INTERVAL - time.monotonic()
            if delay > 0:
                time.sleep(delay)
    finally:
        os.close(fd)
        stop.set()


def runs_until(binary, directory, stop, outcomes):
    """Runs that save, one after the other, until `stop` is set."""
    env = {k: v for k, v in os.environ.items() if k not in ("NO87", "LD_PRELOAD")}
    env.update(LD_PRELOAD=FAKETIME_LIB, FAKETIME_DONT_RESET="1", TZ="UTC",
               ALSA_CONFIG_PATH="/dev/null")
    count = 0
    while not stop.is_set():
        env["FAKETIME"] = "@" + DATES[count % 2] + " 12:00:00"
        out = subprocess.run([binary], cwd=directory, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                             timeout=30).stdout
        count += 1
        if b"Permission denied" in out:
            outcomes["refused"] += 1
        elif b" in module TALLIMER" in out:
            outcomes["other stop"] += 1
        else:
            outcomes["saved"] += 1


def measure(binary, directory, appends):
    outcomes = {"saved": 0, "refused": 0, "other stop": 0}
    made = lost = 0
    with tempfile.TemporaryDirectory(prefix="appender-", dir=directory) as work:
        path = Path(work) / "bills.txt"
        while made < appends:
            path.write_bytes(BASE)
            for leftover in Path(work).glob(".bills.txt.new-*"):
                leftover.unlink()
            stop = threading.Event()
            runner = threading.Thread(target=runs_until, args=(binary, work, stop, outcomes))
            runner.start()
            try:
                append_round(path, made, stop)
            finally:
                runner.join()
            found = {int(n) for n in re.findall(rb"A(\d{6})", path.read_bytes())}
            lost += sum(1 for n in range(made, made + PER_ROUND) if n not in found)
            made += PER_ROUND
    return {"appends": made, "lost": lost, "per_thousand": 1000 * lost / made, **outcomes}


if __name__ == "__main__":
    binary, directory = sys.argv[1], sys.argv[2]
    appends = int(sys.argv[3]) if len(sys.argv) > 3 else 3240
    print(json.dumps(measure(os.path.abspath(binary), directory, appends)))
