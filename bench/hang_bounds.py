"""The runs that the black-box tests only guard against a hang, timed.

usage: hang_bounds.py TALLIMER [RUNS]

Each scenario is RUNS redirected runs (default 20), timed from the start to the
exit; the median and the worst are printed. Two bills due, both answered at
once, with the sound on ALSA's null device (the baseline), behind a device
whose open never returns, and behind a PulseAudio stopped with SIGSTOP: the
sound may add at most about the 100 ms that the end waits for it. And a list
that is a FIFO (refused at the open) and one of 32 MiB on one line (the load
reads 16 MiB at most): milliseconds, whatever the file.
"""

import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "blackbox"))
sys.dont_write_bytecode = True  # no __pycache__ left in the tree

import harness  # noqa: E402
import sound_servers  # noqa: E402
import test_sound_servers as servers_test  # noqa: E402


def timed(run, runs):
    """`run` gives the ms of one run, its set-up left out."""
    ms = [run() for _ in range(runs)]
    return statistics.median(ms), max(ms)


def answered_at_once(config, env=None):
    def run():
        with harness.work_directory(servers_test.bills_due(2)) as directory:
            run_env = dict(env or {}, PATH=os.environ["PATH"], ALSA_CONFIG_PATH=str(config))
            start = time.monotonic()
            servers_test.run_answering(directory, run_env, [(0.0, b"n"), (0.0, b"n")])
            return (time.monotonic() - start) * 1000
    return run


def odd_list(make):
    def run():
        with harness.work_directory() as directory:
            make(Path(directory) / "bills.txt")
            start = time.monotonic()
            completed = subprocess.run([harness.TALLIMER], cwd=directory, input=b"y",
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                       env=harness.base_env("1993-05-17"), timeout=20)
            ms = (time.monotonic() - start) * 1000
            assert completed.returncode == 0 and completed.stderr == b"", completed
            return ms
    return run


def main():
    harness.TALLIMER = str(Path(sys.argv[1]).resolve())
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    print(f"Runs the tests guard against a hang, start to exit ({runs} runs: median / worst ms)")

    def line(label, figures):
        print(f"  {label:34s} {figures[0]:8.2f} {figures[1]:8.2f}")

    with harness.work_directory() as scratch:
        scratch = Path(scratch)
        null = scratch / "asound-null.conf"
        null.write_text("pcm.!default { type null }\n")
        fifo = scratch / "fifo"
        os.mkfifo(fifo)
        blocking = scratch / "asound-blocking.conf"
        blocking.write_text("pcm.!default {\n  type file\n  slave.pcm { type null }\n"
                            f'  file "{fifo}"\n  format "raw"\n}}\n')
        line("two alerts, null device", timed(answered_at_once(null), runs))
        line("two alerts, device open blocks", timed(answered_at_once(blocking), runs))
        try:
            with sound_servers.PulseServer() as server:
                server.stall()
                line("two alerts, PulseAudio stopped", timed(
                    answered_at_once(server.alsa_config(server.root), server.env), runs))
        except sound_servers.ServerUnavailable as reason:
            print(f"  two alerts, PulseAudio stopped: not measured ({reason})")
    line("list is a FIFO", timed(odd_list(os.mkfifo), runs))
    line("list of 32 MiB on one line", timed(
        odd_list(lambda path: path.write_bytes(b" 5 \r\n" + b"x" * (32 << 20))), runs))


if __name__ == "__main__":
    main()
