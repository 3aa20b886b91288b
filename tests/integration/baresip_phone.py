"""A headless baresip softphone for the integration tests: its own config
directory in a temporary folder, a SIP port on loopback, no audio hardware
(no microphone and no loudspeaker) and its ctrl_tcp control
socket, through which the test dials and hangs up and reads the call
events. Every wait is bounded."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

from tarvelo_harness import TIME_SCALE, fail, free_port

MODULES = "/usr/lib/baresip/modules"


def available():
    return shutil.which("baresip") is not None and os.path.exists(os.path.join(MODULES, "ctrl_tcp.so"))


class Phone:
    """With a tone (a WAV file) the phone sends it as its voice and writes
    what it decodes to dump-*-dec.wav files (heard()); then its folder is
    given and kept, so that the recordings can be read after stop()."""

    def __init__(self, user, password, domain, registrar_port, auto_answer=True, tone=None, folder=None):
        self.user = user
        self.keep_folder = folder is not None
        self.folder = folder or tempfile.mkdtemp(prefix="tarvelo_baresip_")
        os.makedirs(self.folder, exist_ok=True)
        self.sip_port = free_port()
        # baresip also listens for SIP over TLS on the next port up.
        self.control_port = free_port()
        while self.control_port in (self.sip_port, self.sip_port + 1):
            self.control_port = free_port()
        self.events = []
        self.lock = threading.Lock()
        self.output = []
        modules = ["g711.so", "account.so", "menu.so", "ctrl_tcp.so"]
        config = [
            "poll_method epoll",
            "sip_listen 127.0.0.1:%d" % self.sip_port,
            "sip_trans_def udp",
            "rtp_ports 40000-40999",
            "ctrl_tcp_listen 127.0.0.1:%d" % self.control_port,
            "module_path " + MODULES,
        ]
        if tone:
            modules += ["aufile.so", "sndfile.so"]
            config += ["snd_path " + self.folder, "audio_source aufile," + tone, "audio_alert aufile,/dev/null",
                       "ausrc_srate 8000", "auplay_srate 8000", "ausrc_channels 1", "auplay_channels 1",
                       "jitter_buffer_delay 0-0"]
        config += ["module " + m for m in modules]
        with open(os.path.join(self.folder, "config"), "w") as f:
            f.write("\n".join(config) + "\n")
        account = "<sip:%s@%s>;auth_pass=%s;outbound=\"sip:127.0.0.1:%d\";regint=120;answermode=%s\n" % (
            user, domain, password, registrar_port, "auto" if auto_answer else "manual")
        with open(os.path.join(self.folder, "accounts"), "w") as f:
            f.write(account)
        with open(os.path.join(self.folder, "contacts"), "w") as f:
            f.write("")
        self.process = subprocess.Popen(["baresip", "-f", self.folder], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self._read_output, daemon=True).start()
        self.control = self._connect()
        threading.Thread(target=self._read_events, daemon=True).start()

    def _read_output(self):
        for raw in self.process.stdout:
            with self.lock:
                self.output.append(raw.decode("utf-8", "replace").rstrip("\r\n"))

    def _connect(self):
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                return socket.create_connection(("127.0.0.1", self.control_port), timeout=2)
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.1)
        fail("baresip %s: no control socket; output:\n%s" % (self.user, "\n".join(self.output)))

    def _read_events(self):
        """Netstrings of JSON: events and command answers."""
        buffer = b""
        self.control.settimeout(None)
        while True:
            try:
                data = self.control.recv(4096)
            except OSError:
                return
            if not data:
                return
            buffer += data
            while True:
                colon = buffer.find(b":")
                if colon < 0:
                    break
                length = int(buffer[:colon])
                if len(buffer) < colon + 1 + length + 1:
                    break
                text = buffer[colon + 1:colon + 1 + length]
                buffer = buffer[colon + 1 + length + 1:]
                try:
                    message = json.loads(text.decode("utf-8", "replace"))
                except ValueError:
                    continue
                with self.lock:
                    self.events.append(message)

    def command(self, name, params=""):
        text = json.dumps({"command": name, "params": params, "token": name}).encode()
        self.control.sendall(b"%d:%s," % (len(text), text))

    def dial(self, target):
        self.command("dial", target)

    def hangup(self):
        self.command("hangup")

    def event_types(self):
        with self.lock:
            return [e.get("type") for e in self.events if e.get("event")]

    def wait_event(self, kind, count=1, seconds=15):
        """Waits until the phone has reported the event type count times."""
        seconds *= TIME_SCALE
        deadline = time.time() + seconds
        while time.time() < deadline:
            if self.event_types().count(kind) >= count:
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        fail("baresip %s: no %s (#%d) within %ds; events %r; output:\n%s" %
             (self.user, kind, count, seconds, self.event_types(), "\n".join(self.output[-40:])))

    def wait_output(self, text, seconds=15):
        """Waits for a line of the phone's output that holds the text."""
        seconds *= TIME_SCALE
        deadline = time.time() + seconds
        while time.time() < deadline:
            with self.lock:
                if any(text in line for line in self.output):
                    return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        fail("baresip %s: no output %r within %ds; output:\n%s" %
             (self.user, text, seconds, "\n".join(self.output[-40:])))

    def heard(self):
        """The phone's last recording of what it decoded (with a tone)."""
        names = sorted(n for n in os.listdir(self.folder) if n.startswith("dump-") and n.endswith("-dec.wav"))
        return os.path.join(self.folder, names[-1]) if names else None

    def wait_registered(self, seconds=15):
        # Registration usually completes before the control socket is
        # connected, so its event is missed; the output line stays.
        self.wait_output("200 Ok", seconds)

    def stop(self):
        try:
            self.command("quit")
        except OSError:
            pass
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=5)
        try:
            self.control.close()
        except OSError:
            pass
        if not self.keep_folder:
            shutil.rmtree(self.folder, ignore_errors=True)
