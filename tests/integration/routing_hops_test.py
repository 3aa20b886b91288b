"""How many times one call may be routed, through the real server with the
default max_loop (10): extensions 60 to 70 forward every call (cfa) to the
next number, 71 is not registered and has neither forward nor mailbox. A
python caller as extension 40 dials into the chain. The dialled number is
the call's first routing; each forward counts twice, once by the
attendant's loop guard before it forwards and once as the routing of the
forward's number. While the call is counted at most 11 times it reaches 71
and gets 480; the 12th count ends it with 482 "Loop Detected" and the log
line that names the limit. Every wait is bounded."""

import sys

from extension_outcomes_test import refused
from register_test import wait_for_sip, write_demo_accounts
from tarvelo_harness import check, running_server, temporary_root, write_table
from trunk_calls_test import set_columns

DOMAIN = "demo.test"
CHAIN = [str(n) for n in range(60, 72)]
NAMES = ["40"] + CHAIN


def main(binary):
    with temporary_root() as root:
        write_demo_accounts(root, domains={1: DOMAIN}, accounts=[(1, name, "secret" + name) for name in NAMES])
        # The caller's Request-URI names the server's address.
        write_table(root, "domain_alias", {1: {"domain": 1, "name": DOMAIN}, 2: {"domain": 1, "name": "localhost"}})
        for number, name in enumerate(NAMES, start=1):
            columns = {"mb_enable": "false"}
            if name in CHAIN[:-1]:
                columns["cfa"] = str(int(name) + 1)
            set_columns(root, "extensions", number, **columns)
        allowed = [r"^Could not find a trunk \(\d+ trunks\)$", r"^Too many redirection loops"]
        with running_server(binary, root=root, log="8", allowed=allowed) as server:
            ports = server.ports
            wait_for_sip(server)
            # (dialled, the routings counted until 71 or the refusal, the
            # final answer).
            for dialled, counted, code, reason in (("71", 1, 480, "Temporarily Unavailable"),
                                                   ("70", 3, 480, "Temporarily Unavailable"),
                                                   ("66", 11, 480, "Temporarily Unavailable"),
                                                   ("65", 12, 482, "Loop Detected")):
                refused(ports["sip"], dialled, code, reason, "%s, routed %d times" % (dialled, counted))
            # The log line may be written after the answer has gone out.
            server.wait_for(r"^Too many redirection loops", 10)
            said = [m for _, m in server.messages() if m.startswith("Too many redirection loops")]
            check(said == ["Too many redirection loops, configured 10, current 11"], "log: %r" % said)
    print("routing hops: ok")


if __name__ == "__main__":
    main(sys.argv[1])
