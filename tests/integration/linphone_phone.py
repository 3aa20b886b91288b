"""A headless linphonec softphone for the integration tests: its own home
and configuration in a temporary folder, a UDP SIP port on a free port, no
sound card (a WAV file is its microphone), driven through its command line
on stdin, its call states read from its output. Every wait is bounded.

linphonec opens its SIP port only once its data folder exists (it keeps
its databases there) and its configuration names the port; it then
registers through its proxy entry, which routes to the server on loopback."""

import os
import shutil
import subprocess
import tempfile
import threading
import time

from tarvelo_harness import fail, free_port_pair, progress_scale, rtp_port_range

# The lines linphonec writes on a call's changes, by the event names of the
# baresip phone, so that the tests read both alike.
EVENTS = (
    ("Receiving new incoming call", "CALL_INCOMING"),
    ("Remote ringing", "CALL_RINGING"),
    (" connected.", "CALL_ESTABLISHED"),
    (" ended (", "CALL_CLOSED"),
    (" error.", "CALL_CLOSED"),
)


def available():
    return shutil.which("linphonec") is not None


class LinphonePhone:
    """Registers user@domain with the password at the registrar on loopback;
    with a tone (a WAV file, 8 kHz mono) the phone sends it as its voice."""

    def __init__(self, user, password, domain, registrar_port, tone=None, folder=None):
        self.user = user
        self.keep_folder = folder is not None
        self.folder = folder or tempfile.mkdtemp(prefix="tarvelo_linphone_")
        os.makedirs(os.path.join(self.folder, ".local", "share", "linphone"), exist_ok=True)
        self.sip_port = free_port_pair()
        low, high = rtp_port_range()
        self.lock = threading.Lock()
        self.output = []
        self.events = []
        identity = "sip:%s@%s" % (user, domain)
        config = [
            "[sip]",
            "sip_port=%d" % self.sip_port,
            "sip_tcp_port=0",
            "sip_tls_port=0",
            "default_proxy=0",
            "register_only_when_network_is_up=0",
            "[net]",
            "ipv6_enabled=0",
            "[rtp]",
            "audio_rtp_port=%d-%d" % (low, high),
            "[sound]",
            "echocancellation=0",
            "[video]",
            "capture=0",
            "display=0",
            "automatically_initiate=0",
            "automatically_accept=0",
            "[proxy_0]",
            # The server's address as the proxy: the domain has no DNS
            # name here, and requests of the account all go through it.
            "reg_proxy=<sip:127.0.0.1:%d;transport=udp>" % registrar_port,
            "reg_route=<sip:127.0.0.1:%d;transport=udp;lr>" % registrar_port,
            "reg_identity=\"%s\" <%s>" % (user, identity),
            "reg_expires=120",
            "reg_sendregister=1",
            "[auth_info_0]",
            "username=%s" % user,
            "passwd=%s" % password,
            "realm=%s" % domain,
            "domain=%s" % domain,
        ]
        self.config = os.path.join(self.folder, "linphonerc")
        with open(self.config, "w") as f:
            f.write("\n".join(config) + "\n")
        environment = dict(os.environ, HOME=self.folder)
        # Its output is a pipe here: line-buffered, each call state comes as
        # it happens.
        self.process = subprocess.Popen(["stdbuf", "-oL", "linphonec", "-c", self.config, "-d", "0", "-S"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        env=environment, cwd=self.folder)
        threading.Thread(target=self._read_output, daemon=True).start()
        if tone:
            # Files instead of the sound card; the file is played from the
            # start of every call.
            self.command("soundcard use files")
            self.command("play " + tone)

    def _read_output(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            with self.lock:
                self.output.append(line)
                for text, kind in EVENTS:
                    if text in line:
                        self.events.append(kind)
                        break

    def command(self, line):
        try:
            self.process.stdin.write((line + "\n").encode())
            self.process.stdin.flush()
        except OSError:
            pass

    def dial(self, target):
        self.command("call " + target)

    def send_key(self, key):
        """A DTMF key to the current call."""
        self.command(key)

    def hangup(self):
        self.command("terminate")

    def event_types(self):
        with self.lock:
            return list(self.events)

    def _wait(self, what, condition, seconds):
        seconds *= progress_scale()
        deadline = time.time() + seconds
        while time.time() < deadline:
            if condition():
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        with self.lock:
            tail = "\n".join(self.output[-40:])
        fail("linphonec %s: %s within %ds; events %r; output:\n%s" % (self.user, what, seconds, self.event_types(),
                                                                       tail))

    def wait_event(self, kind, count=1, seconds=15):
        self._wait("no %s (#%d)" % (kind, count), lambda: self.event_types().count(kind) >= count, seconds)

    def wait_output(self, text, seconds=15):
        def seen():
            with self.lock:
                return any(text in line for line in self.output)
        self._wait("no output %r" % text, seen, seconds)

    def wait_registered(self, seconds=15):
        """Asks for the registration's state until it is there."""
        seconds *= progress_scale()
        deadline = time.time() + seconds
        while time.time() < deadline and self.process.poll() is None:
            self.command("status register")
            time.sleep(0.2)
            with self.lock:
                if any(line.startswith("registered,") for line in self.output):
                    return
        fail("linphonec %s: not registered within %ds; output:\n%s" % (self.user, seconds,
                                                                        "\n".join(self.output[-40:])))

    def stop(self):
        self.command("quit")
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=5)
        if not self.keep_folder:
            shutil.rmtree(self.folder, ignore_errors=True)
