"""The alert through private PulseAudio and PipeWire servers, as a person hears it.

usage: sound_servers_bench.py TALLIMER BUILD_DIRECTORY [RUNS]

For each server (started headless, a null sink recorded from its monitor with a
time stamp on every read; see tests/blackbox/sound_servers.py):
  - RUNS runs answered 0.15 s after the headline: the onset of the sound after
    the headline arrived on the pipe, and whether the alert came out whole
    (all frames, two notes in tune, no silent stretch: a hole at the start
    shows here);
  - runs answered 95 to 125 ms after the headline, 3 at each 5 ms step, around
    the moment the last frames are handed over (93 ms after the tune's
    schedule starts, which is once the device is open): how many of the
    alert's frames were heard. Before that moment the stop cuts the tune, as
    it should; from then on every frame the schedule played is heard.
"""

import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "blackbox"))

import sound_servers  # noqa: E402
from test_sound import E5_HZ, F_SHARP5_HZ, notes_of  # noqa: E402
import test_sound_servers as servers_test  # noqa: E402

HEADLINE = b"***** BILL PAYMENT IS DUE *****"
ALERT_FRAMES = 4942  # what the monitor holds from the first sounding frame to the last
STOP_ANSWERS_MS = range(95, 126, 5)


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
    in_tune = len(notes) == 2 and all(
        abs(hz - want) < want * 0.001 for (_, _, hz), want in zip(notes, (E5_HZ, F_SHARP5_HZ)))
    whole = abs(len(sound) - ALERT_FRAMES) <= 1 and in_tune and silence < 3
    onset_ms = (recording.time_of(first) - headlines[0]) * 1000
    return {"frames": len(sound), "onset": onset_ms, "whole": whole, "notes": notes}


def measure(server, runs):
    recording = server.record()
    with tempfile.TemporaryDirectory() as directory:
        healthy = [one_run(server, recording, directory, 0.15) for _ in range(runs)]
        stops = {ms: [one_run(server, recording, directory, ms / 1000) for _ in range(3)]
                 for ms in STOP_ANSWERS_MS}
    return healthy, stops


def report(name, healthy, stops):
    heard = [r for r in healthy if r]
    onsets = sorted(r["onset"] for r in heard)
    whole = sum(1 for r in heard if r["whole"])
    print(f"{name}, {len(healthy)} runs answered 0.15 s after the headline:")
    if onsets:
        print(f"  onset after the headline: median {statistics.median(onsets):5.1f} ms, "
              f"best {onsets[0]:5.1f} ms, worst {onsets[-1]:5.1f} ms; goal <= 20 ms "
              f"{'met' if statistics.median(onsets) <= 20 else 'MISSED'}")
    print(f"  whole alert (4,942 frames, 2 notes in tune, no hole): {whole} of {len(healthy)}")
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


def main():
    tallimer, build = str(Path(sys.argv[1]).resolve()), Path(sys.argv[2]).resolve()
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 50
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
                report(name, *measure(server, runs))
        except sound_servers.ServerUnavailable as reason:
            print(f"{name}: not measured ({reason})")


if __name__ == "__main__":
    main()
