"""A smart blind transfer whose target is busy, through the real server's
call control and attendant on loopback (no test call driver).

Extension 721 (a python phone) calls 722, a sipp phone that answers and
transfers the caller by REFER to 723, another sipp phone that answers 486.
With the domain's smart_blind the transferring phone stays in the system,
hears how the transfer goes in "refer" NOTIFYs with message/sipfrag bodies
and, once the target refused, gets the caller back: the refusal reaches it
as "SIP/2.0 486 Busy Here", the caller's call is not ended (no BYE while
the transferring phone holds the call for three seconds), and the caller's
call ends only when the transferring phone hangs up. The records of the
call are appended to a record file, whose from and to cells show the
parties as people read them. Every wait is bounded and every process
started here is stopped."""

import csv
import glob
import os
import shutil
import sys
import tempfile
import time

from call_control_test import DialogPhone
from extension_outcomes_test import DOMAIN, Phone as SippPhone
from register_test import wait_for_sip, write_demo_accounts
from tarvelo_harness import check, fail, loopback_ports_settings, running_server, temporary_root, write_table
from trunk_calls_test import set_columns, wait_until

NAMES = ["721", "722", "723"]
ACCOUNTS = [(1, name, "secret" + name) for name in NAMES]
ALLOWED = [r"^Busy: Not accepting this call$", r"^Could not find a trunk \(\d+ trunks\)$"]
WITHOUT_CALL_DRIVER = {k: v for k, v in os.environ.items() if k != "TARVELO_TEST_CALLS"}


def byes(phone):
    return phone.requests("BYE")


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed")
    base = tempfile.mkdtemp(prefix="tarvelo_smart_transfer_")
    with temporary_root() as root:
        write_demo_accounts(root, domains={1: DOMAIN}, accounts=ACCOUNTS)
        # The python caller's Request-URI names the server's address.
        write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
        set_columns(root, "domains", 1, smart_blind="true", camp_enabled="false")
        for number in range(1, len(NAMES) + 1):
            set_columns(root, "extensions", number, mb_enable="false")
        settings, ports = loopback_ports_settings()
        settings["soap_cdr_adr"] = "file:cdr/$m/calls.csv"
        sip_port = ports["sip"]
        with running_server(binary, root=root, ports=(settings, ports), log="8", environment=WITHOUT_CALL_DRIVER, allowed=ALLOWED) as server:
            transferor = target = caller = None
            try:
                wait_for_sip(server)
                transferor = SippPhone(base, sip_port, "722", "reg722")
                target = SippPhone(base, sip_port, "723", "reg723")
                target.start("device_busy", phrase="Busy Here")
                transferor.start("transferor_refused_target", target="723", domain=DOMAIN)
                caller = DialogPhone(sip_port, user="721", password="secret721", domain=DOMAIN)
                caller.connect("722")

                # The target refuses; the caller stays in the call with the
                # transferring phone, which holds it for three seconds.
                target.finish("the busy target")
                check(len(target.received("INVITE")) == 1, "the target was not rung once")
                time.sleep(1.5)
                check(not byes(caller), "the caller's call ended when the transfer failed: %r" %
                      [m.split("\r\n", 1)[0] for m in caller.messages])
                transferor.finish("the transferring phone")
                notifies = transferor.received("NOTIFY")
                bodies = [m.replace("\n", "\r\n").split("\r\n\r\n", 1)[-1] for m in notifies]
                check(bodies and bodies[-1].startswith("SIP/2.0 486 Busy Here"), "the transfer's NOTIFYs: %r" % bodies)

                # The transferring phone hangs up: the caller's call ends with it.
                wait_until(lambda: byes(caller), 10, "the caller's BYE after the transferring phone hung up")
                check(len(byes(caller)) == 1, "the caller got %d BYEs" % len(byes(caller)))

                # The record file: the parties as display text.
                def records():
                    rows = []
                    for path in glob.glob(os.path.join(root, "cdr", DOMAIN, "calls.csv")):
                        with open(path, newline="") as f:
                            rows += list(csv.DictReader(f))
                    return rows
                wait_until(lambda: records(), 10, "the record file")
                parties = {(r["from"], r["to"]) for r in records()}
                check(("Ext 721 (721)", "Ext 722 (722)") in parties, "the record file's parties: %r" % parties)
                for r in records():
                    check("<" not in r["from"] + r["to"], "a party as stored in the record file: %r" % r)
            finally:
                if caller:
                    caller.close()
                for phone in (transferor, target):
                    if phone:
                        phone.stop()
                shutil.rmtree(base, ignore_errors=True)
    print("smart_transfer: ok")


if __name__ == "__main__":
    main(sys.argv[1])
