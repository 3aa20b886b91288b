"""The free ports of the harness are kept from every other process of the
machine, whatever its TMPDIR: a benchmark run with TMPDIR=/dev/shm beside
the tests must not be handed a port a test holds, nor a test one the
benchmark holds."""

import os
import subprocess
import sys
import tempfile

from tarvelo_harness import check, free_port

HERE = os.path.dirname(os.path.abspath(__file__))

# Run in a process of its own: whether it can reserve the port, and the free
# port it is given.
CHILD = """
import sys
sys.path.insert(0, %r)
import tarvelo_harness
held = int(sys.argv[1])
print(tarvelo_harness._reserve(held), tarvelo_harness.free_port() != held)
"""


def other_process(port, tmpdir):
    env = dict(os.environ, TMPDIR=tmpdir) if tmpdir else dict(os.environ)
    if not tmpdir:
        env.pop("TMPDIR", None)
    done = subprocess.run([sys.executable, "-c", CHILD % HERE, str(port)], env=env, capture_output=True, text=True,
                          timeout=60)
    check(done.returncode == 0, "the other process failed: %s" % done.stderr)
    return done.stdout.split()


def main():
    port = free_port()
    with tempfile.TemporaryDirectory(prefix="tarvelo_tmpdir_") as elsewhere:
        for tmpdir in (None, "/dev/shm" if os.path.isdir("/dev/shm") else elsewhere, elsewhere):
            reserved, other_port = other_process(port, tmpdir)
            check(reserved == "False", "a process with TMPDIR=%s reserved port %d that this one holds" % (tmpdir, port))
            check(other_port == "True", "a process with TMPDIR=%s was given port %d that this one holds" % (tmpdir, port))
    print("PASS")


if __name__ == "__main__":
    main()
