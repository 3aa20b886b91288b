"""Requests through registrations against the real server on loopback. Two
sipp devices register 701 and 702 and 701 sends a text MESSAGE to 702, which
the server relays to 702's registration; a configuration MESSAGE from 701
gets 403; 703 registers through a
proxy named by a Path header and asks for its user information by a SOAP
MESSAGE, whose answer reaches the proxy with the Path entry as Route and
703's Contact as Request-URI; then 703 subscribes to its message summary
through the proxy, and the first NOTIFY comes the same way and, handed on
by the proxy, is answered by the device. The accounts are prepared as in
register_test.py. Every run of a tool and every wait is bounded."""

import shutil
import socket
import subprocess
import sys
import tempfile
import time

from tarvelo_harness import check, fail, free_port, loopback_ports_settings, running_server, temporary_root, \
    wait_until_bound
from register_test import Sipp, stop_sipp, wait_for_sip, wait_rows, write_demo_accounts


def wait_process(process, what, logs=""):
    try:
        out, _ = process.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate(timeout=10)
        fail("%s did not end within 30 s" % what)
    if process.returncode != 0:
        fail("%s: exit status %d\n%s%s" % (what, process.returncode, out.decode(errors="replace")[-1500:], logs))


def instant_message_case(sipp, root):
    sender, receiver = free_port(), free_port()
    keys = dict(domain="demo.test", from_domain="demo.test", expires=120)
    sipp.run("register_ok", sender, user="701", cid="im-reg-701", **{"pass": "secret701"}, **keys)
    sipp.run("register_ok", receiver, user="702", cid="im-reg-702", **{"pass": "secret702"}, **keys)
    wait_rows(root, "<callid>im-reg-70", 2, 10, "both devices registered")
    # Waits for the one request on the port, in the background.
    uas = sipp.start("im_receive", receiver)
    try:
        wait_until_bound(receiver)
        # Sent from the port 701 registered from, so it speaks for 701.
        sipp.run("im_send", sender, user="701", to_user="702", domain="demo.test", cid="im-text-1")
        wait_process(uas, "the receiving sipp")
    finally:
        stop_sipp(uas)
    # 701's registration is no licence to make the system pull a
    # configuration.
    sipp.run("im_config", sender, user="701", domain="demo.test", cid="im-config-1")


def proxied_request(proxy, method, seconds, handle, waiting=lambda: True):
    """The first request of the method that reaches the proxy within the
    time (while waiting() holds), handed to handle(data, source); its text,
    or None."""
    deadline = time.time() + seconds
    while time.time() < deadline and waiting():
        try:
            data, source = proxy.recvfrom(65536)
        except socket.timeout:
            continue
        text = data.decode(errors="replace")
        if text.startswith(method + " "):
            handle(data, source)
            return text
    return None


def check_routed(text, method, device, proxy_port, what):
    """A request the proxy received: addressed to 703's Contact, with the
    proxy's own entry as the Route."""
    check(text is not None, "the proxy received the %s" % what)
    request_line = text.split("\r\n", 1)[0]
    check(request_line.startswith("%s sip:703@127.0.0.1:%d" % (method, device)),
          "the Request-URI is the device's Contact: %r" % request_line)
    routes = [h for h in text.split("\r\n") if h.lower().startswith("route:")]
    check(routes and ("127.0.0.1:%d;lr" % proxy_port) in routes[0], "the proxy's entry is the Route: %r" % routes)


def path_case(sipp, root):
    proxy = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    proxy.bind(("127.0.0.1", 0))
    proxy.settimeout(0.2)
    proxy_port = proxy.getsockname()[1]
    device = free_port()

    def answer(data, source):
        # Answered, so that the server's transaction ends quietly.
        head = data.decode(errors="replace").split("\r\n\r\n", 1)[0].split("\r\n")
        wanted = ("via:", "from:", "to:", "call-id:", "cseq:")
        lines = ["SIP/2.0 200 Ok"] + [h for h in head[1:] if h.lower().startswith(wanted)]
        proxy.sendto(("\r\n".join(lines) + "\r\nContent-Length: 0\r\n\r\n").encode(), source)

    try:
        sipp.run("im_register_path", device, user="703", domain="demo.test", cid="im-reg-path", expires=120,
                 path_port=proxy_port, **{"pass": "secret703"})
        wait_rows(root, "<callid>im-reg-path</callid>", 1, 10, "the registration through the proxy")
        sipp.run("im_soap", device, user="703", domain="demo.test", cid="im-soap-1")
        text = proxied_request(proxy, "MESSAGE", 10, answer)
        check_routed(text, "MESSAGE", device, proxy_port, "answer MESSAGE routed by the Path entry")
        check("<m:User>703</m:User>" in text, "the answer holds the user information")
        mwi_case(sipp, proxy, proxy_port, device)
    finally:
        proxy.close()


def mwi_case(sipp, proxy, proxy_port, device):
    """703 subscribes to its message summary through the same proxy; the
    first NOTIFY reaches the proxy routed by the recorded entry and, handed
    on by the proxy, the device, which answers it."""
    subscriber = sipp.start("mwi_subscribe", device, user="703", domain="demo.test", cid="im-mwi-sub", expires=120,
                            path_port=proxy_port, **{"pass": "secret703"})
    try:
        text = proxied_request(proxy, "NOTIFY", 20, lambda data, _: proxy.sendto(data, ("127.0.0.1", device)),
                               lambda: subscriber.poll() is None)
        wait_process(subscriber, "the subscribing sipp", sipp.error_logs("mwi_subscribe"))
    finally:
        stop_sipp(subscriber)
    check_routed(text, "NOTIFY", device, proxy_port, "message-waiting NOTIFY")
    check("Message-Account: sip:" in text and "703@demo.test" in text, "the body names 703's mailbox: %r" % text)


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_sipp_") as work:
        write_demo_accounts(root)
        settings, ports = loopback_ports_settings()
        settings.update(save_registration="true")
        # The front door's trunk look-up of every MESSAGE names the miss;
        # these devices are no trunks.
        with running_server(binary, root=root, ports=(settings, ports),
                            allowed=[r"^Could not find a trunk \(0 trunks\)$",
                                     r"^Configuration MESSAGE from 127\.0\.0\.1:\d+ refused: "]) as server:
            wait_for_sip(server)
            sipp = Sipp(ports["sip"], work)
            instant_message_case(sipp, root)
            path_case(sipp, root)
            server.wait_for(r"^Sending IM from 701@demo\.test to 702@demo\.test \(1 destinations\)$", timeout=5)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
