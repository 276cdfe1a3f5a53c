"""The alert through the sound servers people have, started here headless: a
PulseAudio and a PipeWire, each with a null sink whose monitor is recorded in
real time. Healthy, the alert comes out whole, in tune, in order and without a
dropout; stalled (SIGSTOP before or after the first alert) or behind a device
that blocks, the prompt, the bell and the exit never wait for the sound.

No libfaketime here: the bills are due on the 1st of this month, which is due
whatever the date, and a run that a stall ends with _exit leaves nothing behind.
"""

import os
import select
import shlex
import subprocess
import sys
import time
import unittest
from pathlib import Path

import harness
import sound_servers
from sound_servers import PipeWireServer, PulseServer, ServerUnavailable
from test_sound import (ALERT_NOTES, ALERT_SECONDS, ALERT_SOUNDING_FRAMES, ANSWER_AFTER_ALERT,
                        NOTE_MS, RATE, frames_of_alerts, notes_of)

HEADLINE = harness.HEADLINE
QUESTION = harness.QUESTION
BUILD = Path(harness.TALLIMER).resolve().parent
# Hang guards, not timings: the program never waits for the sound before a
# prompt, and its end waits at most about 100 ms for it (bench/ measures
# both). Five times that, and never under 5 s, is what a loaded two-core
# machine never reaches, while a run held up by its sound (a wait for a
# stalled server has no end) still fails.
PROMPT_GUARD = 5.0
EXIT_GUARD = 5.0
# Recordings of one check, at most (see AlertThroughAServer.assert_alerts).
ATTEMPTS = 4
# The hang guard of the waits for an alert to end and for its stream to go;
# a healthy run closes the stream about 60 ms after the alert's last frame.
REST_GUARD = 10.0


def bills_due(count):
    """`count` unpaid bills due on the 1st, in a list of this month."""
    month = time.localtime().tm_mon
    names = ["Phone", "Rent", "Water"][:count]
    return (f" {month} \r\n" + "".join(f"{name}\r\n1\r\nN\r\n" for name in names)).encode()


def start_server(test, server_class, *args):
    """Starts a server for one test. One that cannot start here fails the test with
    the reason: a skip would pass a machine on which nothing was heard."""
    try:
        server = server_class(*args).__enter__()
    except ServerUnavailable as reason:
        test.fail(f"{server_class.name} cannot start here: {reason}")
    test.addCleanup(server.close)
    return server


def start_pipewire(test):
    return start_server(test, PipeWireServer, sound_servers.pipewire_alsa_plugin(BUILD))


def run_answering(directory, env, answers, at_prompt=None):
    """Runs tallimer with standard input and output redirected. Each answer is
    sent `delay` seconds after the headline it answers has arrived, and after
    `at_prompt(number, process)` has returned, when given. Returns the output and the
    arrival time of each headline."""
    process = subprocess.Popen([harness.TALLIMER], cwd=directory, env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    output = bytearray()
    headlines = []
    deadline = time.monotonic() + 20
    try:
        for delay, key in answers:
            while output.count(HEADLINE.encode()) <= len(headlines):
                ready, _, _ = select.select([process.stdout], [], [], 0.5)
                if ready:
                    chunk = os.read(process.stdout.fileno(), 65536)
                    if not chunk:
                        break
                    output.extend(chunk)
                if time.monotonic() > deadline:
                    raise AssertionError(f"no headline {len(headlines) + 1}: {bytes(output)!r}")
            headlines.append(time.monotonic())
            if at_prompt:
                at_prompt(len(headlines), process)
            time.sleep(delay)
            process.stdin.write(key)
            process.stdin.flush()
    except BaseException:
        process.kill()
        process.communicate()
        raise
    process.stdin.close()
    output.extend(process.stdout.read())
    errors = process.stderr.read()
    process.wait(timeout=20)
    process.stdout.close()
    process.stderr.close()
    assert errors == b"", errors
    assert process.returncode == 0, process.returncode
    return bytes(output), headlines


def sound_of(samples):
    """The stretch from the first sounding frame to the last."""
    sounding = [i for i, s in enumerate(samples) if s != 0]
    if not sounding:
        return samples[:0]
    return samples[sounding[0]:sounding[-1] + 1]


def await_rest(server, recording, start):
    """Waits until an alert has sounded in the monitor after frame `start` and
    ended there (50 ms of silence after it), then until the server holds no
    playback stream: the program keeps none open while its question waits.
    Gives the number of frames recorded by then."""
    guard = time.monotonic() + REST_GUARD
    while True:
        samples = recording.samples()
        last = next((i for i in range(len(samples) - 1, start - 1, -1) if samples[i]), None)
        if last is not None and len(samples) - last > RATE // 20:
            break
        if time.monotonic() > guard:
            raise AssertionError(f"no alert ended in {server.name}'s monitor")
        time.sleep(0.02)
    while server.playback_streams():
        if time.monotonic() > guard:
            raise AssertionError(f"{server.name} still holds the playback stream "
                                 f"{server.playback_streams()} {REST_GUARD:.0f} s after "
                                 "the headline")
        time.sleep(0.05)
    return len(recording.samples())


class AlertThroughAServer:
    """The alert through a healthy server; mixed into one test class per server."""

    def start(self):
        raise NotImplementedError

    def record_run(self, server, recording, bills, answers):
        with harness.work_directory(bills) as directory:
            env = dict(server.env, ALSA_CONFIG_PATH=str(server.alsa_config(directory)))
            before = len(recording.samples())
            out, _ = run_answering(directory, env, answers)
            self.assertIn(QUESTION.encode(), out)
            # What the sink still plays after the end.
            time.sleep(0.3)
        return sound_of(recording.samples()[before:])

    @staticmethod
    def faults_of(sound, count):
        """What is wrong with `count` notes of alerts in `sound`; empty when nothing."""
        notes = notes_of(sound) if len(sound) else []
        if len(notes) != count:
            return [f"{len(notes)} notes, not {count}: {notes}"]
        faults = []
        for index, (start, end, hz) in enumerate(notes):
            expected = ALERT_NOTES[index % len(ALERT_NOTES)]
            if abs(hz - expected) > expected * 0.001:
                faults.append(f"note {index + 1} at {hz:.2f} Hz, not {expected:.2f}")
            # Lengths in the monitor's real time: a note held up or cut short shows.
            if abs((end - start) / RATE * 1000 - NOTE_MS) > 0.5:
                faults.append(f"note {index + 1} lasts {(end - start) / RATE * 1000:.2f} ms")
        # All the frames, and no silent stretch between them.
        frames = frames_of_alerts(count // len(ALERT_NOTES)) - 1  # the first is a zero crossing
        if abs(len(sound) - frames) > 2:
            faults.append(f"{len(sound)} frames, not {frames}")
        longest_silence = max(len(run) for run in bytes(
            1 if s == 0 else 0 for s in sound).split(b"\0"))
        if longest_silence >= 3:
            faults.append(f"a silence of {longest_silence} frames")
        return faults

    def until_a_recording_without_fault(self, server, record_faults):
        """A server without real-time priority (none here has it) drops or repeats a
        cycle now and then when the machine is busy, whatever its clients do. A
        fault of the program shows in every recording; a glitch of the server
        rarely twice in a row. So a recording with a fault (what record_faults()
        gives) is made again, up to ATTEMPTS times in all, and the test fails only
        when every one has one."""
        attempts = []
        for _ in range(ATTEMPTS):
            faults = record_faults()
            if not faults:
                break
            attempts.append(faults)
        else:
            self.fail(f"every recording through {server.name} had a fault: {attempts}")
        if attempts:
            print(f"\n{server.name}: {len(attempts)} recording(s) made again after {attempts}",
                  file=sys.stderr)

    def assert_alerts(self, bills, answers, count):
        server = self.start()
        recording = server.record()
        self.until_a_recording_without_fault(server, lambda: self.faults_of(
            self.record_run(server, recording, bills, answers), count))

    def test_whole_alert_in_tune_at_an_answer_just_after_its_length(self):
        self.assert_alerts(bills_due(1), [(ANSWER_AFTER_ALERT, b"n")], len(ALERT_NOTES))

    def test_stream_closes_while_a_question_waits_and_the_next_alert_sounds_whole(self):
        # Each alert has played and its stream is gone before its answer; the
        # second alert opens the device again and must sound as the first did.
        server = self.start()
        recording = server.record()

        def record_faults():
            marks = [len(recording.samples())]
            with harness.work_directory(bills_due(2)) as directory:
                env = dict(server.env, ALSA_CONFIG_PATH=str(server.alsa_config(directory)))
                run_answering(directory, env, [(0.0, b"n"), (0.0, b"n")],
                              at_prompt=lambda number, _: marks.append(
                                  await_rest(server, recording, marks[number - 1])))
            samples = recording.samples()
            return [f"alert {index + 1}: {fault}" for index in (0, 1) for fault in
                    self.faults_of(sound_of(samples[marks[index]:marks[index + 1]]),
                                   len(ALERT_NOTES))]

        self.until_a_recording_without_fault(server, record_faults)

    def test_alert_appended_to_one_still_sounding_follows_it_in_real_time(self):
        # The first answer comes at once, so the second alert is queued behind
        # the first: their notes in a row, each at its time in the monitor.
        self.assert_alerts(bills_due(2), [(0.0, b"n"), (2 * ALERT_SECONDS + 0.2, b"n")],
                           2 * len(ALERT_NOTES))


class RecordedPane:
    """One run in a tmux pane whose raw output is kept, so that bells can be
    counted; the run's environment reaches the sound server through `env`."""

    def __init__(self, test, bills, env):
        self.test = test
        self.directory = Path(test.enterContext(harness.work_directory(bills)))
        self.tmux = harness.Tmux(rows=25, columns=80)
        test.addCleanup(self.tmux.close)
        self.raw = self.directory / ".raw"
        self.tmux.tmux("pipe-pane", "-t", "0", "-o", f"cat >> {shlex.quote(str(self.raw))}")
        assignments = " ".join(f"{k}={shlex.quote(v)}" for k, v in env.items())
        d = shlex.quote(str(self.directory))
        # Only what `env` names reaches the run of the sound configuration.
        line = (f"cd {d} && stty -g > .stty-before; env -u ALSA_CONFIG_PATH {assignments} "
                f"{shlex.quote(harness.TALLIMER)}; echo $? > .status; stty -g > .stty-after; "
                "exec sleep 100000")
        self.tmux.tmux("respawn-pane", "-k", "-t", "0", line)

    def wait_for_text(self, text, occurrence=1, timeout=10.0):
        """Waits until `text` shows `occurrence` times; returns when it was first seen."""
        self.tmux.wait_for(lambda rows: sum(text in row for row in rows) >= occurrence,
                           timeout=timeout)
        return time.monotonic()

    def prompt(self, number):
        """Waits for prompt `number` and checks that it is whole within the bound."""
        shown = self.wait_for_text(HEADLINE, number, timeout=20.0)
        whole = self.wait_for_text(QUESTION, number, timeout=PROMPT_GUARD + 30.0)
        self.test.assertLess(whole - shown, PROMPT_GUARD,
                             f"prompt {number} took {whole - shown:.2f} s to complete")

    def answer_last(self, key):
        self.tmux.literal(key)
        sent = time.monotonic()
        status = self.directory / ".status"
        deadline = sent + EXIT_GUARD + 30.0
        while not (status.exists() and status.read_text()):
            if time.monotonic() > deadline:
                raise AssertionError("the run never ended")
            time.sleep(0.01)
        ended = time.monotonic()
        self.test.assertLess(ended - sent, EXIT_GUARD, f"the exit took {ended - sent:.2f} s")
        harness.wait_for_file(self.directory / ".stty-after")
        return int(status.read_text())

    def finish(self, bells):
        self.test.assertEqual((self.directory / ".stty-after").read_text(),
                              (self.directory / ".stty-before").read_text())
        self.test.assertTrue(self.tmux.cursor_visible())
        self.test.assertEqual(self.tmux.screen(), [""] * 25)
        self.tmux.tmux("pipe-pane", "-t", "0")
        self.test.assertEqual(self.raw.read_bytes().count(b"\a"), bells)


class StalledServer:
    """The server stopped with SIGSTOP, before the first alert or after it."""

    def stalled_run(self, server, stall_first):
        if stall_first:
            server.stall()
        pane = RecordedPane(self, bills_due(2), dict(
            server.env, ALSA_CONFIG_PATH=str(server.alsa_config(server.root))))
        pane.prompt(1)
        if not stall_first:
            # The first alert has sounded, and its stream closed, before the server stops.
            time.sleep(ALERT_SECONDS + 0.3)
            server.stall()
        pane.tmux.literal("n")
        pane.prompt(2)
        # Longer than the device is given to answer, so that its bell has rung.
        time.sleep(0.5)
        self.assertEqual(pane.answer_last("n"), 0)
        pane.finish(bells=2 if stall_first else 1)

    def test_server_stopped_before_the_first_alert_holds_up_nothing(self):
        self.stalled_run(self.start(), stall_first=True)

    def test_server_stopped_after_the_first_alert_holds_up_nothing(self):
        self.stalled_run(self.start(), stall_first=False)


class PulseAudioTest(AlertThroughAServer, StalledServer, unittest.TestCase):

    def start(self):
        return start_server(self, PulseServer)

    def test_unwritable_home_puts_nothing_but_tallimer_on_the_screen(self):
        # ALSA's own configuration, which leads to PulseAudio when a server
        # runs; the client library then complains about the HOME it cannot use.
        server = self.start()
        recording = server.record()
        # Below a plain file: no one can create anything there, root included.
        blocker = server.root / "not-a-directory"
        blocker.write_bytes(b"")
        env = {k: v for k, v in server.env.items() if not k.startswith("XDG_CONFIG")}
        env["HOME"] = str(blocker / "home")
        pane = RecordedPane(self, bills_due(1), env)
        pane.prompt(1)
        time.sleep(0.3)
        rows = pane.tmux.screen()
        texts = [row for row in rows if row]
        self.assertEqual(texts[:6], harness.BANNER_ROWS[:6], rows)
        self.assertRegex(texts[6], r"^The Date is \d\d-\d\d-\d{4} \.\.\.$")
        self.assertEqual(texts[7:], [HEADLINE, "It is time to pay the PHONE bill!", QUESTION], rows)
        self.assertEqual(pane.answer_last("n"), 0)
        pane.finish(bells=0)
        self.assertNotIn(b"pulse", pane.raw.read_bytes())
        # The alert did go through the server, so the path was the real one.
        time.sleep(0.2)
        self.assertGreater(len(sound_of(recording.samples())), ALERT_SOUNDING_FRAMES // 2)


class PipeWireTest(AlertThroughAServer, StalledServer, unittest.TestCase):

    def start(self):
        return start_pipewire(self)


class BlockingDeviceTest(unittest.TestCase):
    """ALSA's file plugin writing to a FIFO that nobody reads: its open never returns."""

    def blocking_config(self, scratch):
        fifo = Path(scratch) / "fifo"
        os.mkfifo(fifo)
        config = Path(scratch) / "asound.conf"
        config.write_text("pcm.!default {\n  type file\n  slave.pcm { type null }\n"
                          f'  file "{fifo}"\n  format "raw"\n}}\n')
        return config

    def test_device_whose_open_blocks_holds_up_nothing(self):
        with harness.work_directory() as scratch:
            config = self.blocking_config(scratch)
            pane = RecordedPane(self, bills_due(2), {"ALSA_CONFIG_PATH": str(config)})
            pane.prompt(1)
            pane.tmux.literal("n")
            pane.prompt(2)
            time.sleep(0.5)
            self.assertEqual(pane.answer_last("n"), 0)
            pane.finish(bells=2)

    def test_redirected_run_left_with_a_blocked_device_thread_writes_its_whole_transcript(self):
        # The end leaves the device thread in its open and ends with _exit:
        # what was printed must all be out by then, and the list saved.
        with harness.work_directory() as scratch:
            env = {"PATH": os.environ["PATH"],
                   "ALSA_CONFIG_PATH": str(self.blocking_config(scratch))}
            transcripts = []
            for sound_env in (env, dict(env, ALSA_CONFIG_PATH="/dev/null")):
                with harness.work_directory(bills_due(2)) as directory:
                    started = time.monotonic()
                    out, _ = run_answering(directory, sound_env, [(0.3, b"y"), (0.3, b"n")])
                    self.assertLess(time.monotonic() - started, 0.6 + 2 * PROMPT_GUARD + EXIT_GUARD)
                    transcripts.append((out, (Path(directory) / "bills.txt").read_bytes()))
            self.assertEqual(transcripts[0], transcripts[1])
            self.assertIn(b"RENT", transcripts[0][0])
            self.assertIn(b"\r\ny\r\n", transcripts[0][1])


if __name__ == "__main__":
    unittest.main()
