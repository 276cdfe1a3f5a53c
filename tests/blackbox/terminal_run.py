"""The program on a pseudo-terminal of its own, as its controlling terminal in a session
of its own, as at a login; a reader thread collects everything that it writes.

    run = TerminalRun([binary], cwd=directory, env=env)
    run.wait_for(lambda output: b"(Y/N)" in output)
    run.type(b"y")
    run.close()
"""

import fcntl
import os
import pty
import struct
import subprocess
import termios
import threading
import time


def _take_terminal():
    """In the child: the new session's controlling terminal is standard input."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class TerminalRun:
    def __init__(self, command, cwd, env, rows=25, columns=80):
        self.master, slave = pty.openpty()
        try:
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
            self.process = subprocess.Popen(command, cwd=cwd, stdin=slave, stdout=slave,
                                            stderr=slave, start_new_session=True,
                                            preexec_fn=_take_terminal, env=env)
        except BaseException:
            os.close(self.master)
            raise
        finally:
            os.close(slave)
        self._output = bytearray()
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._drain, daemon=True)
        self._reader.start()

    def _drain(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # EIO: the run and whatever shared its terminal have gone
                return
            if not chunk:
                return
            with self._lock:
                self._output.extend(chunk)

    def output(self):
        """What the run has written so far."""
        with self._lock:
            return bytes(self._output)

    def wait_for(self, predicate, timeout=20.0):
        """Waits until predicate(output) holds; False when it has not within `timeout`."""
        deadline = time.monotonic() + timeout
        while not predicate(self.output()):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.002)
        return True

    def type(self, keys):
        os.write(self.master, keys)

    def close(self):
        """Kills the run if it still lives, takes the rest of its output and closes
        the terminal."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._reader.join(timeout=5)
        os.close(self.master)
