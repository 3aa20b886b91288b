"""The binary's command line: --version, a word that is no option, an
option without its value, and a root directory that cannot be used."""

import os
import subprocess
import sys

from tarvelo_harness import check, temporary_root

USAGE_FIRST = "usage: tarvctl\r\n--no-daemon: Do not detach from tty\r\n"


def run(binary, args):
    p = subprocess.run([binary] + args, stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def main(binary):
    rc, out, err = run(binary, ["--version"])
    check(rc == 0, "--version exits 0, got %d" % rc)
    check(err == "Version: 4.5.1.1107 Amber Quillon\n", "--version text: %r" % err)
    check(out == "", "nothing on standard output")

    for args, word in [(["--bogus"], "--bogus"), (["--no-daemon", "--http-port"], "--http-port"), (["-h"], "-h")]:
        rc, out, err = run(binary, args)
        check(rc == 1, "%s exits 1, got %d" % (args, rc))
        check(err.startswith("Error parsing %s\n%s" % (word, USAGE_FIRST)), "error and usage for %s: %r" % (args, err))
        check(len(err) == len("Error parsing %s\n" % word) + 491, "the whole usage text for %s" % args)

    with temporary_root() as root:
        absent = os.path.join(root, "absent")
        a_file = os.path.join(root, "file")
        open(a_file, "w").close()
        for target in (absent, a_file):
            rc, out, err = run(binary, ["--no-daemon", "--dir", target])
            check(rc == 1, "--dir %s exits 1, got %d" % (target, rc))
            check(("Could not change directory to " + target) in err, "message for --dir %s: %r" % (target, err))
            check("Starting up" not in err, "nothing is started for --dir %s" % target)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
