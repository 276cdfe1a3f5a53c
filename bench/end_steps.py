"""The end of a run, step by step, from the last key to the exit.

usage: end_steps.py TALLIMER_END_STEPS BUILD_DIRECTORY [RUNS]

TALLIMER_END_STEPS is bench/'s copy of the program, which writes the monotonic
time at which each step of the end finished (bench/end_steps/end_step_times.cpp).
Each run is on a pseudo-terminal of its own (its controlling terminal, 80x25),
so that the program takes the terminal over and hands it back as it does for a
person, with two bills due, both answered "y" (so that the save rewrites the
list, with its flushes): the first once its alert has played (ANSWER_AFTER_ALERT
in tests/blackbox/test_sound.py), the last 0.2 s after the second alert's length
from its headline. The steps, from the moment the last key
is written to the terminal:
  - the answer and the save: until the run has saved the list and returns;
  - the tune's stop;
  - the hand-back of the terminal;
  - the exit: until the process has ended (wait4 returns).
Scenarios: ALSA's null device (no server), and each private server healthy and
killed (SIGKILL) 30 ms after the first headline, a fresh server for each run
of the latter.
"""

import os
import signal
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "blackbox"))

import harness  # noqa: E402
import sound_servers  # noqa: E402
import test_sound_servers as servers_test  # noqa: E402
from terminal_run import TerminalRun  # noqa: E402
from test_sound import ALERT_SECONDS, ANSWER_AFTER_ALERT  # noqa: E402

HEADLINE = harness.HEADLINE.encode()
STEPS = ("answer and save", "tune's stop", "hand-back", "exit")


def one_run(binary, directory, env, at_first_headline=None):
    """One run; gives the four step times in ms, or None when it went wrong."""
    (Path(directory) / "bills.txt").write_bytes(servers_test.bills_due(2))
    log = Path(directory) / "steps.txt"
    log.unlink(missing_ok=True)
    run = TerminalRun([binary], cwd=directory, env=dict(env, TALLIMER_END_STEP_LOG=str(log)))

    def headlines(count):
        return run.wait_for(lambda output: output.count(HEADLINE) >= count)

    try:
        if not headlines(1):
            return None
        if at_first_headline:
            at_first_headline()
        time.sleep(ANSWER_AFTER_ALERT)
        run.type(b"y")
        if not headlines(2):
            return None
        time.sleep(ALERT_SECONDS + 0.2)
        # A blocking wait4 sees the end at once (Popen.wait polls); the timer
        # is the hang guard.
        guard = threading.Timer(20, run.process.kill)
        guard.start()
        key = time.monotonic_ns()
        run.type(b"y")
        _, status, _ = os.wait4(run.process.pid, 0)
        ended = time.monotonic_ns()
        guard.cancel()
        run.process.returncode = os.waitstatus_to_exitcode(status)
    finally:
        run.close()
    if not log.exists():
        return None
    stamps = dict(line.split() for line in log.read_text().splitlines())
    times = [key, int(stamps["saved"]), int(stamps["tune-stopped"]),
             int(stamps["handed-back"]), ended]
    return [(b - a) / 1e6 for a, b in zip(times, times[1:])]


def report(name, runs):
    good = [r for r in runs if r]
    print(f"{name}: {len(good)} of {len(runs)} runs, ms from the last key "
          "(median / 90th percentile / worst)")
    if not good:
        return
    columns = list(zip(*good)) + [[sum(r) for r in good]]
    for label, values in zip(STEPS + ("key to exit",), columns):
        values = sorted(values)
        p90 = values[min(len(values) - 1, int(len(values) * 0.9))]
        print(f"  {label:16s} {statistics.median(values):8.2f} {p90:8.2f} {values[-1]:8.2f}")


def main():
    binary, build = str(Path(sys.argv[1]).resolve()), Path(sys.argv[2]).resolve()
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    # On the disk, as a person's list is, not in /tmp, which may be memory.
    with tempfile.TemporaryDirectory(dir=build) as scratch:
        null = Path(scratch) / "asound-null.conf"
        null.write_text("pcm.!default { type null }\n")
        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": scratch,
                "XDG_RUNTIME_DIR": scratch, "LANG": "C"}
        report("ALSA's null device", [
            one_run(binary, scratch, dict(base, ALSA_CONFIG_PATH=str(null)))
            for _ in range(runs)])
        try:
            plugin = sound_servers.pipewire_alsa_plugin(build)
        except sound_servers.ServerUnavailable as reason:
            plugin = None
            print(f"PipeWire: not measured ({reason})")
        makers = [("PulseAudio", sound_servers.PulseServer)]
        if plugin:
            makers.append(("PipeWire", lambda: sound_servers.PipeWireServer(plugin)))
        for name, make in makers:
            try:
                with make() as server:
                    env = dict(server.env, ALSA_CONFIG_PATH=str(server.alsa_config(server.root)))
                    report(f"{name}, healthy",
                           [one_run(binary, scratch, env) for _ in range(runs)])
                killed = []
                for _ in range(runs):
                    with make() as server:
                        env = dict(server.env,
                                   ALSA_CONFIG_PATH=str(server.alsa_config(server.root)))

                        def kill(server=server):
                            time.sleep(0.03)
                            os.kill(server.server.pid, signal.SIGKILL)

                        killed.append(one_run(binary, scratch, env, kill))
                report(f"{name}, killed 30 ms after the first headline", killed)
            except sound_servers.ServerUnavailable as reason:
                print(f"{name}: not measured ({reason})")


if __name__ == "__main__":
    main()
