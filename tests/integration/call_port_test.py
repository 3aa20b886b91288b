"""Call ports of the real server on loopback, driven over UDP from python
sockets: a new INVITE takes a port whose RTP socket is on an even port of
the configured range (an odd port_begin included) with RTCP on the next one
(seen with `ss -uanp`); its BYE closes both. Fifty calls one after another
each get a fresh pair and leave the process with as many descriptors as
before. All 512 ports can be in use at once, with the open-file limit
raised at start-up from a low soft limit; the next INVITE is refused with
503 and Retry-After, and all sockets close when the calls end. A hard limit
too low for all ports is reported in the log. Every wait is bounded and the
server is stopped by the test."""

import os
import re
import resource
import socket
import subprocess
import sys
import time

from tarvelo_harness import (TIME_SCALE, progress_scale, check, fail, loopback_ports_settings, rtp_port_pair,
                             running_server, start_server, temporary_root, write_table)
from sip_frontdoor_test import wait_for_sip_socket

# Above the kernel's ephemeral range, so that no client socket lands in it;
# odd on purpose: nothing below 61002 may be used.
RANGE_BEGIN, RANGE_END = 61001, 65001


def invite(call_id, local_port, sip_port, media_port, scheme="sip"):
    body = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=audio %d RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\na=ptime:30\r\n" % media_port)
    return ("INVITE " + scheme + ":ring@127.0.0.1:%d SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-%s\r\n"
            "From: <sip:200@127.0.0.1>;tag=f-%s\r\nTo: <sip:ring@127.0.0.1>\r\n"
            "Call-ID: %s\r\nCSeq: 1 INVITE\r\nContact: <sip:200@127.0.0.1:%d>\r\nMax-Forwards: 70\r\n"
            "Content-Type: application/sdp\r\nContent-Length: %d\r\n\r\n%s"
            % (sip_port, local_port, call_id, call_id, call_id, local_port, len(body), body)).encode()


def server_to_tag(text):
    """The To tag the server gives a new call: ten hex digits, lowest
    first, of a 64-bit FNV-1a hash of the Request-URI, a blank and the
    Call-ID, mixed at the end (the hundreds of calls below are ended
    without waiting for each one's answer to learn it)."""
    mask = (1 << 64) - 1
    h = 14695981039346656037
    for byte in text.encode():
        h = ((h ^ byte) * 1099511628211) & mask
    h ^= h >> 33
    h = (h * 0xff51afd7ed558ccd) & mask
    h ^= h >> 33
    h = (h * 0xc4ceb9fe1a85ec53) & mask
    h ^= h >> 33
    return "".join("0123456789abcdef"[(h >> (4 * i)) & 15] for i in range(10))


def bye(call_id, local_port, sip_port):
    """The caller's BYE in the dialog of its INVITE, with the To tag the
    server gave it (a BYE with any other tag belongs to no dialog)."""
    tag = server_to_tag("sip:ring@127.0.0.1:%d %s" % (sip_port, call_id))
    return ("BYE sip:100@127.0.0.1:%d SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-bye-%s\r\n"
            "From: <sip:200@127.0.0.1>;tag=f-%s\r\nTo: <sip:ring@127.0.0.1>;tag=%s\r\n"
            "Call-ID: %s\r\nCSeq: 2 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
            % (sip_port, local_port, call_id, call_id, tag, call_id)).encode()


def media_ports(pid):
    """The UDP ports inside the RTP range that the process has open."""
    out = subprocess.run(["ss", "-uanp"], capture_output=True, timeout=10).stdout.decode(errors="replace")
    ports = []
    for line in out.splitlines():
        if "pid=%d," % pid not in line:
            continue
        fields = line.split()
        if len(fields) < 5:
            continue
        m = re.search(r":(\d+)$", fields[3])
        if m and RANGE_BEGIN - 1 <= int(m.group(1)) <= RANGE_END + 1:
            ports.append(int(m.group(1)))
    return sorted(ports)


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def wait_until(what, condition, limit=10):
    deadline = time.time() + limit * progress_scale()
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    fail("%s within %d s" % (what, limit))


def check_pairs(ports, count):
    """count RTP/RTCP pairs: an even RTP port inside the range, RTCP next."""
    check(len(ports) == 2 * count, "%d media sockets open, expected %d: %r" % (len(ports), 2 * count, ports[:20]))
    for i in range(0, len(ports), 2):
        rtp, rtcp = ports[i], ports[i + 1]
        check(rtp % 2 == 0 and rtcp == rtp + 1, "not an even RTP port with RTCP next: %d, %d" % (rtp, rtcp))
        check(RANGE_BEGIN <= rtp and rtcp <= RANGE_END, "pair %d/%d outside %d..%d" % (rtp, rtcp, RANGE_BEGIN,
                                                                                      RANGE_END))


def one_call_at_a_time(u, pid, sip_port):
    local = u.getsockname()[1]
    before = descriptors(pid)
    seen = set()
    media = [rtp_port_pair() for _ in range(50)]
    for i in range(50):
        call_id = "single-%d@it" % i
        u.sendto(invite(call_id, local, sip_port, media[i]), ("127.0.0.1", sip_port))
        ports = wait_until("call %d has no media sockets" % i, lambda: media_ports(pid))
        check_pairs(ports, 1)
        seen.add(ports[0])
        u.sendto(bye(call_id, local, sip_port), ("127.0.0.1", sip_port))
        wait_until("the sockets of call %d stay open after its BYE" % i, lambda: not media_ports(pid) or None)
    check(len(seen) > 40, "only %d different RTP ports in 50 calls" % len(seen))
    deadline = time.time() + 10 * progress_scale()
    while descriptors(pid) != before and time.time() < deadline:
        time.sleep(0.05)
    now = descriptors(pid)
    check(now == before, "descriptors leak: %d open before the 50 calls, %d 10 s after" % (before, now))


def secure_call_without_key(u, pid, sip_port):
    """A call to a sips URI must use SRTP: an offer without a usable key
    (here also not over TLS) is refused with 488, and its ACK frees the port."""
    local = u.getsockname()[1]
    u.settimeout(5)
    u.sendto(invite("sips-1@it", local, sip_port, rtp_port_pair(), scheme="sips"), ("127.0.0.1", sip_port))
    answer = "SIP/2.0 100"
    try:
        # The caller's policy comes first: "100 Trying" while it is asked.
        # Late answers of the calls before are not this call's.
        while answer.startswith("SIP/2.0 100") or "\r\nCall-ID: sips-1@it\r\n" not in answer:
            answer = u.recv(65536).decode(errors="replace")
    except socket.timeout:
        fail("the sips INVITE without a key got no final answer within 5 s")
    check(answer.startswith("SIP/2.0 488 Not Acceptable Here\r\n"), "sips INVITE answered %r" % answer[:200])
    to = re.search(r"\r\nTo: ([^\r]*)", answer).group(1)
    ack = ("ACK sips:ring@127.0.0.1:%d SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-sips-1@it\r\n"
           "From: <sip:200@127.0.0.1>;tag=f-sips-1@it\r\nTo: %s\r\nCall-ID: sips-1@it\r\nCSeq: 1 ACK\r\n"
           "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n" % (sip_port, local, to))
    u.sendto(ack.encode(), ("127.0.0.1", sip_port))
    wait_until("the refused call keeps its sockets after the ACK", lambda: not media_ports(pid) or None)


def all_ports_at_once(u, pid, sip_port):
    local = u.getsockname()[1]
    media = rtp_port_pair()

    def send_all():
        for i in range(512):
            u.sendto(invite("all-%d@it" % i, local, sip_port, media), ("127.0.0.1", sip_port))
            if i % 64 == 63:
                time.sleep(0.05)  # no flood of the loopback socket buffer

    # A slow (sanitized) server may let the socket buffer overflow: like a
    # phone, the test sends the INVITEs again, which the server takes as
    # retransmissions of the calls it already has.
    send_all()
    deadline = time.time() + 30 * progress_scale()
    resend = time.time() + 5
    while len(media_ports(pid)) < 1024 and time.time() < deadline:
        time.sleep(0.2)
        if time.time() > resend:
            send_all()
            resend = time.time() + 5
    check(len(media_ports(pid)) == 1024, "not all 512 ports took their call within %d s" % (30 * TIME_SCALE))
    check_pairs(media_ports(pid), 512)
    # Anything the server answered so far is not a refusal.
    u.settimeout(0.2)
    try:
        while True:
            data = u.recv(65536).decode(errors="replace")
            check(" 503 " not in data.split("\r\n")[0], "a call within 512 was refused: %r" % data[:200])
    except socket.timeout:
        pass
    u.settimeout(5)
    u.sendto(invite("one-more@it", local, sip_port, media), ("127.0.0.1", sip_port))
    answer = ""
    try:
        while "\r\nCall-ID: one-more@it\r\n" not in answer:
            answer = u.recv(65536).decode(errors="replace")
    except socket.timeout:
        fail("the 513th INVITE got no answer within 5 s")
    check(answer.startswith("SIP/2.0 503 Service Unavailable\r\n"), "513th INVITE answered %r" % answer[:200])
    check("\r\nRetry-After: 5\r\n" in answer, "no Retry-After: %r" % answer[:400])
    def send_byes():
        for i in range(512):
            u.sendto(bye("all-%d@it" % i, local, sip_port), ("127.0.0.1", sip_port))
            if i % 64 == 63:
                time.sleep(0.05)
    # As a phone would, the BYEs are sent again while ports stay open: a
    # slow server's socket buffer may have dropped some of the burst. A BYE
    # for an ended call only gets its 481.
    send_byes()
    deadline = time.time() + 30 * progress_scale()
    resend = time.time() + 5
    while media_ports(pid) and time.time() < deadline:
        time.sleep(0.2)
        if time.time() > resend:
            send_byes()
            resend = time.time() + 5
    check(not media_ports(pid), "media sockets stay open after all BYEs within %d s" % (30 * TIME_SCALE))


def open_file_limit(pid):
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max open files"):
                return int(line.split()[3])
    return -1


def write_caller(root):
    """Extension 200 of domain 127.0.0.1, known by its address: its calls
    pass the caller policy without a challenge."""
    write_table(root, "domains", {1: {"name": "127.0.0.1"}})
    write_table(root, "domain_alias", {1: {"domain": 1, "name": "127.0.0.1"}})
    write_table(root, "users", {1: {"alias": 1, "domain": 1, "type": "extensions", "id": 1}})
    write_table(root, "user_alias", {1: {"user": 1, "domain": 1, "name": "200"}})
    write_table(root, "extensions", {1: {"password": "", "auth_adr": "127.0.0.1"}})


def main(binary):
    # The test build's call set-up stand-in keeps calls to "ring" ringing.
    os.environ["TARVELO_TEST_CALLS"] = "1"
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 4096:
        print("SKIP: the hard open-file limit %d is below what 512 ports need" % hard)
        sys.exit(77)
    settings = {"port_begin": str(RANGE_BEGIN), "port_end": str(RANGE_END), "max_udp_invite": "0",
                "performance_limit": ""}
    allowed = [r"^Could not find a trunk", r"^Call port \d+: SDP without a usable SRTP key refused$",
               r"^process sdp returned failed$"]
    # The server starts with a soft limit too low for all ports.
    resource.setrlimit(resource.RLIMIT_NOFILE, (1024, hard))
    with running_server(binary, settings, log="6", allowed=allowed, prepare=write_caller) as server:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        ports = server.ports
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind(("127.0.0.1", 0))
        try:
            server.wait_for(r"^Set process affinity to")
            wait_for_sip_socket(ports["sip"])
            # A new root's first start writes the rows its upgrade filled in
            # (the administrator's new password among them) while it already
            # serves: the descriptors counted below are those of the server
            # after that, not a row file the writer happens to hold open.
            server.wait_for(r"^Upgraded rows written: ")
            pid = server.process.pid
            check(open_file_limit(pid) >= 4096, "open-file limit not raised: %d" % open_file_limit(pid))
            one_call_at_a_time(u, pid, ports["sip"])
            secure_call_without_key(u, pid, ports["sip"])
            all_ports_at_once(u, pid, ports["sip"])
        finally:
            u.close()
    messages = [m for _, m in server.messages()]
    check(any(m == "No call ports: Not accepting more calls" for m in messages), "the refusal is not logged")

    # A hard limit below what all ports need is said in the log.
    with temporary_root() as root:
        settings, ports = loopback_ports_settings()
        pid = os.fork()
        if pid == 0:
            # The lowered hard limit stays with this child and the server it starts.
            code = 1
            try:
                resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024))
                server = start_server(binary, root, settings, log="6")
                try:
                    server.wait_for(r"^Open file limit is 1024, below the \d+ that all call ports and services need$")
                    code = 0
                finally:
                    server.stop()
            except SystemExit:
                pass
            os._exit(code)
        _, status = os.waitpid(pid, 0)
        check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, "the low hard limit was not reported")
    print("OK")


if __name__ == "__main__":
    main(sys.argv[1])
