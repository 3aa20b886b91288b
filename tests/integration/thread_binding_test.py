"""The SIP and the control thread of the real binary share one processor:
both are bound to the same single processor, away from the media thread's
when the machine has another, the media thread keeps the processors of
affinity_mask, and the server answers on SIP while they are bound."""

import os
import re
import socket
import sys

from tarvelo_harness import check, running_server, wait_condition


def allowed_list(pid, tid):
    with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
        return re.search(r"^Cpus_allowed_list:\s*(\S+)", f.read(), re.M).group(1)


def threads_by_name(pid):
    threads = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                threads.setdefault(f.read().strip(), []).append(tid)
        except OSError:
            continue
    return threads


def options_answered(port):
    """The status line of the answer to an OPTIONS, None when none comes
    within half a second (the SIP socket opens a little after the threads
    start)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("127.0.0.1", 0))
        local = s.getsockname()[1]
        s.settimeout(0.5)
        s.sendto(("OPTIONS sip:127.0.0.1:%d SIP/2.0\r\n"
                  "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-binding-1;rport\r\n"
                  "From: <sip:probe@127.0.0.1>;tag=b1\r\nTo: <sip:127.0.0.1:%d>\r\n"
                  "Call-ID: binding-1@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
                  "Content-Length: 0\r\n\r\n" % (port, local, port)).encode(), ("127.0.0.1", port))
        answer = s.recv(65536).decode(errors="replace")
        return answer.split("\r\n", 1)[0]
    except OSError:
        return None
    finally:
        s.close()


def main(binary):
    processors = sorted(os.sched_getaffinity(0))
    media = processors[0]
    settings = {"out_of_dialog_options": "true"}
    if media < 32:
        settings["affinity_mask"] = str(1 << media)
    with running_server(binary, settings) as server:
        line = server.wait_for(r"^SIP and control threads bound to processor (\d+)$", 60)
        shared = int(re.search(r"(\d+)$", line).group(1))
        pid = server.process.pid
        threads = wait_condition("the SIP and control threads",
                                 lambda: (lambda t: t if "sip" in t and "control" in t and "rtp" in t else None)(
                                     threads_by_name(pid)))
        for name in ("sip", "control"):
            got = allowed_list(pid, threads[name][0])
            check(got == str(shared), "the %s thread is bound to processor %d, not %s" % (name, shared, got))
        check(shared in processors, "processor %d is one this process may use %s" % (shared, processors))
        if len(processors) > 1 and media < 32:
            check(shared != media, "the shared processor %d is not the media thread's" % shared)
            got = wait_condition("the media thread's binding",
                                 lambda: (lambda g: g if g == str(media) else None)(allowed_list(pid, threads["rtp"][0])))
            check(got == str(media), "the media thread keeps affinity_mask's processor %d: %s" % (media, got))
        others = [n for n in threads if n not in ("sip", "control", "rtp", "audio-file")]
        for name in others:
            for tid in threads[name]:
                got = allowed_list(pid, tid)
                check(got != str(shared) or len(processors) == 1, "the %s thread is not bound: %s" % (name, got))
        status = wait_condition("an answer to an OPTIONS", lambda: options_answered(server.ports["sip"]), 30)
        check(status.startswith("SIP/2.0 200"), "an OPTIONS is answered while they are bound: %s" % status)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1])
