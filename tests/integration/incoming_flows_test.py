"""New calls from where the system can reach the caller only by the way
the call came. A trunk set up with nothing but registrar, account and
password registers with a sipp carrier (challenged once, then refreshed)
and takes the call the carrier sends to the registered Contact: the call
rings extension 703 (a sipp phone), which answers, and the carrier hangs
up. A caller whose Via and Contact name an address nobody listens on
(127.0.0.77:9) gets the system's BYE, when the far end of its bridged call
hangs up, at the address its requests came from: over UDP, where the port
takes that address as its outbound proxy, and over TCP, on the caller's
own connection. Every wait is bounded."""

import os
import shutil
import subprocess
import sys
import tempfile

from call_dialog_test import Run, finish, received
from extension_outcomes_test import Phone
from register_test import stop_sipp, wait_for_sip, write_demo_accounts
from tarvelo_harness import check, exact_line, fail, free_port, loopback_ports_settings, running_server, \
    sipp_media_port, sipp_port_options, temporary_root, wait_until_bound, write_table

HERE = os.path.dirname(os.path.abspath(__file__))
CARRIER = "127.0.0.7"
ACCOUNT = "4711"
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$"]


def start_carrier(work, port):
    """The carrier's sipp, waiting for the trunk's REGISTER on its own port."""
    command = ["sipp", "-sf", os.path.join(HERE, "sipp", "registrar_calls_trunk.xml"), "-m", "1", "-t", "u1",
               "-i", CARRIER, "-p", str(port), "-timeout", "40s", "-timeout_error", "-nostdin", "-trace_err",
               "-trace_msg"]
    media = ["-mp", str(sipp_media_port())]
    command += media + sipp_port_options(media)
    return subprocess.Popen(command, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)


def registrar_only_trunk(binary, base):
    work = tempfile.mkdtemp(prefix="carrier_", dir=base)
    carrier_port = free_port()
    carrier = start_carrier(work, carrier_port)
    wait_until_bound(carrier_port)
    phone = None
    try:
        with temporary_root() as root:
            write_demo_accounts(root)
            settings, ports = loopback_ports_settings()
            # No outbound proxy and no address: the trunk sends no discover
            # request and knows the carrier only by its registration.
            write_table(root, "trunks", {1: {"name": "carrier", "domain": "1", "type": "register",
                                             "reg_account": ACCOUNT, "reg_pass": "s3cret",
                                             "reg_registrar": "%s:%d" % (CARRIER, carrier_port),
                                             "expires": "10", "dial_extension": "703"}})
            with running_server(binary, root=root, ports=(settings, ports), allowed=ALLOWED) as server:
                try:
                    wait_for_sip(server)
                    phone = Phone(base, ports["sip"], "703", "reg703")
                    phone.start("device_answers")
                    try:
                        out, _ = carrier.communicate(timeout=45)
                    except subprocess.TimeoutExpired:
                        fail("the carrier's sipp did not end")
                    check(carrier.returncode == 0, "carrier sipp exit status %d\n%s\n%s" % (
                        carrier.returncode, out.decode(errors="replace")[-2000:], error_logs(work)))
                    phone.finish("the trunk's call at 703")
                    check(phone.received("INVITE"), "the trunk's call did not ring 703")
                    check(server.logged(exact_line("Identify trunk (line match) 1")),
                          "the carrier's INVITE was not the trunk's")
                    sent = server.logged(r"^Domain trunk carrier@demo\.test sends call to 703 ")
                    # The refusal would have been logged before the call was sent on.
                    messages = [m for _, m in server.messages()]
                    check(not [m for m in messages if "not known by" in m],
                          "the carrier's INVITE was refused as the trunk's")
                    check(sent, "the trunk's call was not sent to 703")
                finally:
                    if phone:
                        phone.stop()
    finally:
        stop_sipp(carrier)


def error_logs(work):
    logs = ""
    for name in sorted(os.listdir(work)):
        if name.endswith("_errors.log"):
            with open(os.path.join(work, name), errors="replace") as f:
                logs += "--- %s\n%s\n" % (name, f.read())
    return logs


def nat_call(base, sip_port, transport):
    """A call of the caller behind NAT to a far end that hangs up: the
    caller's run and its local port."""
    far = Run(base, sip_port, "dialog_callee_hangs_up")
    far_port = free_port()
    far_process = far.sipp.start("dialog_callee_hangs_up", far_port)
    near = Run(base, sip_port, "nat_caller")
    near.sipp.extra += ["-t", transport]
    local_port = free_port()
    process = None
    try:
        wait_until_bound(far_port)
        process = near.sipp.start("nat_caller", local_port, service="call-%d" % far_port)
        finish(process, "nat_caller", near, "caller behind NAT over %s" % transport)
        finish(far_process, "dialog_callee_hangs_up", far, "far end of the call over %s" % transport)
    finally:
        if process:
            stop_sipp(process)
        stop_sipp(far_process)
    return near, local_port


def callers_behind_nat(binary, base):
    with temporary_root() as root:
        settings, ports = loopback_ports_settings()
        sip_port = ports["sip"]
        with running_server(binary, root=root, ports=(settings, ports),
                            environment=dict(os.environ, TARVELO_TEST_CALLS="1"), allowed=ALLOWED) as server:
            wait_for_sip(server)
            near, local_port = nat_call(base, sip_port, "u1")
            byes = received(near, "nat_caller", "BYE ")
            check(len(byes) == 1, "the caller over UDP got %d BYE" % len(byes))
            line = "Using outbound proxy sip:127.0.0.1:%d;transport=udp because UDP packet source did not match " \
                "the via header" % local_port
            check(server.logged(exact_line(line)), "the UDP caller's port took no outbound proxy")
            near, _ = nat_call(base, sip_port, "t1")
            byes = received(near, "nat_caller", "BYE ")
            check(len(byes) == 1, "the caller over TCP got %d BYE" % len(byes))
            check(byes[0].startswith("BYE sip:roamer@127.0.0.77:9;transport=TCP SIP/2.0\n"),
                  "the BYE names the caller's Contact: %r" % byes[0].split("\n", 1)[0])


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    base = tempfile.mkdtemp(prefix="tarvelo_flows_")
    try:
        registrar_only_trunk(binary, base)
        callers_behind_nat(binary, base)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print("incoming_flows: ok")


if __name__ == "__main__":
    main(sys.argv[1])
