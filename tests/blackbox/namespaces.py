"""Premises that need another user or a mount of the test's own, set up the same way for
an ordinary user as for root, so that no test needs root.

An ordinary user gets them from a user namespace: `unshare --map-auto --map-root-user`
maps the user to the namespace's root and the user's subordinate ids (/etc/subuid,
/etc/subgid) to the ids 1 to 65535, so that a test may give a file to uid 1001 or run
the program as nobody; `unshare --map-root-user --mount` gives a mount namespace of its
own, for a tmpfs or a bind mount. Run as root, the same calls take the machine's own ids
and `unshare --mount`. Either way the ids that a test names (OWNER = 1001, NOBODY =
65534) are the ones the namespace, and so the program, sees.

Root of a namespace holds every capability there, over the user's own files too: the
program is never run with them, or its premise would change. `as_user` runs it as
another id; inside as_root(), the program runs behind DROP_CAPABILITIES (setpriv
--bounding-set=-all --inh-caps=-all) as the namespace's root with no capability left,
which is what the user is outside.

    as_root(command, mount=False, other_ids=True)
                                     argv: the command as root of a user namespace (the
                                     user's subordinate ids mapped too unless other_ids
                                     is False: a mount alone needs none)
    as_user(uid, command, gid=None, groups=(), mount=False)
                                     argv: the command as uid (gid, groups) there
    DROP_CAPABILITIES                argv prefix: what follows runs without capabilities
    run_as_root(*command)            runs a premise's step as root there (a chown, a
                                     setfacl naming another user); gives its output,
                                     raises on failure
    read_bytes(path)                 a file's bytes, also of a file closed to the user
    chown(path, uid, gid)            gives a file to uid:gid (lchown for a link)
    remove(path)                     removes a tree that namespace users own

A file that a test gives to another id belongs, seen from outside, to one of the
user's subordinate ids: compare owners inside a test, never with a number from outside.
work_directory() in harness.py removes such trees. A machine without user namespaces,
or a user without subordinate ids, fails the test with a line that says so.
"""

import functools
import os
import shutil
import subprocess
from pathlib import Path

AS_ROOT = os.geteuid() == 0
DROP_CAPABILITIES = ["setpriv", "--bounding-set=-all", "--inh-caps=-all"]


class NoUserNamespace(AssertionError):
    pass


def _namespace(mount, other_ids):
    if AS_ROOT:
        return ["unshare", "--mount"] if mount else []
    prefix = ["unshare", "--map-root-user"]
    if other_ids:
        prefix.append("--map-auto")
    if mount:
        prefix.append("--mount")
    _check(tuple(prefix))
    return prefix


@functools.lru_cache(maxsize=None)
def _check(prefix):
    """Fails once, clearly, where the namespace cannot be made."""
    probe = subprocess.run([*prefix, "true"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True)
    if probe.returncode != 0:
        wanted = ("no user namespace with subordinate ids (/etc/subuid and /etc/subgid, "
                  "from useradd or usermod --add-subuids)"
                  if "--map-auto" in prefix else "no user namespace")
        raise NoUserNamespace(f"this machine gives this user {wanted}, which the test needs: "
                              f"{' '.join(prefix)} true: {probe.stdout.strip()}")


def as_root(command, mount=False, other_ids=True):
    """The command as root of a user namespace (with a mount namespace of its own when
    `mount`); the command itself, or in a mount namespace, when run as root."""
    return [*_namespace(mount, other_ids), *command]


def as_user(uid, command, gid=None, groups=(), mount=False):
    """The command as `uid` with group `gid` (default: uid) and supplementary `groups`
    only, without any capability."""
    gid = uid if gid is None else gid
    ids = [f"--reuid={uid}", f"--regid={gid}",
           "--groups=" + ",".join(map(str, groups)) if groups else "--clear-groups"]
    return as_root([*DROP_CAPABILITIES, *ids, *command], mount=mount)


def run_as_root(*command, cwd=None, text=True):
    """Runs a step of a premise as root of the namespace and gives what it printed; a
    failure raises with its error output."""
    completed = subprocess.run(as_root(list(map(str, command))), cwd=cwd, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=text)
    if completed.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, command))}: {completed.stderr}")
    return completed.stdout


def read_bytes(path):
    if AS_ROOT:
        return Path(path).read_bytes()
    return run_as_root("cat", "--", path, text=False)


def chown(path, uid, gid=None):
    """Gives `path` (a link itself, not what it leads to) to uid:gid."""
    gid = uid if gid is None else gid
    if AS_ROOT:
        os.lchown(path, uid, gid)
    else:
        run_as_root("chown", "--no-dereference", f"{uid}:{gid}", path)


def remove(path):
    """Removes a tree, also where files of other ids or closed directories lie in it."""
    if AS_ROOT:
        shutil.rmtree(path, ignore_errors=True)
    elif os.path.lexists(path):
        run_as_root("rm", "-rf", path)
