"""An answered call whose caller never acknowledges the 200, through the
real attendant on loopback: extension 701 (a sipp caller that answers the
digest challenge and then sends no ACK) calls 702 (a registered sipp phone
that answers). The 200 is retransmitted until its transaction time is up,
32 s with max_ring_duration 0 (the shortest the protocol allows); then the
system logs "Did not receive ACK, disconnecting call <Call-ID>", hangs the
caller's port up with the timeout reason (a BYE to the caller), ends the
callee's leg with a BYE too, and the caller's call record says the system
ended the call. Every wait is bounded."""

import re
import shutil
import sys
import tempfile
import time

from cdr_calls_test import table_rows
from extension_outcomes_test import Phone
from register_test import Sipp, stop_sipp, wait_for_sip, write_demo_accounts
from tarvelo_harness import (check, fail, free_port, loopback_ports_settings, progress_scale, running_server,
                             sipp_media_port, temporary_root, write_table)

DOMAIN = "demo.test"
ACCOUNTS = [(1, "701", "secret701"), (1, "702", "secret702")]
CALL_ID = "unacknowledged-1@127.0.0.1"
# The transaction time of a 2xx with max_ring_duration 0.
ACK_WAIT = 32
ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$"]


def wait_for(condition, seconds, what):
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    fail(what)


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    base = tempfile.mkdtemp(prefix="tarvelo_unacknowledged_")
    callee = None
    caller = None
    with temporary_root() as root:
        write_demo_accounts(root, domains={1: DOMAIN}, accounts=ACCOUNTS)
        write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
        settings, ports = loopback_ports_settings()
        settings["max_ring_duration"] = "0"
        sip_port = ports["sip"]
        with running_server(binary, root=root, ports=(settings, ports), log="8", allowed=ALLOWED) as server:
            try:
                wait_for_sip(server)
                callee = Phone(base, sip_port, "702", "reg702")
                callee.start("device_answers_waits")
                work = tempfile.mkdtemp(prefix="caller_", dir=base)
                sipp = Sipp(sip_port, work, extra=["-trace_msg", "-s", "702", "-mp", str(sipp_media_port())], timeout="60s", limit=90)
                started = time.time()
                caller = sipp.start("unacknowledging_caller", free_port(), cid=CALL_ID, user="701",
                                    **{"pass": "secret701"})
                out, _ = caller.communicate(timeout=(ACK_WAIT + 30) * progress_scale())
                ended = time.time() - started
                if caller.returncode != 0:
                    fail("the caller: exit status %d\n%s%s" % (caller.returncode, out.decode(errors="replace")[-2000:],
                                                              sipp.error_logs("unacknowledging_caller")))
                # The BYE came when the 200's time was up, not before.
                check(ended >= ACK_WAIT - 1, "the caller got its BYE after %.1f s, before the ACK was due" % ended)
                server.wait_for(r"^Did not receive ACK, disconnecting call %s$" % re.escape(CALL_ID), 10)
                callee.finish("the callee")

                # Both extensions' records; the caller's names the system as
                # the one that ended the call.
                rows = wait_for(lambda: len(table_rows(root, "cdre")) >= 2 and table_rows(root, "cdre"), 10,
                                "no extension records after the call: %r" % table_rows(root, "cdre"))
                by_extension = {r.get("u"): r for r in rows.values()}
                check(set(by_extension) == {"1", "2"}, "records of accounts %r" % sorted(by_extension))
                placed = by_extension["1"]
                check(placed.get("c"), "the caller's record without a connect time: %r" % placed)
                check("SDR=OR" in placed.get("vq", ""), "the caller's record does not say who ended it: %r" % placed)
            finally:
                for process in (caller, callee.process if callee else None):
                    if process:
                        stop_sipp(process)
    shutil.rmtree(base, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
