"""A headless baresip softphone for the integration tests: its own config
directory in a temporary folder, a SIP port on loopback, no audio hardware
(no microphone and no loudspeaker) and its ctrl_tcp control
socket, through which the test dials and hangs up and reads the call
events. Every wait is bounded.

Also the recording phone of the voice tests: baresip with the aufile and
sndfile modules plays a WAV as its microphone and dumps what it decodes,
with sox and tshark helpers to read the dump and a capture of the call."""

import json
import os
import random
import re
import signal
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

from tarvelo_harness import progress_scale, check, fail, free_port, free_port_pair, rtp_port_range, \
    wait_until_bound

MODULES = "/usr/lib/baresip/modules"


def available():
    return shutil.which("baresip") is not None and os.path.exists(os.path.join(MODULES, "ctrl_tcp.so"))


class Phone:
    """With a tone (a WAV file) the phone sends it as its voice and writes
    what it decodes to dump-*-dec.wav files (heard()); then its folder is
    given and kept, so that the recordings can be read after stop(). The
    watched addresses become contacts whose presence the phone subscribes
    to (its contact and presence modules); it reports their changes."""

    def __init__(self, user, password, domain, registrar_port, auto_answer=True, tone=None, folder=None, modules=(),
                 watched=()):
        self.user = user
        self.keep_folder = folder is not None
        self.folder = folder or tempfile.mkdtemp(prefix="tarvelo_baresip_")
        os.makedirs(self.folder, exist_ok=True)
        self.sip_port = free_port_pair()
        # Only UDP is listened on; were TCP and TLS on too, TLS would take
        # the next port up, which nothing reserved.
        self.control_port = free_port()
        while self.control_port in (self.sip_port, self.sip_port + 1):
            self.control_port = free_port()
        self.rtp_range = rtp_port_range()
        self.events = []
        self.lock = threading.Lock()
        self.output = []
        # Extra modules (mwi.so, say) come after the base set.
        extra_modules = list(modules)
        modules = ["g711.so", "account.so", "menu.so", "ctrl_tcp.so"] + extra_modules
        config = [
            "poll_method epoll",
            "sip_listen 127.0.0.1:%d" % self.sip_port,
            "sip_transports udp",
            "sip_trans_def udp",
            "rtp_ports %d-%d" % self.rtp_range,
            "ctrl_tcp_listen 127.0.0.1:%d" % self.control_port,
            "module_path " + MODULES,
        ]
        if tone:
            modules += ["aufile.so", "sndfile.so"]
            config += ["snd_path " + self.folder, "audio_source aufile," + tone, "audio_alert aufile,/dev/null",
                       "ausrc_srate 8000", "auplay_srate 8000", "ausrc_channels 1", "auplay_channels 1",
                       "jitter_buffer_delay 0-0"]
        if watched:
            modules += ["contact.so", "presence.so"]
        config += ["module " + m for m in modules]
        with open(os.path.join(self.folder, "config"), "w") as f:
            f.write("\n".join(config) + "\n")
        account = "<sip:%s@%s>;auth_pass=%s;outbound=\"sip:127.0.0.1:%d\";regint=120;answermode=%s" % (
            user, domain, password, registrar_port, "auto" if auto_answer else "manual")
        # baresip 1.0's mwi module walks its list of subscriptions once, by
        # a timer due a millisecond after it is loaded, and subscribes again
        # for each entry, appending to the list it walks: when the first
        # REGISTER has already been answered by then (a fast registrar on
        # loopback does that), the phone subscribes without end. So a phone
        # with that module gets its account only once it runs.
        late_account = "mwi.so" in extra_modules
        with open(os.path.join(self.folder, "accounts"), "w") as f:
            f.write("" if late_account else account + "\n")
        with open(os.path.join(self.folder, "contacts"), "w") as f:
            f.write("".join("<sip:%s>;presence=p2p\n" % address for address in watched))
        self.process = subprocess.Popen(["baresip", "-f", self.folder], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self._read_output, daemon=True).start()
        self.control = self._connect()
        threading.Thread(target=self._read_events, daemon=True).start()
        if late_account:
            # The line comes after the module was loaded, just before the
            # event loop starts; a few milliseconds on, its timer is due.
            self.wait_output("baresip is ready.")
            time.sleep(0.005)
            self.command("uanew", account)

    def _read_output(self):
        for raw in self.process.stdout:
            with self.lock:
                self.output.append(raw.decode("utf-8", "replace").rstrip("\r\n"))

    def _connect(self):
        deadline = time.time() + 10 * progress_scale()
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
        seconds *= progress_scale()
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
        seconds *= progress_scale()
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

    def output_count(self, text):
        """How many lines of the phone's output hold the text."""
        with self.lock:
            return sum(1 for line in self.output if text in line)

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


# ---- the recording phone and its helpers ----------------------------------

def make_tone(path, frequency, seconds=60, volume=0.5):
    """A WAV of a sine at 8 kHz, 16 bits (volume 1 is full scale). baresip
    hangs up a call when the file it plays ends: a minute outlasts every
    call of the tests, where twelve seconds ended a call that waited ten
    for a media time-out as soon as the host was slow."""
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", str(seconds), "sine",
                    str(frequency), "vol", str(volume)], check=True, timeout=20)


def write_phone(directory, listen_port, rtp_range, tone, account):
    """The config folder of a phone that plays the tone WAV as its microphone
    and dumps what it decodes (sndfile), with the one account line."""
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "config"), "w") as f:
        f.write("\n".join([
            "poll_method poll",
            "sip_listen 127.0.0.1:%d" % listen_port,
            "sip_transports udp",
            "net_interface 127.0.0.1",
            "snd_path %s" % directory,
            "audio_source aufile,%s" % tone,
            "audio_alert aufile,/dev/null",
            "ausrc_srate 8000",
            "auplay_srate 8000",
            "ausrc_channels 1",
            "auplay_channels 1",
            "rtp_ports %d-%d" % rtp_range,
            "rtcp_mux no",
            "jitter_buffer_delay 0-0",
            "module_path /usr/lib/baresip/modules",
            "module g711.so",
            "module gsm.so",
            "module aufile.so",
            "module sndfile.so",
            "module_app account.so",
            "module_app menu.so",
            "answermode auto",
            "",
        ]))
    with open(os.path.join(directory, "accounts"), "w") as f:
        f.write(account + "\n")


def wait_registered(directory, seconds=20):
    """Waits until the phone's log shows its registration answered 200;
    baresip can take over ten seconds on a machine busy with other tests."""
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        with open(os.path.join(directory, "out.log"), errors="replace") as f:
            if re.search(r"200 OK.*binding", f.read(), re.I):
                return
        time.sleep(0.1)
    fail("%s did not register" % directory)


class RecordingPhone:
    """A baresip phone of the config folder written by write_phone, run
    until stop; its output goes to out.log in the folder."""

    def __init__(self, directory, commands=()):
        self.directory = directory
        args = ["baresip", "-f", directory]
        for c in commands:
            args += ["-e", c]
        self.log = open(os.path.join(directory, "out.log"), "w")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                        cwd=directory)

    def wait_listening(self, seconds=10):
        """Until the phone has bound its SIP port (sip_listen of its
        config): a call sent to it before would be refused. It takes what
        comes after that once its accounts are read."""
        with open(os.path.join(self.directory, "config")) as f:
            port = int(re.search(r"^sip_listen [\d.]+:(\d+)$", f.read(), re.M).group(1))
        wait_until_bound(port, seconds)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)
        self.log.close()


def sox_stat(path, trim=("0.5", "-0.5")):
    """sox's stat of the file, by name. By default without the set-up and
    hang-up moments, whose silence would lower the zero-crossing estimate;
    trim is sox's trim (start and length or end, in seconds)."""
    out = subprocess.run(["sox", path, "-n", "trim"] + list(trim) + ["stat"], capture_output=True, text=True,
                         timeout=20).stderr
    values = {}
    for line in out.splitlines():
        if ":" in line:
            k, v = line.rsplit(":", 1)
            try:
                values[k.strip()] = float(v)
            except ValueError:
                pass
    return values


def longest_silence_ms(path, skip_ms=300, tail_ms=300):
    """The longest run of near-silent 10 ms blocks between the first skip_ms
    and the last tail_ms."""
    raw = subprocess.run(["sox", path, "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", "-"],
                         capture_output=True, timeout=20).stdout
    samples = [int.from_bytes(raw[i:i + 2], "little", signed=True) for i in range(0, len(raw) - 1, 2)]
    start = skip_ms * 8
    # The recording's first and last moments are set-up and hang-up.
    body = samples[start:len(samples) - tail_ms * 8]
    longest = run = 0
    for b in range(0, len(body) - 79, 80):
        if max(abs(s) for s in body[b:b + 80]) < 300:
            run += 10
            longest = max(longest, run)
        else:
            run = 0
    return longest, len(body) // 8


# How tshark reads RTP: by its looks, and before the table of UDP ports,
# which names some of the ports the tests' phones get (26000 for Quake,
# 25826 for collectd, 32000 for UA/UDP and nine more below 32768): a phone
# on one of those had its whole stream read as another protocol, and its
# test found no RTP in a capture that held every packet.
RTP_DECODING = ["-o", "rtp.heuristic_rtp:TRUE", "-o", "udp.try_heuristic_first:TRUE"]


def rtp_packets(pcap):
    """The RTP packets of the capture: list of dicts by stream order."""
    out = subprocess.run(["tshark", "-r", pcap] + RTP_DECODING + ["-Y", "rtp", "-T", "fields",
                          "-e", "frame.time_relative", "-e", "udp.srcport", "-e", "udp.dstport", "-e", "rtp.ssrc",
                          "-e", "rtp.seq", "-e", "rtp.timestamp", "-e", "rtp.marker", "-e", "rtp.p_type",
                          "-e", "rtp.payload"],
                         capture_output=True, text=True, timeout=60).stdout
    packets = []
    for line in out.splitlines():
        f = line.split("\t")
        # A packet the capture cut short at its end decodes without its
        # header fields.
        if len(f) < 9 or not all(f[n] for n in (1, 2, 4, 5, 7)):
            continue
        packets.append({"time": float(f[0]), "src": int(f[1]), "dst": int(f[2]), "ssrc": f[3], "seq": int(f[4]),
                        "ts": int(f[5]), "marker": f[6] in ("1", "True"), "pt": int(f[7]),
                        "payload": f[8].replace(":", "")})
    return packets


def heard(directory):
    """The phone's recording of what it decoded (the sndfile module's dump)."""
    names = sorted(n for n in os.listdir(directory) if n.startswith("dump-") and n.endswith("-dec.wav"))
    return os.path.join(directory, names[-1]) if names else os.path.join(directory, "none.wav")


def rough_frequency(path):
    stat = sox_stat(path)
    return stat.get("Rough   frequency", stat.get("Rough frequency", 0))


def start_capture(pcap, capture_filter):
    """A capture on loopback. It also takes a port of its own, where
    stop_capture sends its end marker."""
    marker_port = free_port()
    capture = subprocess.Popen(["tshark", "-i", "lo", "-q", "-w", pcap, "-f",
                                "(%s) or udp dst port %d" % (capture_filter, marker_port)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    capture.marker_port = marker_port
    wait_capture_started(capture)
    capture.pcap = pcap
    return capture


def wait_capture_started(capture):
    """Until tshark's capture runs: it says "Capturing on" before it even
    starts dumpcap, whose capture then takes a moment more to open (50 ms
    on a loaded host, and every packet before is lost), and "Capture
    started" once it does."""
    deadline = time.time() + 15 * progress_scale()
    started = b""
    while time.time() < deadline and b"Capture started" not in started and capture.poll() is None:
        started += capture.stderr.read1(200)
    check(b"Capture started" in started, "tshark did not start: %r" % started)


def stop_capture(capture, flush_port=None):
    """Ends the capture once a marker datagram sent last (to flush_port, a
    port the capture's filter takes, or else the capture's own port) is in
    the file: tshark stops at once, and on a busy host what its capture had
    not read yet was lost (a BYE the server had sent, a whole call's RTP)."""
    if flush_port is None:
        flush_port = getattr(capture, "marker_port", None)
    if flush_port is None:
        time.sleep(0.3)
    else:
        marker = ("tarvelo-capture-end-%d" % random.getrandbits(32)).encode()
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        deadline = time.time() + 10 * progress_scale()
        try:
            while time.time() < deadline:
                sender.sendto(marker, ("127.0.0.1", flush_port))
                with open(capture.pcap, "rb") as f:
                    if marker in f.read():
                        break
                time.sleep(0.5)
        finally:
            sender.close()
    capture.send_signal(signal.SIGINT)
    try:
        capture.wait(timeout=10)
    except subprocess.TimeoutExpired:
        capture.kill()
        capture.wait(timeout=5)


def write_rtp_pcap(path, packets):
    """A capture of the RTP packets ((time in ms, rtp bytes)) from and to
    127.0.0.1:6000, as sipp's play_pcap_audio reads it; a packet given as
    (time in ms, rtp bytes, source port, destination port) goes between
    those ports of 127.0.0.1."""
    def checksum(header):
        total = sum(struct.unpack("!10H", header))
        total = (total >> 16) + (total & 0xFFFF)
        return ~(total + (total >> 16)) & 0xFFFF

    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for n, packet in enumerate(packets):
            ms, rtp = packet[:2]
            source, destination = packet[2:] or (6000, 6000)
            udp = struct.pack("!HHHH", source, destination, 8 + len(rtp), 0) + rtp
            ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), n & 0xFFFF, 0, 64, 17, 0,
                             bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
            ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
            frame = b"\0" * 12 + b"\x08\x00" + ip + udp
            usec = ms * 1000
            f.write(struct.pack("<IIII", usec // 1000000, usec % 1000000, len(frame), len(frame)))
            f.write(frame)
