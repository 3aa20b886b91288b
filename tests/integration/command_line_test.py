"""The binary's command line: --help and --version, a word that is no
option, an option without its value, and a root directory that cannot be
used."""

import os
import subprocess
import sys

from tarvelo_harness import check, temporary_root

USAGE_FIRST = "usage: tarvelo\r\n--no-daemon: Do not detach from tty\r\n"
OPTIONS = ["--no-daemon", "--dir <dir>", "--http-port <n>", "--https-port <n>", "--ldap-port <n>", "--http-dir <dir>",
           "--version", "--help", "--log", "--flash", "--ipv4 <true|false>", "--ipv6 <true|false>", "--config <f>",
           "--pidfile <f>", "--default <f>"]


def run(binary, args):
    p = subprocess.run([binary] + args, stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def main(binary):
    rc, out, err = run(binary, ["--version"])
    check(rc == 0, "--version exits 0, got %d" % rc)
    check(err == "Version: 4.5.1.1107 Amber Quillon\n", "--version text: %r" % err)
    check(out == "", "nothing on standard output")

    # Asked for, the usage is the program's own, on standard output, and
    # nothing is started.
    for args in (["--help"], ["--no-daemon", "--help", "--bogus"]):
        rc, out, err = run(binary, args)
        check(rc == 0, "%s exits 0, got %d" % (args, rc))
        check(err == "", "%s writes nothing to standard error: %r" % (args, err))
        check(out.startswith(USAGE_FIRST), "%s gives the usage of tarvelo: %r" % (args, out))
        lines = out.split("\r\n")
        check(lines[-1] == "", "every line of the usage ends with CR LF: %r" % out)
        for option in OPTIONS:
            check(any(line.startswith(option + ": ") for line in lines), "the usage names %s: %r" % (option, out))
        check(len(lines) == len(OPTIONS) + 2, "one line per option: %r" % out)

    for args, word in [(["--bogus"], "--bogus"), (["--no-daemon", "--http-port"], "--http-port"), (["-h"], "-h")]:
        rc, out, err = run(binary, args)
        check(rc == 1, "%s exits 1, got %d" % (args, rc))
        check(err.startswith("Error parsing %s\n%s" % (word, USAGE_FIRST)), "error and usage for %s: %r" % (args, err))
        check(err.endswith("--default <f>: read default config from file f\r\n") and err.count("\r\n") == len(OPTIONS) + 1,
              "the whole usage text for %s: %r" % (args, err))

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
