"""Private sound servers, started headless for one test: PulseAudio or PipeWire
with a mono null sink at the alert's rate, each in a temporary XDG_RUNTIME_DIR
and HOME, and a recording of the sink's monitor with a time stamp on every read.

Everything a server creates stays under its temporary directory (sockets,
state, logs) or in memfd memory; close() ends every process it started, also
a stopped one, and removes the directory. Used by the tests and by bench/.
"""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from array import array
from pathlib import Path

from test_sound import RATE

SINK = "tallimer"
READY_TIMEOUT = 15.0
PLUGIN_DIR = Path("/usr/lib/x86_64-linux-gnu/alsa-lib")


class ServerUnavailable(Exception):
    """The server could not be started here at all (not installed, or it refused)."""


def pipewire_alsa_plugin(cache_directory):
    """ALSA's PipeWire plugin, taken from the pipewire-alsa package without installing
    it (that package conflicts with pulseaudio): downloaded once into
    `cache_directory` in the version of the installed PipeWire, and unpacked there."""
    cache = Path(cache_directory) / "pipewire-alsa"
    plugin = cache / "root" / "usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pipewire.so"
    if plugin.exists():
        return plugin
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "pipewire-bin"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True).stdout.strip()
    if not version:
        raise ServerUnavailable("PipeWire is not installed (pipewire-bin)")
    cache.mkdir(parents=True, exist_ok=True)
    # Another test process may unpack at the same time: each works in its own
    # directory, and the first to finish moves its result into place.
    scratch = Path(tempfile.mkdtemp(prefix="download-", dir=cache))
    try:
        subprocess.run(["apt-get", "download", f"pipewire-alsa={version}"], cwd=scratch,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deb = next(scratch.glob("pipewire-alsa_*.deb"))
        subprocess.run(["dpkg-deb", "-x", str(deb), str(scratch / "root")], check=True)
        with contextlib.suppress(OSError):
            os.rename(scratch / "root", cache / "root")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if not plugin.exists():
        raise AssertionError(f"pipewire-alsa {version} holds no {plugin.name}")
    return plugin


class Recording:
    """The sink's monitor as raw mono S16_LE, read by a thread; every read is
    stamped with time.monotonic(), so each frame's time can be told."""

    def __init__(self, command, env):
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        self.data = bytearray()
        self.reads = []  # (time, frames recorded by then)
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fd = self.process.stdout.fileno()
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            now = time.monotonic()
            if not chunk:
                break
            with self.lock:
                self.data.extend(chunk)
                self.reads.append((now, len(self.data) // 2))

    def wait_until_running(self, timeout=READY_TIMEOUT):
        """Waits for the first frames: the stream is linked and the sink runs."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if len(self.data) >= RATE // 50:
                    return
            if self.process.poll() is not None:
                break
            time.sleep(0.01)
        raise AssertionError("the monitor recording never started")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.thread.join(timeout=5)
        self.process.stdout.close()

    def samples(self):
        with self.lock:
            samples = array("h")
            samples.frombytes(bytes(self.data[:len(self.data) // 2 * 2]))
            return samples

    def time_of(self, frame):
        """When `frame` reached the recorder at the latest: every read bounds the
        time of the frames before it, and the tightest bound is the best guess."""
        with self.lock:
            bounds = [t - (count - frame) / RATE for t, count in self.reads if count >= frame]
        return min(bounds) if bounds else None


class SoundServer:
    """What both servers share: the temporary home, the processes, the clean-up."""

    name = "sound server"

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="tallimer-sound-"))
        self.runtime = self.root / "runtime"
        self.home = self.root / "home"
        for directory in (self.runtime, self.home):
            directory.mkdir(mode=0o700)
        self.processes = []  # started in a session of their own, ended as a group
        self.server = None  # the process that SIGSTOP stalls
        self.recordings = []
        self.stopped = False
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_CONFIG_HOME": str(self.root / "config"),
            "XDG_STATE_HOME": str(self.root / "state"),
            "XDG_DATA_HOME": str(self.root / "data"),
            "LANG": "C",
        }

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def spawn(self, command, log_name, env=None):
        log = open(self.root / log_name, "wb")
        try:
            process = subprocess.Popen(command, env=env or self.env, stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        except FileNotFoundError as error:
            raise ServerUnavailable(f"{command[0]} is not installed") from error
        finally:
            log.close()
        self.processes.append(process)
        return process

    def log(self, log_name):
        path = self.root / log_name
        return path.read_text(errors="replace")[-3000:] if path.exists() else ""

    def stall(self):
        """Stops the server with SIGSTOP: it holds its sockets and answers nothing."""
        os.kill(self.server.pid, signal.SIGSTOP)
        self.stopped = True

    def resume(self):
        os.kill(self.server.pid, signal.SIGCONT)
        self.stopped = False

    def record(self):
        recording = Recording(self.record_command(), self.env)
        self.recordings.append(recording)
        recording.wait_until_running()
        return recording

    def close(self):
        for recording in self.recordings:
            recording.close()
        for process in reversed(self.processes):
            if process.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(process.pid, signal.SIGCONT)
                    os.killpg(process.pid, signal.SIGTERM)
        for process in reversed(self.processes):
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def wait_for(self, ready, what, log_name):
        deadline = time.monotonic() + READY_TIMEOUT
        while time.monotonic() < deadline:
            if ready():
                return
            for process in self.processes:
                if process.poll() is not None:
                    raise ServerUnavailable(
                        f"{self.name} ended at start ({what}):\n{self.log(log_name)}")
            time.sleep(0.05)
        raise ServerUnavailable(f"{self.name} never got {what}:\n{self.log(log_name)}")

    def quiet(self, command):
        return subprocess.run(command, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=10).returncode == 0

    def output_of(self, command):
        return subprocess.run(command, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, timeout=10,
                              check=True).stdout


class PulseServer(SoundServer):
    """pulseaudio -n: only the native protocol (anonymous, so that a client with
    another HOME gets in too) and a null sink that never rewinds."""

    name = "PulseAudio"

    def start(self):
        self.socket = self.runtime / "pulse" / "native"
        self.server = self.spawn([
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
            "--log-target=stderr", "--log-level=notice", "--disable-shm=yes",
            "-L", "module-native-protocol-unix auth-anonymous=1",
            "-L", f"module-null-sink sink_name={SINK} rate={RATE} channels=1 norewinds=1",
        ], "pulseaudio.log")
        self.env["PULSE_SERVER"] = f"unix:{self.socket}"
        self.wait_for(lambda: self.socket.exists() and self.quiet(["pactl", "info"]),
                      "its socket", "pulseaudio.log")

    def playback_streams(self):
        """The server's playback streams (sink inputs), one line each; the
        monitor's recording is a source output and not among them."""
        return self.output_of(["pactl", "list", "short", "sink-inputs"]).splitlines()

    def sink_state(self):
        """The null sink's state as pactl shows it (RUNNING, IDLE, SUSPENDED)."""
        for line in self.output_of(["pactl", "list", "short", "sinks"]).splitlines():
            fields = line.split("\t")
            if len(fields) > 4 and fields[1] == SINK:
                return fields[4]
        return "absent"

    def alsa_config(self, directory):
        """An ALSA configuration whose default device is ALSA's pulse plugin."""
        config = Path(directory) / "asound-pulse.conf"
        config.write_text("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
        return config

    def record_command(self):
        # A plain parec lets the null sink render up to 2 s ahead, and a stream
        # that joins then starts late: 5 ms keeps the sink close to real time.
        return ["parec", "--latency-msec=5", "--raw", "--format=s16le", f"--rate={RATE}",
                "--channels=1", f"--device={SINK}.monitor"]


class PipeWireServer(SoundServer):
    """pipewire and wireplumber on a private D-Bus session bus, with a null sink
    made by a drop-in configuration; clients reach it through ALSA's PipeWire
    plugin (see pipewire_alsa_plugin)."""

    name = "PipeWire"

    def __init__(self, plugin):
        super().__init__()
        self.plugin = Path(plugin)

    def start(self):
        drop_ins = self.root / "config" / "pipewire" / "pipewire.conf.d"
        drop_ins.mkdir(parents=True)
        (drop_ins / "tallimer-null-sink.conf").write_text(
            "context.objects = [\n"
            "  { factory = adapter\n"
            "    args = {\n"
            "      factory.name = support.null-audio-sink\n"
            f'      node.name = "{SINK}"\n'
            "      media.class = Audio/Sink\n"
            "      object.linger = true\n"
            "      audio.position = [ MONO ]\n"
            f"      audio.rate = {RATE}\n"
            "    }\n"
            "  }\n"
            "]\n")
        bus = self.root / "bus"
        self.spawn(["dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork",
                    f"--address=unix:path={bus}"], "dbus.log")
        self.wait_for(bus.exists, "its D-Bus socket", "dbus.log")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"
        self.env["PIPEWIRE_RUNTIME_DIR"] = str(self.runtime)
        self.server = self.spawn(["pipewire"], "pipewire.log")
        self.wait_for(lambda: (self.runtime / "pipewire-0").exists(), "its socket",
                      "pipewire.log")
        self.spawn(["wireplumber"], "wireplumber.log")
        self.wait_for(self._has_default_sink, "a session manager and its sink",
                      "wireplumber.log")

    def _has_default_sink(self):
        out = subprocess.run(["pw-metadata", "0", "default.audio.sink"], env=self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             timeout=10).stdout
        return f'"{SINK}"' in out

    def playback_streams(self):
        """The graph's playback stream nodes, by name; the monitor's recording
        is a capture stream and not among them."""
        objects = json.loads(self.output_of(["pw-dump"]) or "[]")
        return [props.get("node.name", str(o.get("id"))) for o in objects
                if o.get("type") == "PipeWire:Interface:Node"
                for props in [(o.get("info") or {}).get("props") or {}]
                if props.get("media.class") == "Stream/Output/Audio"]

    def sink_state(self):
        """The null sink node's state as pw-dump shows it (running, idle, suspended)."""
        for o in json.loads(self.output_of(["pw-dump"]) or "[]"):
            info = o.get("info") or {}
            if (info.get("props") or {}).get("node.name") == SINK:
                return str(info.get("state"))
        return "absent"

    def alsa_config(self, directory):
        """An ALSA configuration whose default device is the PipeWire plugin."""
        config = Path(directory) / "asound-pipewire.conf"
        config.write_text(f'pcm_type.pipewire {{ lib "{self.plugin}" }}\n'
                          "pcm.!default { type pipewire }\n")
        return config

    def record_command(self):
        return ["pw-record", f"--target={SINK}", "-P", "{ stream.capture.sink = true }",
                f"--rate={RATE}", "--channels=1", "--format=s16", "--latency=5ms", "-"]
