"""A home on a network or FUSE file system, run as the login user (who runs
this script) in a fresh directory under the mount given:
  the save of an answer (by rename, as on any home);
  a second run while the first waits at its question: refused, nothing changed;
  a list with a second hard link: saved in place, both names see the new list.
Usage: home_checks.py NAME DIRECTORY"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from guest import GUARD, REPORT_TAIL, TALLIMER, bills, report, result, wait_until  # noqa: E402

LIST = bills(b" 5 ", (b"Phone", b"15", b"N"), (b"Rent", b"20", b"N"))
PAID = bills(b" 5 ", (b"Phone", b"15", b"y"), (b"Rent", b"20", b"N"))
QUESTION = b"Are you going to do it today?  (Y/N)"
REFUSAL = report(b"Permission denied", b"0002:0010")


def fresh(directory):
    os.mkdir(directory)
    path = os.path.join(directory, "bills.txt")
    with open(path, "wb") as out:
        out.write(LIST)
    return path


def run(directory, answers):
    """A redirected run: each question takes the next byte of the answers."""
    process = subprocess.Popen([TALLIMER], cwd=directory, stdin=subprocess.PIPE,
                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out, _ = process.communicate(answers, timeout=GUARD)
    return out


def error_in(out):
    """The report line of an error stop, if the run ended with one."""
    for line in out.split(b"\r\n"):
        if REPORT_TAIL in line:
            return line.decode(errors="replace")
    return None


def names(directory):
    return sorted(os.listdir(directory))


def content(path):
    with open(path, "rb") as file:
        return file.read()


def save(name, top):
    directory = os.path.join(top, "save")
    path = fresh(directory)
    out = run(directory, b"y")
    saved = content(path)
    problem = error_in(out) or (None if saved == PAID else f"bills.txt holds {saved!r}") or (
        None if names(directory) == ["bills.txt"] else f"names left: {names(directory)}")
    return result(problem is None, f"{name}-save", problem or "the answer y is saved")


def second_run(name, top):
    directory = os.path.join(top, "second")
    path = fresh(directory)
    read_end, write_end = os.pipe()
    first = subprocess.Popen([TALLIMER], cwd=directory, stdin=read_end, stdout=subprocess.PIPE,
                    stderr=subprocess.STDOUT)
    os.close(read_end)
    seen = bytearray()
    try:
        os.set_blocking(first.stdout.fileno(), False)

        def asked():
            try:
                seen.extend(os.read(first.stdout.fileno(), 65536) or b"")
            except BlockingIOError:
                pass
            return QUESTION in seen or first.poll() is not None

        wait_until("the first run's question", asked)
        if QUESTION not in seen:
            return result(False, f"{name}-second-run",
                          f"the first run did not wait at its question: {bytes(seen)!r}")
        out = run(directory, b"y")
        refused = out.endswith(REFUSAL)
        unchanged = content(path) == LIST
    finally:
        try:
            os.write(write_end, b"y")
        except BrokenPipeError:  # the first run has ended already
            pass
        os.close(write_end)
        first.wait(timeout=GUARD)
        os.set_blocking(first.stdout.fileno(), True)
        seen.extend(first.stdout.read())
        first.stdout.close()
    saved = content(path)
    problem = None
    if not refused:
        problem = f"the second run was not refused: {error_in(out) or out[-120:]!r}"
    elif not unchanged:
        problem = "the refused run changed the list"
    elif saved != PAID or error_in(bytes(seen)):
        problem = f"the first run then saved {saved!r}: {error_in(bytes(seen))}"
    return result(problem is None, f"{name}-second-run", problem or
                  "a second run while the first waits stops with Permission denied at "
                  "0002:0010 and changes nothing; the first then saves")


def hard_link(name, top):
    directory = os.path.join(top, "linked")
    path = fresh(directory)
    other = os.path.join(directory, "copy.txt")
    os.link(path, other)
    before = os.stat(path).st_ino
    out = run(directory, b"y")
    after = os.stat(path)
    problem = error_in(out)
    if problem is None and (after.st_ino != before or after.st_nlink != 2):
        problem = f"inode {before} became {after.st_ino} with {after.st_nlink} links"
    if problem is None and (content(path), content(other)) != (PAID, PAID):
        problem = f"the names hold {content(path)!r} and {content(other)!r}"
    return result(problem is None, f"{name}-hard-link", problem or
                  "saved in place: the same inode, both names hold the new list")


def main():
    name, top = sys.argv[1], sys.argv[2]
    for check in (save, second_run, hard_link):
        try:
            check(name, top)
        except Exception as error:  # one check's crash is its failure, the others still run
            result(False, f"{name}-{check.__name__.replace('_', '-')}", repr(error))


if __name__ == "__main__":
    main()
