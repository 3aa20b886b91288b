"""A digest answer is bound to the Request-URI, on the real server:
extension 701 is challenged for a call to 703; an answer made for a call to
702 (one caught on the way and not used yet), for the server's address
alone, for 703 at another host, under another scheme or with another
user parameter is challenged anew, while the answer made for the call's
own Request-URI gets through, also when it leaves out the port. Every
wait is bounded."""

import sys
import time

from register_test import wait_for_sip, write_demo_accounts
from sip_ua import Caller, invite_authorization, status
from tarvelo_harness import check, fail, loopback_ports_settings, progress_scale, running_server, temporary_root

ALLOWED = [r"^Could not find a trunk \(\d+ trunks\)$"]


def final(caller, seconds=10):
    """The final answer to the caller's last INVITE (acknowledged), or None."""
    deadline = time.time() + seconds * progress_scale()
    while time.time() < deadline:
        text = caller._read(deadline - time.time())
        if text is None:
            return None
        if text.startswith("SIP/2.0") and status(text) >= 200 and text.find("%d INVITE" % caller.cseq) > 0:
            if status(text) >= 300:
                caller._ack(text)
            return text
    return None


def challenged_call(sip_port, target, digest_uri):
    """A call to target whose challenge is answered with a digest made over
    digest_uri (the call's Request-URI when it is None): the final code."""
    caller = Caller(sip_port, user="701", password="secret701")
    try:
        caller._invite(target, "")
        challenge = final(caller)
        check(challenge is not None and status(challenge) in (401, 407),
              "a call without credentials: %r" % caller.codes())
        uri = digest_uri or caller.request_uri
        caller._invite(target, "", invite_authorization(challenge, "701", "secret701", uri))
        answer = final(caller)
        check(answer is not None, "no final answer to the answered challenge: %r" % caller.codes())
        return status(answer)
    finally:
        caller.close()


def main(binary):
    with temporary_root() as root:
        write_demo_accounts(root)
        settings, ports = loopback_ports_settings()
        # The cases' calls come faster than ten new calls a second.
        settings["max_udp_invite"] = "0"
        with running_server(binary, root=root, ports=(settings, ports), log="5", allowed=ALLOWED) as server:
            wait_for_sip(server)
            sip = ports["sip"]
            cases = [
                ("made for a call to 702", "sip:702@127.0.0.1:%d" % sip, True),
                ("made for the call's own Request-URI", None, False),
                ("made over the server's address alone", "sip:127.0.0.1:%d" % sip, True),
                ("made for the party at another host", "sip:703@other.example", True),
                ("made for the party under another scheme", "sips:703@127.0.0.1:%d" % sip, True),
                ("made for the party with user=phone", "sip:703@127.0.0.1:%d;user=phone" % sip, True),
                # The forms phones send of the same URI.
                ("made for the Request-URI without its port", "sip:703@127.0.0.1", False),
            ]
            for what, uri, refused in cases:
                code = challenged_call(sip, "703", uri)
                check((code in (401, 407)) == refused,
                      "a call to 703 answered with a digest %s: %d" % (what, code))
                print("a call to 703 with a digest %s: %d" % (what, code))
    print("digest target: ok")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        fail("usage: digest_target_test.py BINARY")
    main(sys.argv[1])
