"""Pushed pages and the status page of the real binary, with curl: a page
with {ssi wait 5} streams a part at once and the next about 5 s later to
`curl -N`; a second stream of the same session gets its own HTTP head and
boundary; while both run the status page shows the uptime, the sessions
and the three connection threads; once the clients go, the streams end
and their threads with them. Every wait is bounded."""

import re
import subprocess
import sys
import threading
import time

from tarvelo_harness import check, fail, running_server, temporary_root, write_web_file

WAIT = 30
STREAM = "<p>{ssi uptime}</p>{ssi wait 5}after"
STATUS = "<html><body><p>{ssi uptime}</p><p>{ssi http_sessions}</p></body></html>"


def curl(port, path, cookie=None, extra=()):
    command = ["curl", "-s", "-i", "-m", str(WAIT)] + list(extra)
    if cookie:
        command += ["-b", "session=" + cookie]
    return command + ["http://127.0.0.1:%d/%s" % (port, path)]


def fetch(port, path, cookie=None):
    return subprocess.run(curl(port, path, cookie), capture_output=True, timeout=WAIT + 5).stdout.decode(errors="replace")


def wait_until_served(port):
    deadline = time.time() + WAIT
    while time.time() < deadline:
        if fetch(port, "robots.txt").startswith("HTTP/1.1 200"):
            return
        time.sleep(0.1)
    fail("the web port %d never answered" % port)


class stream:
    """One `curl -N` on the pushed page; a thread keeps what arrives, with
    the time each part's delimiter came."""

    def __init__(self, port, cookie):
        self.process = subprocess.Popen(curl(port, "stream.htm", cookie, ["-N"]), stdout=subprocess.PIPE)
        self.text = ""
        self.part_times = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            data = self.process.stdout.read1(65536)
            if not data:
                return
            with self.lock:
                self.text += data.decode(errors="replace")
                while len(self.part_times) < self.text.count("Content-Type: text/html\r\n"):
                    self.part_times.append(time.time())

    def parts(self):
        with self.lock:
            return len(self.part_times)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=WAIT)


def http_threads(port, cookie):
    page = fetch(port, "status.htm", cookie)
    m = re.search(r"Sessions: PAC=(\d+), HTTP=(\d+); Threads: SIP=(\d+), HTTP=(\d+)", page)
    check(m, "the status page shows sessions and threads: %r" % page)
    return page, int(m.group(2)), int(m.group(4))


def main(binary):
    with temporary_root() as root:
        write_web_file(root, "stream.htm", STREAM)
        write_web_file(root, "status.htm", STATUS)
        with running_server(binary, {"pw_trusted": "127.0.0.1"}, root=root) as server:
            streams = []
            try:
                wait_until_served(server.http_port)
                m = re.search(r"(?im)^Set-Cookie: session=([0-9a-z]{20});", fetch(server.http_port, ""))
                check(m, "the trusted address gets an administrator session")
                cookie = m.group(1)
                streams = [stream(server.http_port, cookie), stream(server.http_port, cookie)]
                deadline = time.time() + 5 + WAIT
                while time.time() < deadline and min(s.parts() for s in streams) < 2:
                    time.sleep(0.1)
                boundaries = []
                for s in streams:
                    check(s.parts() >= 2, "two parts arrived: %r" % s.text)
                    head = re.match(r"HTTP/1.1 200 Ok\r\nContent-Type: multipart/x-mixed-replace;boundary=(b-[0-9a-z]{26})"
                                    r"\r\n", s.text)
                    check(head, "each stream begins with its own head: %r" % s.text[:300])
                    boundaries.append(head.group(1))
                    check(s.text.count("HTTP/1.1 200") == 1, "one head per stream: %r" % s.text)
                    check("after" not in s.text, "what follows the wait is not sent: %r" % s.text)
                    check(s.text.count("--%s\r\nContent-Type: text/html\r\n" % head.group(1)) == s.parts(),
                          "every part has the stream's boundary")
                    gap = s.part_times[1] - s.part_times[0]
                    check(4.0 <= gap <= 5 + WAIT / 3, "the next part about 5 s later: %.1f s" % gap)
                check(boundaries[0] != boundaries[1], "the streams have boundaries of their own")

                page, sessions, threads = http_threads(server.http_port, cookie)
                check(re.search(r"\d+/\d+/\d+ \d\d:\d\d:\d\d \(uptime: 0 days 00:\d\d:\d\d\)", page),
                      "the status page shows the uptime: %r" % page)
                check(sessions == 1, "one session: %d" % sessions)
                check(threads == 3, "the streams count as connection threads: %d" % threads)

                for s in streams:
                    s.stop()
                deadline = time.time() + 10
                while time.time() < deadline and threads != 1:
                    time.sleep(0.2)
                    _, _, threads = http_threads(server.http_port, cookie)
                check(threads == 1, "the streams end when their clients go: %d threads" % threads)
                check(server.wait_for(r"Pushed page to .* ends: the peer closed", timeout=5), "the end is logged")

                # Over HTTPS curl ends with its close_notify when its time is
                # up: that ends the stream as a closed connection does, not
                # as input, and nothing more is sent into it.
                since = len(server.messages())
                tls = subprocess.run(["curl", "-s", "-k", "-i", "-N", "-m", "2", "-b", "session=" + cookie,
                                      "https://127.0.0.1:%d/stream.htm" % server.https_port],
                                     capture_output=True, timeout=WAIT)
                check(b"multipart/x-mixed-replace" in tls.stdout, "the page streams over HTTPS: %r" % tls.stdout[:300])
                check(server.logged(r"Pushed page to .* ends: the peer", since=since), "the HTTPS stream ends")
                check(server.logged(r"Pushed page to .* ends: the peer closed", timeout=0, since=since),
                      "the HTTPS stream ends as closed by its peer")
                check(not server.logged(r"ends: the peer sent input", timeout=0), "a close_notify is not input")
            finally:
                for s in streams:
                    if s.process.poll() is None:
                        s.process.kill()


if __name__ == "__main__":
    main(sys.argv[1])
