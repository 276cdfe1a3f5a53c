"""The alert through private PulseAudio and PipeWire servers, as a person hears it.

usage: sound_servers_bench.py TALLIMER BUILD_DIRECTORY [RUNS [WAIT_RUNS]]

For each server (started headless, a null sink recorded from its monitor with a
time stamp on every read; see tests/blackbox/sound_servers.py):
  - RUNS runs answered once the alert has played (ANSWER_AFTER_ALERT in
    tests/blackbox/test_sound.py, 0.15 s for the two-note alert): the onset of the sound after
    the headline arrived on the pipe, and whether the alert came out whole
    (all frames, two notes in tune, no silent stretch: a hole at the start
    shows here);
  - runs answered from 8 ms before to 22 ms after the alert's length after the
    headline (95 to 125 ms for the two-note alert), 3 at each 5 ms step, around
    the moment the last frames are handed over (10 ms before the alert's end
    in the tune's schedule, which starts once the device is open): how many of the
    alert's frames were heard. Before that moment the stop cuts the tune, as
    it should; from then on every frame the schedule played is heard;
  - WAIT_RUNS runs (default 3) of a question that waits 10 s after its alert,
    with no recording attached (a recording is a stream that keeps the server
    busy): the CPU time of the program and of each server process over the
    wait, their context switches, and the sink's state at its end, beside the
    server's own CPU over 10 s with no client at all. PulseAudio runs with
    module-suspend-on-idle (1 s) loaded for this, as a desktop's does;
    WirePlumber suspends an idle sink after 5 s by default;
  - WAIT_RUNS runs, recorded, of two bills: the second answered once the
    first alert's stream has gone, then the second alert's onset after its
    headline and whether it came out whole, beside the first's.
"""

import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "blackbox"))

import sound_servers  # noqa: E402
from test_sound import (ALERT_NOTES, ALERT_SECONDS, ALERT_SOUNDING_FRAMES,  # noqa: E402
                        ANSWER_AFTER_ALERT, notes_of)
import test_sound_servers as servers_test  # noqa: E402

HEADLINE = b"***** BILL PAYMENT IS DUE *****"
# What the monitor holds from the first sounding frame to the last.
ALERT_FRAMES = ALERT_SOUNDING_FRAMES
_ALERT_MS = round(ALERT_SECONDS * 1000)
STOP_ANSWERS_MS = range(_ALERT_MS - 8, _ALERT_MS + 23, 5)
WAIT_SECONDS = 10


def tasks_of(pid):
    return list(Path(f"/proc/{pid}/task").iterdir())


def cpu_of(pid):
    """CPU nanoseconds and context switches of every thread of `pid` so far."""
    cpu = switches = 0
    for task in tasks_of(pid):
        try:
            cpu += int((task / "schedstat").read_text().split()[0])
            for line in (task / "status").read_text().splitlines():
                if "ctxt_switches:" in line:  # voluntary and not
                    switches += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return cpu, switches


def server_processes(server):
    """The server's own processes by name: not the bus, not a recorder."""
    return {Path(p.args[0]).name: p.pid for p in server.processes
            if Path(p.args[0]).name in ("pulseaudio", "pipewire", "wireplumber")}


def cpu_over(pids, seconds):
    """CPU ms and context switches of each of `pids` over `seconds`."""
    before = {name: cpu_of(pid) for name, pid in pids.items()}
    time.sleep(seconds)
    after = {name: cpu_of(pid) for name, pid in pids.items()}
    return {name: ((after[name][0] - before[name][0]) / 1e6, after[name][1] - before[name][1])
            for name in pids}


def wait_series(server, directory, runs):
    """The CPU over a question's wait after its alert, with no recording on."""
    if isinstance(server, sound_servers.PulseServer):
        server.quiet(["pactl", "load-module", "module-suspend-on-idle", "timeout=1"])
    idle = cpu_over(server_processes(server), WAIT_SECONDS)
    waits = []
    for _ in range(runs):
        env = dict(server.env, ALSA_CONFIG_PATH=str(server.alsa_config(directory)))
        (Path(directory) / "bills.txt").write_bytes(servers_test.bills_due(1))
        result = {}

        def at_prompt(_, process):
            # The alert has played and the device closed, or not.
            time.sleep(0.5)
            result["streams"] = server.playback_streams()
            pids = dict(server_processes(server), tallimer=process.pid)
            result["cpu"] = cpu_over(pids, WAIT_SECONDS)
            result["sink"] = server.sink_state()

        servers_test.run_answering(directory, env, [(0.0, b"n")], at_prompt)
        waits.append(result)
    return idle, waits


def second_alerts(server, recording, directory, runs):
    """Two bills; the second answered once the first alert's stream is gone."""
    results = []
    for _ in range(runs):
        env = dict(server.env, ALSA_CONFIG_PATH=str(server.alsa_config(directory)))
        (Path(directory) / "bills.txt").write_bytes(servers_test.bills_due(2))
        marks = [len(recording.samples())]
        held = []

        def at_prompt(number, _):
            # A binary that keeps its stream open (an older one) is measured too.
            try:
                marks.append(servers_test.await_rest(server, recording, marks[number - 1]))
            except AssertionError:
                held.append(number)
                marks.append(len(recording.samples()))

        _, headlines = servers_test.run_answering(
            directory, env, [(0.0, b"n"), (0.0, b"n")], at_prompt)
        samples = recording.samples()
        alerts = []
        for index in (0, 1):
            sounding = [i for i in range(marks[index], marks[index + 1]) if samples[i]]
            if not sounding:
                alerts.append(None)
                continue
            sound = samples[sounding[0]:sounding[-1] + 1]
            alerts.append({"onset": (recording.time_of(sounding[0]) - headlines[index]) * 1000,
                           "whole": len(sound) >= ALERT_FRAMES - 1 and not
                           servers_test.AlertThroughAServer.faults_of(sound, len(ALERT_NOTES))})
        results.append((alerts, held))
    return results


def one_run(server, recording, directory, answer_after):
    env = dict(server.env, ALSA_CONFIG_PATH=str(server.alsa_config(directory)))
    (Path(directory) / "bills.txt").write_bytes(servers_test.bills_due(1))
    before = len(recording.samples())
    _, headlines = servers_test.run_answering(directory, env, [(answer_after, b"n")])
    time.sleep(0.3)
    samples = recording.samples()
    sounding = [i for i in range(before, len(samples)) if samples[i] != 0]
    if not sounding:
        return None
    first, last = sounding[0], sounding[-1] + 1
    sound = samples[first:last]
    notes = notes_of(sound)
    silence = max(len(run) for run in bytes(1 if s == 0 else 0 for s in sound).split(b"\0"))
    in_tune = len(notes) == len(ALERT_NOTES) and all(
        abs(hz - want) < want * 0.001 for (_, _, hz), want in zip(notes, ALERT_NOTES))
    whole = abs(len(sound) - ALERT_FRAMES) <= 1 and in_tune and silence < 3
    onset_ms = (recording.time_of(first) - headlines[0]) * 1000
    return {"frames": len(sound), "onset": onset_ms, "whole": whole, "notes": notes}


def measure(server, runs, wait_runs):
    with tempfile.TemporaryDirectory() as directory:
        waits = wait_series(server, directory, wait_runs)
        recording = server.record()
        healthy = [one_run(server, recording, directory, ANSWER_AFTER_ALERT)
                   for _ in range(runs)]
        stops = {ms: [one_run(server, recording, directory, ms / 1000) for _ in range(3)]
                 for ms in STOP_ANSWERS_MS}
        seconds = second_alerts(server, recording, directory, wait_runs)
    return healthy, stops, waits, seconds


def report(name, healthy, stops, waits, seconds):
    heard = [r for r in healthy if r]
    onsets = sorted(r["onset"] for r in heard)
    whole = sum(1 for r in heard if r["whole"])
    print(f"{name}, {len(healthy)} runs answered {ANSWER_AFTER_ALERT:.2f} s after the headline:")
    if onsets:
        print(f"  onset after the headline: median {statistics.median(onsets):5.1f} ms, "
              f"best {onsets[0]:5.1f} ms, worst {onsets[-1]:5.1f} ms; goal <= 20 ms "
              f"{'met' if statistics.median(onsets) <= 20 else 'MISSED'}")
    print(f"  whole alert ({ALERT_FRAMES:,} frames, {len(ALERT_NOTES)} notes in tune, no hole): "
          f"{whole} of {len(healthy)}")
    for r in heard:
        if not r["whole"]:
            shape = ", ".join(f"{s:.0f}-{e:.0f}:{hz:.1f}Hz" for s, e, hz in r["notes"])
            print(f"    not whole: {r['frames']} frames, notes {shape}")
    print("  stop near the last write: answer after the headline -> frames heard in 3 runs "
          f"(of {ALERT_FRAMES})")
    for ms, runs in stops.items():
        frames = [r["frames"] if r else 0 for r in runs]
        print(f"    {ms:3d} ms: " + " ".join(f"{f:5d}" for f in frames)
              + ("   all heard" if min(frames) >= ALERT_FRAMES - 1 else ""))
    idle, runs = waits
    print(f"  a question waiting {WAIT_SECONDS} s after its alert, no recording: "
          "CPU ms (context switches)")
    print("    no client at all:  " + ", ".join(
        f"{process} {ms:6.2f} ({switches})" for process, (ms, switches) in idle.items()))
    for run in runs:
        print("    waiting:           " + ", ".join(
            f"{process} {ms:6.2f} ({switches})" for process, (ms, switches) in run["cpu"].items())
            + f"; streams {len(run['streams'])}; sink {run['sink']}")
    print("  two alerts, the second once the first's stream has gone: onset ms, whole")
    for alerts, held in seconds:
        print("    " + "   ".join(
            f"alert {i + 1}: " + (f"{a['onset']:5.1f} ms, {'whole' if a['whole'] else 'NOT WHOLE'}"
                                  if a else "no sound") for i, a in enumerate(alerts))
            + "".join(f"; stream of alert {n} still open after "
                      f"{servers_test.REST_GUARD:.0f} s" for n in held))


def main():
    tallimer, build = str(Path(sys.argv[1]).resolve()), Path(sys.argv[2]).resolve()
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    wait_runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    servers_test.harness.TALLIMER = tallimer
    try:
        plugin = sound_servers.pipewire_alsa_plugin(build)
    except sound_servers.ServerUnavailable as reason:
        plugin = None
        print(f"PipeWire: not measured ({reason})")
    for name, make in (("PulseAudio", sound_servers.PulseServer),
                       ("PipeWire", lambda: sound_servers.PipeWireServer(plugin))):
        if name == "PipeWire" and plugin is None:
            continue
        try:
            with make() as server:
                report(name, *measure(server, runs, wait_runs))
        except sound_servers.ServerUnavailable as reason:
            print(f"{name}: not measured ({reason})")


if __name__ == "__main__":
    main()
