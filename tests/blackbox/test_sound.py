"""The alert as it really sounds: ALSA's default device is pointed at its file
plugin over the null device, and the capture is analysed sample by sample."""

import os
import pty
import select
import subprocess
import time
import unittest
from array import array
from pathlib import Path

import harness

# What the alert is, written here once: every other test, bench/ and the
# system stage take it from here, and the rest follows from these lines.
RATE = 48000  # frames a second, of the device and of every recording
TICK = 2048 / 1193180  # seconds
E5_HZ = 1193180 / 452  # 2,639.78 Hz
F_SHARP5_HZ = 1193180 / 403  # 2,960.74 Hz
ALERT_NOTES = (E5_HZ, F_SHARP5_HZ)  # the pitches in the order they sound
NOTE_TICKS = 30  # the length of each note
NOTE_MS = NOTE_TICKS * TICK * 1000  # 51.49 ms

# What follows from it.
ALERT_TICKS = NOTE_TICKS * len(ALERT_NOTES)
ALERT_SECONDS = ALERT_TICKS * TICK  # 0.103 s
# An answer this long after the headline comes once the whole alert has been
# handed over and played: its length and the device's opening (a few ms, at
# most 20 ms on a loaded machine); any earlier answer may cut the alert off.
ANSWER_AFTER_ALERT = ALERT_SECONDS + 0.05


def frames_of_alerts(count):
    """The frames handed to the device for `count` alerts sounded in a row."""
    return int(count * ALERT_TICKS * TICK * RATE)


ALERT_FRAMES = frames_of_alerts(1)  # 4,943
# The first frame handed over is a zero crossing, so a recording holds one
# frame fewer from the first sounding frame to the last.
ALERT_SOUNDING_FRAMES = ALERT_FRAMES - 1  # 4,942

ONE_DUE = b" 5 \r\nPhone\r\n15\r\nN\r\n"
TWO_DUE = b" 5 \r\nPhone\r\n15\r\nN\r\nRent\r\n1\r\nN\r\n"
NONE_DUE = b" 5 \r\nPhone\r\n15\r\ny\r\nRent\r\n20\r\nN\r\n"
HEADLINE = harness.HEADLINE.encode()


def file_plugin_config(directory):
    """An ALSA configuration whose default device writes raw S16_LE to a file."""
    capture = directory / "capture.raw"
    config = directory / "asound.conf"
    config.write_text(
        "pcm.!default {\n"
        "  type file\n"
        "  slave.pcm { type null }\n"
        f'  file "{capture}"\n'
        '  format "raw"\n'
        "}\n")
    return config, capture


def run_answering(directory, answers, env=None, stdout_tty=False):
    """Runs tallimer; each answer is (seconds after the previous one, bytes),
    the first counted from the first headline. Returns (stdout, stderr)."""
    master = slave = None
    if stdout_tty:
        master, slave = pty.openpty()
    process = subprocess.Popen([harness.TALLIMER], cwd=directory, stdin=subprocess.PIPE,
                               stdout=slave if stdout_tty else subprocess.PIPE,
                               stderr=subprocess.PIPE, env=harness.base_env("1993-05-17", env))
    out_fd = master if stdout_tty else process.stdout.fileno()
    if slave is not None:
        os.close(slave)
    output = bytearray()
    deadline = time.monotonic() + 10

    def read_some(timeout):
        ready, _, _ = select.select([out_fd], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(out_fd, 65536)
        except OSError:  # the pty's other side has gone
            chunk = b""
        output.extend(chunk)
        return bool(chunk)

    while HEADLINE not in output and time.monotonic() < deadline:
        if not read_some(0.01) and process.poll() is not None:
            break
    for delay, keys in answers:
        time.sleep(delay)
        process.stdin.write(keys)
        process.stdin.flush()
    process.stdin.close()
    while read_some(0.2):
        pass
    stderr = process.stderr.read()
    process.wait(timeout=10)
    process.stderr.close()
    if master is not None:
        os.close(master)
    else:
        process.stdout.close()
    return bytes(output), stderr


def samples_of(capture):
    samples = array("h")
    samples.frombytes(capture.read_bytes())
    return samples


def crossings_of(samples):
    """Zero crossings in either direction, interpolated to a fraction of a frame."""
    times = []
    for i in range(1, len(samples)):
        a, b = samples[i - 1], samples[i]
        if (a < 0) != (b < 0):
            times.append(i - 1 + a / (a - b))
    return times


def notes_of(samples):
    """The notes in a capture as (start frame, end frame, Hz). Every interval
    between crossings is half a period of a note; where the period changes,
    the mixed interval tells exactly where the note changed."""
    crossings = crossings_of(samples)
    runs = []  # [first crossing, last crossing, intervals]
    for before, after in zip(crossings, crossings[1:]):
        run = runs[-1] if runs else None
        if run and abs((after - before) - (run[1] - run[0]) / run[2]) < 0.02 * (after - before):
            run[1] = after
            run[2] += 1
        else:
            runs.append([before, after, 1])
    # Intervals that straddle a change stand alone: drop them.
    runs = [r for r in runs if r[2] > 3]
    hz = [(r[2] / (r[1] - r[0])) * RATE / 2 for r in runs]
    starts = [0.0]
    for this, following, f1, f2 in zip(runs, runs[1:], hz, hz[1:]):
        gap = following[0] - this[1]
        c1, c2 = f1 / RATE, f2 / RATE
        into = (0.5 - gap * c2) / (c1 - c2)
        starts.append(this[1] + min(max(into, 0.0), gap))
    last = max(i for i, s in enumerate(samples) if s != 0) + 1
    ends = starts[1:] + [float(last)]
    return [(s, e, f) for s, e, f in zip(starts, ends, hz)]


class SoundTest(unittest.TestCase):

    def assert_alert_notes(self, samples, count):
        notes = notes_of(samples)
        self.assertEqual(len(notes), count, notes)
        for index, (start, end, hz) in enumerate(notes):
            expected = ALERT_NOTES[index % len(ALERT_NOTES)]
            self.assertAlmostEqual(hz, expected, delta=expected * 0.001, msg=notes)
            self.assertAlmostEqual((end - start) / RATE * 1000, NOTE_MS, delta=0.5, msg=notes)
        # Sound from the first frame to the last, with no silent stretch between.
        self.assertTrue(any(samples[:2]))
        longest_silence = max(len(run) for run in bytes(
            1 if s == 0 else 0 for s in samples).split(b"\0"))
        self.assertLess(longest_silence, 3)

    def test_alert_sounds_e_and_f_sharp_of_octave_five_then_silence(self):
        with harness.work_directory(ONE_DUE) as directory:
            config, capture = file_plugin_config(directory)
            out, err = run_answering(directory, [(1.0, b"n")],
                                     env={"ALSA_CONFIG_PATH": str(config)})
            self.assertEqual(err, b"")
            self.assertIn(b"Are you going to do it today?", out)
            samples = samples_of(capture)
            self.assert_alert_notes(samples, len(ALERT_NOTES))
            # Nothing after the notes: the alert's ticks of frames, written no further.
            self.assertEqual(len(samples), ALERT_FRAMES)
            self.assertLess(max(abs(s) for s in samples), 32767 // 2)

    def test_two_alerts_at_once_are_four_notes_in_a_row(self):
        with harness.work_directory(TWO_DUE) as directory:
            config, capture = file_plugin_config(directory)
            run_answering(directory, [(0.0, b"n"), (0.6, b"n")],
                          env={"ALSA_CONFIG_PATH": str(config)})
            samples = samples_of(capture)
            self.assert_alert_notes(samples, 2 * len(ALERT_NOTES))
            self.assertEqual(len(samples), frames_of_alerts(2))

    def test_answer_during_the_alert_cuts_it_off(self):
        with harness.work_directory(ONE_DUE) as directory:
            config, capture = file_plugin_config(directory)
            run_answering(directory, [(0.02, b"n")], env={"ALSA_CONFIG_PATH": str(config)})
            frames = len(samples_of(capture))
            # About 20 ms and a device buffer (10 ms) of the 103 ms; the margin
            # is for a loaded machine, where the answer may arrive late.
            self.assertGreater(frames, 0)
            self.assertLess(frames, int(ALERT_FRAMES * 0.9))

    def test_no_sound_device_rings_the_bell_once_and_stays_quiet(self):
        with harness.work_directory(ONE_DUE) as directory:
            out, err = run_answering(directory, [(0.5, b"n")], stdout_tty=True)
            self.assertEqual(err, b"")
            self.assertIn(HEADLINE, out)
            self.assertEqual(out.count(b"\a"), 1)

    def test_sound_device_takes_the_place_of_the_bell(self):
        with harness.work_directory(ONE_DUE) as directory:
            config, _ = file_plugin_config(directory)
            out, err = run_answering(directory, [(0.5, b"n")], stdout_tty=True,
                                     env={"ALSA_CONFIG_PATH": str(config)})
            self.assertEqual(err, b"")
            self.assertIn(HEADLINE, out)
            self.assertEqual(out.count(b"\a"), 0)

    def test_no_sound_device_keeps_the_transcript(self):
        with harness.work_directory(ONE_DUE) as directory:
            quiet, err = run_answering(directory, [(0.3, b"y")])
            self.assertEqual(err, b"")
        with harness.work_directory(ONE_DUE) as directory:
            config, _ = file_plugin_config(directory)
            sounding, _ = run_answering(directory, [(0.3, b"y")],
                                        env={"ALSA_CONFIG_PATH": str(config)})
        self.assertIn(HEADLINE, quiet)
        self.assertEqual(quiet, sounding)

    def strace_opens(self, bills, answers):
        if not Path("/usr/bin/strace").exists():
            self.fail("strace is not installed (tools/install-deps test)")
        with harness.work_directory(bills) as directory:
            config, _ = file_plugin_config(directory)
            trace = directory / "trace.txt"
            env = harness.base_env("1993-05-17", {"ALSA_CONFIG_PATH": str(config)})
            command = ["strace", "-f", "-qq", "-e", "trace=openat", "-o", str(trace),
                       harness.TALLIMER]
            subprocess.run(command, cwd=directory, input=answers, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=env, timeout=20, check=True)
            return trace.read_text()

    def test_run_with_nothing_due_never_loads_the_sound_library(self):
        self.assertNotIn("libasound", self.strace_opens(NONE_DUE, b""))
        # The same trace does show it when a bill is due, so the check can fail.
        self.assertIn("libasound", self.strace_opens(ONE_DUE, b"n"))


if __name__ == "__main__":
    unittest.main()
