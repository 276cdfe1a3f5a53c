"""What the guest's Python checks share: result lines, requests to the host,
runs as the login user. The channel to the host is stdout and fd 3."""

import os
import subprocess
import sys
import time

TEST = "/opt/tallimer-test"
TALLIMER = f"{TEST}/tallimer"
USER, UID, GID = "user", 1000, 1000
# A wide guard for what the guest waits for; only a hang reaches it.
GUARD = 300
REPORT_TAIL = b" in module TALLIMER at address "


def result(ok, name, detail):
    print(f"{'PASS' if ok else 'FAIL'} {name}: {detail}", flush=True)
    return ok


def request(*words):
    """Asks the host for something (keys, screendump) and waits for its answer."""
    print("@@ " + " ".join(words), flush=True)
    reply = b""
    while not reply.endswith(b"\n"):
        chunk = os.read(3, 1)
        if not chunk:
            raise RuntimeError("the host's channel closed")
        reply += chunk
    if reply.strip() != b"@@ ok":
        raise RuntimeError(f"the host refused {words}: {reply!r}")


def wait_until(what, probe, guard=GUARD):
    """Polls probe() until it gives a true value; None when the guard runs out."""
    deadline = time.monotonic() + guard
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            print(f"waited {guard} s for {what}", file=sys.stderr, flush=True)
            return None
        time.sleep(0.2)


def as_user(command, **options):
    """Runs a command as the login user, with the user's groups."""
    return subprocess.Popen(["setpriv", f"--reuid={UID}", f"--regid={GID}", "--init-groups",
                             "--reset-env", *command], **options)


def bills(month_line, *entries):
    """A bills.txt in the form the save writes."""
    lines = [month_line] + [field for entry in entries for field in entry]
    return b"".join(line + b"\r\n" for line in lines)


def report(message, address):
    return b"\r\n" + message + REPORT_TAIL + address + b"\r\n"
