"""The README's login recipe, as a new user meets it.

A fresh home with Debian's default ~/.profile and the recipe at its end, the
built binary in ~/.local/bin (where `cmake --install --prefix ~/.local` puts
it), and `bash -l` in a tmux pane: a login with no folder or no list is silent,
a login with a due bill shows the prompt. The recipe is read from the README
itself, and the manual must show the same lines.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import harness

REPO = Path(__file__).resolve().parents[2]
SKELETON_PROFILE = Path("/etc/skel/.profile")
LOGIN_TIMEOUT = 20.0  # catches a login held at a prompt; a login takes well under a second
ROWS, COLUMNS = 25, 80


def readme_login_blocks():
    """The shell blocks of the README's login section: (list creation, profile lines)."""
    text = (REPO / "README.md").read_text()
    section = text.split("\n## Running it at login\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
    creations = [block for block in blocks if "bills.txt <<" in block]
    recipes = [block for block in blocks if block.startswith("if ")]
    assert len(creations) == 1 and len(recipes) == 1, blocks
    return creations[0], recipes[0]


def readme_example_list():
    """The example list of the README's bills.txt section, as bytes."""
    text = (REPO / "README.md").read_text()
    section = text.split("\n## bills.txt\n", 1)[1].split("\n## ", 1)[0]
    return re.search(r"```text\n(.*?)```", section, re.S).group(1).encode()


def rendered_manual():
    """The manual page as man shows it, one string per line."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="100")
    out = subprocess.run(["man", "-l", str(REPO / "doc" / "tallimer.1")], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
    return out.stdout.split("\n")


def login_env(home):
    """What a login starts with: nothing of the test's own environment."""
    return {
        "HOME": str(home),
        "TERM": "screen",
        "LANG": "C.UTF-8",
        # No sound device, so that the alert is the terminal bell.
        "ALSA_CONFIG_PATH": "/dev/null",
        # No history file, which the shell would write into the home as it is removed.
        "HISTFILE": "",
    }


class FreshHome:
    """A new home: Debian's default ~/.profile with the README's recipe at its end,
    and, when `installed`, the built binary as ~/.local/bin/tallimer."""

    def __init__(self, installed=True):
        self.path = Path(tempfile.mkdtemp(prefix="tallimer-login-"))
        os.chmod(self.path, 0o755)
        _, recipe = readme_login_blocks()
        profile = SKELETON_PROFILE.read_text() + "\n" + recipe
        (self.path / ".profile").write_text(profile)
        if installed:
            bin_dir = self.path / ".local" / "bin"
            bin_dir.mkdir(parents=True)
            (bin_dir / "tallimer").symlink_to(Path(harness.TALLIMER).resolve())

    @property
    def bills(self):
        return self.path / "bills" / "bills.txt"

    def write_list(self, content):
        self.bills.parent.mkdir(exist_ok=True)
        self.bills.write_bytes(content)

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class LoginPane:
    """`bash -l` for `home` in a detached tmux pane on a private socket."""

    def __init__(self, home):
        self.socket = f"tallimer-login-{os.getpid()}-{time.monotonic_ns()}"
        # A directory of its own for the socket, removed on close: tmux would otherwise
        # make one under /tmp and leave it there.
        self.socket_directory = tempfile.mkdtemp(prefix="tallimer-tmux-")
        self.env = dict(os.environ, TMUX_TMPDIR=self.socket_directory)
        assignments = [f"{key}={value}" for key, value in login_env(home).items()]
        # In the home directory, as login(1) starts a shell.
        self.tmux("new-session", "-d", "-x", str(COLUMNS), "-y", str(ROWS), "-c", str(home),
                  "env", "-i", *assignments, "bash", "-l")
        self.tmux("set-option", "-g", "status", "off")
        self.shell = int(self.tmux("display-message", "-p", "#{pane_pid}"))

    def tmux(self, *arguments):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *arguments],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              check=True, env=self.env).stdout

    def close(self):
        """Ends the server, waits for the login shell to be gone, and removes the
        socket's directory."""
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False, env=self.env)
        deadline = time.monotonic() + LOGIN_TIMEOUT
        while time.monotonic() < deadline:
            try:
                os.kill(self.shell, 0)
            except ProcessLookupError:
                break
            time.sleep(0.02)
        shutil.rmtree(self.socket_directory, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def screen(self):
        rows = [row.rstrip() for row in self.tmux("capture-pane", "-p").split("\n")[:ROWS]]
        return rows + [""] * (ROWS - len(rows))

    def lines(self):
        """The screen's lines with the rows that a long line wraps onto joined."""
        return [line.rstrip() for line in self.tmux("capture-pane", "-p", "-J").split("\n")]

    def cursor(self):
        row, column = self.tmux("display-message", "-p", "#{cursor_y} #{cursor_x}").split()
        return int(row), int(column)

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + LOGIN_TIMEOUT
        while True:
            rows = self.screen()
            if predicate(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError(f"never {what}; the screen:\n" + "\n".join(rows))
            time.sleep(0.05)

    def wait_for_prompt(self):
        """Waits for the shell's prompt (ending in "$ " or "# ") with the cursor just
        after it; returns the screen."""
        def at_prompt(rows):
            row, column = self.cursor()
            text = rows[row]
            return text.endswith(("$", "#")) and column == len(text) + 1
        return self.wait_for(at_prompt, "reached the shell's prompt")

    def type_line(self, text):
        self.tmux("send-keys", "-l", text)
        self.tmux("send-keys", "Enter")


# A bill due on every day of every month: due on the 1st and unpaid.
DUE_LIST = b"0\nRent,1,N\n"


class LoginRecipeTest(unittest.TestCase):

    def assert_silent_login(self, pane, home, finds):
        """Only the prompt on the screen; the shell then works, in the home directory,
        finding the program where `finds` says (empty: not at all)."""
        rows = pane.wait_for_prompt()
        shown = [row for row in rows if row]
        self.assertEqual(len(shown), 1, "the login printed more than its prompt:\n"
                         + "\n".join(shown))
        self.assertEqual(pane.cursor()[0], 0)
        pane.type_line('echo "logged in at $PWD, finding [$(command -v tallimer)]"')
        pane.wait_for(lambda rows: any(row.startswith("logged in") for row in rows),
                      "answered a command")
        answers = [line for line in pane.lines() if line.startswith("logged in")]
        self.assertEqual(answers, [f"logged in at {home.path}, finding [{finds}]"])

    def test_no_folder_and_no_list_log_in_silently(self):
        cases = {
            "no folder": lambda home: None,
            "a folder without a list": lambda home: home.bills.parent.mkdir(),
        }
        for name, prepare in cases.items():
            with self.subTest(name), FreshHome() as home:
                prepare(home)
                with LoginPane(home.path) as pane:
                    self.assert_silent_login(pane, home, home.path / ".local/bin/tallimer")
                self.assertFalse(home.bills.exists())

    def test_due_bill_shows_the_prompt_and_the_login_goes_on(self):
        with FreshHome() as home:
            home.write_list(DUE_LIST)
            with LoginPane(home.path) as pane:
                rows = pane.wait_for(
                    lambda rows: "Are you going to do it today?  (Y/N)" in rows,
                    "showed the payment prompt")
                self.assertEqual(rows[0], "Tallimer")
                self.assertIn("It is time to pay the RENT bill!", rows)
                pane.tmux("send-keys", "y")
                # The run clears the screen as it ends: a silent shell after it.
                self.assert_silent_login(pane, home, home.path / ".local/bin/tallimer")
            self.assertIn(b"\r\ny\r\n", home.bills.read_bytes(),
                          "the answer was not saved in ~/bills")

    def test_program_not_found_logs_in_silently(self):
        with FreshHome(installed=False) as home:
            home.write_list(DUE_LIST)
            found = subprocess.run(["env", "-i", *[f"{k}={v}" for k, v in
                                                   login_env(home.path).items()],
                                    "bash", "-l", "-c", "command -v tallimer"],
                                   stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                   text=True).stdout.strip()
            if found:
                self.skipTest(f"a tallimer is installed on this machine: {found}")
            with LoginPane(home.path) as pane:
                self.assert_silent_login(pane, home, "")
            self.assertEqual(home.bills.read_bytes(), DUE_LIST)

    def test_login_without_a_terminal_runs_nothing(self):
        # As a display manager reads ~/.profile: no terminal on either side.
        with FreshHome() as home:
            home.write_list(DUE_LIST)
            completed = subprocess.run(["env", "-i", *[f"{k}={v}" for k, v in
                                                       login_env(home.path).items()],
                                        "bash", "-l"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=LOGIN_TIMEOUT,
                                       start_new_session=True)
            self.assertEqual((completed.returncode, completed.stdout, completed.stderr),
                             (0, b"", b""))
            self.assertEqual(home.bills.read_bytes(), DUE_LIST)


class RecipeTextTest(unittest.TestCase):

    def test_readme_list_commands_make_the_readme_example(self):
        creation, _ = readme_login_blocks()
        with FreshHome(installed=False) as home:
            subprocess.run(["sh", "-e", "-c", creation], env=login_env(home.path),
                           cwd=home.path, check=True)
            self.assertEqual(home.bills.read_bytes(), readme_example_list())

    def test_manual_shows_the_readme_recipe(self):
        manual = rendered_manual()
        for block in readme_login_blocks():
            lines = block.rstrip("\n").split("\n")
            with self.subTest(lines[0]):
                starts = [i for i, line in enumerate(manual) if line.strip() == lines[0]]
                self.assertEqual(len(starts), 1, f"the manual shows '{lines[0]}' "
                                 f"{len(starts)} times")
                first = manual[starts[0]]
                indent = first[:len(first) - len(first.lstrip())]
                shown = manual[starts[0]:starts[0] + len(lines)]
                self.assertEqual(shown, [indent + line if line else "" for line in lines])


if __name__ == "__main__":
    unittest.main()
