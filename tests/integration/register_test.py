"""Device registration against the real server on loopback. sipp drives the
REGISTER cases of sipp/register_*.xml over UDP: the challenge and the grant,
a wrong password, an unknown account, an extension registering for another
domain, too many registrations, unbinding with Contact "*" and with an
expires=0 Contact, a refresh answered without the control side, and the
expiry of a registration that is not refreshed. baresip registers an
extension with a short expiry, refreshes it and unregisters on exit. A
registration saved to disk survives a restart of the server. The demo
accounts are written into the temporary root as table rows before the
start. Every run of a tool and every wait is bounded."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from tarvelo_harness import (check, fail, free_port, free_port_pair, loopback_ports_settings, running_server,
                             sipp_port_options, temporary_root, wait_until_listening,
                             write_table)

HERE = os.path.dirname(os.path.abspath(__file__))

# domain id -> name; (domain id, extension name, password) per account.
DOMAINS = {1: "demo.test", 2: "other.test"}
ACCOUNTS = [(1, "701", "secret701"), (1, "702", "secret702"), (1, "703", "secret703"), (2, "701", "other701")]


def write_demo_accounts(root, domains=DOMAINS, accounts=ACCOUNTS, first_name="Ext"):
    """The domains ({id: name}) and the extension accounts ((domain id,
    name, password), numbered from 1) as table rows of the root."""
    write_table(root, "domains", {d: {"name": name} for d, name in domains.items()})
    write_table(root, "domain_alias", {d: {"domain": d, "name": name} for d, name in domains.items()})
    users, aliases, extensions = {}, {}, {}
    for number, (domain, name, password) in enumerate(accounts, start=1):
        users[number] = {"alias": number, "domain": domain, "type": "extensions", "id": number}
        aliases[number] = {"user": number, "domain": domain, "name": name}
        extensions[number] = {"password": password, "first_name": first_name, "display_name": name}
    write_table(root, "users", users)
    write_table(root, "user_alias", aliases)
    write_table(root, "extensions", extensions)


def registration_rows(root):
    """Row files of the registrations table: {file name: text}."""
    directory = os.path.join(root, "registrations")
    out = {}
    if os.path.isdir(directory):
        for name in sorted(os.listdir(directory)):
            if name.endswith(".xml"):
                with open(os.path.join(directory, name), errors="replace") as f:
                    out[name] = f.read()
    return out


def rows_with(root, text):
    return [name for name, content in registration_rows(root).items() if text in content]


def wait_rows(root, text, count, limit, what):
    """Waits until exactly count registration rows hold the text."""
    deadline = time.time() + limit
    while time.time() < deadline:
        if len(rows_with(root, text)) == count:
            return
        time.sleep(0.2)
    fail("%s: %d registration rows with %r after %d s, expected %d; rows: %r" %
         (what, len(rows_with(root, text)), text, limit, count, registration_rows(root)))


def with_auth_uri(command):
    """The sipp command line with -auth_uri naming the Request-URI of the
    scenario's first request that answers a challenge: by itself sipp makes
    its digests over the server's address alone, and the server takes only
    a digest made over the Request-URI. Left as it is when that URI names
    values the command line does not give."""
    if "-auth_uri" in command or "-sf" not in command:
        return command
    values = {}
    for i, word in enumerate(command[:-1]):
        if word == "-key" and i + 2 < len(command):
            values[command[i + 1]] = command[i + 2]
    # sipp's own keywords win over keys of the same name.
    values.update({"remote_ip": "127.0.0.1", "service": "service"})
    if ":" in command[1] and not command[1].startswith("-"):
        values["remote_ip"], values["remote_port"] = command[1].rsplit(":", 1)
    for i, word in enumerate(command[:-1]):
        if word == "-s":
            values["service"] = command[i + 1]
    with open(command[command.index("-sf") + 1], errors="replace") as f:
        scenario = f.read()
    for message in re.findall(r"<!\[CDATA\[(.*?)\]\]>", scenario, re.S):
        if "[authentication" not in message:
            continue
        m = re.search(r"^\s*[A-Z]+ sip:(\S+) SIP/2\.0", message, re.M)
        if not m:
            return command
        uri = re.sub(r"\[(\w+)\]", lambda k: values.get(k.group(1), k.group(0)), m.group(1))
        return command if "[" in uri else command + ["-auth_uri", uri]
    return command


class Sipp:
    """Runs one call of a scenario from a fixed local port, with the
    scenario's keywords given as keys. extra is added to every command
    line; timeout is sipp's own limit of a call, limit (s) the one of the
    whole run."""

    def __init__(self, sip_port, work, extra=(), timeout="20s", limit=40):
        self.sip_port = sip_port
        self.work = work
        self.extra = list(extra)
        self.timeout = timeout
        self.limit = limit

    def command(self, scenario, local_port, **keys):
        command = ["sipp", "127.0.0.1:%d" % self.sip_port, "-sf", os.path.join(HERE, "sipp", scenario + ".xml"),
                   "-m", "1", "-t", "u1", "-i", "127.0.0.1", "-p", str(local_port),
                   "-timeout", self.timeout, "-timeout_error", "-nostdin", "-trace_err"] + self.extra + \
            sipp_port_options(self.extra)
        for k, v in keys.items():
            # sipp matches answers by its own Call-ID: the cid key names it.
            if k == "cid":
                command += ["-cid_str", str(v)]
            elif k == "pass":
                command += ["-au", str(keys["user"]), "-ap", str(v)]
            else:
                command += ["-key", k, str(v)]
        return command

    def complete(self, scenario, local_port, **keys):
        """The finished run, whatever its exit status; fails the test when
        it does not end within the limit."""
        command = with_auth_uri(self.command(scenario, local_port, **keys))
        try:
            return subprocess.run(command, cwd=self.work, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=self.limit)
        except subprocess.TimeoutExpired:
            fail("sipp %s did not end within %d s" % (scenario, self.limit))

    def run(self, scenario, local_port, **keys):
        p = self.complete(scenario, local_port, **keys)
        if p.returncode != 0:
            fail("sipp %s %r: exit status %d\n%s%s" % (scenario, keys, p.returncode,
                                                       p.stdout.decode(errors="replace")[-1500:],
                                                       self.error_logs(scenario)))

    def start(self, scenario, local_port, **keys):
        """The run in the background, its output in one pipe; end it with
        stop_sipp."""
        return subprocess.Popen(with_auth_uri(self.command(scenario, local_port, **keys)), cwd=self.work,
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def error_logs(self, scenario):
        """The error logs sipp wrote for the scenario (-trace_err)."""
        logs = ""
        for name in sorted(os.listdir(self.work)):
            if name.startswith(scenario + "_") and name.endswith(".log"):
                with open(os.path.join(self.work, name), errors="replace") as f:
                    logs += "--- %s\n%s\n" % (name, f.read())
        return logs


def stop_sipp(process):
    """Kills a sipp of Sipp.start that is still running."""
    if process.poll() is None:
        process.kill()
        process.wait(timeout=10)


def sip_listening_ports(root):
    """The (protocol, port) pairs of SIP over UDP and TCP in the root's
    settings file."""
    try:
        with open(os.path.join(root, "pbx.xml")) as f:
            text = f.read()
    except OSError:
        return set()
    found = set()
    for protocol in ("udp", "tcp"):
        m = re.search(r"<ip_sip_%s_port>(?:[^<]*:)?(\d+)</ip_sip_%s_port>" % (protocol, protocol), text)
        if m:
            found.add((protocol, int(m.group(1))))
    return found


def wait_for_sip(server):
    server.wait_for(r"^Set process affinity to")
    # The SIP sockets open a little after the threads start.
    wait_until_listening(server, sip_listening_ports(server.root) or {("udp", 5060)})


def count_messages(server, pattern):
    rx = re.compile(pattern)
    return sum(1 for _, m in server.messages() if rx.search(m))


def wait_count(server, pattern, count, limit, what):
    deadline = time.time() + limit
    while time.time() < deadline:
        if count_messages(server, pattern) >= count:
            return
        time.sleep(0.2)
    fail("%s: %d log lines /%s/ after %d s, expected %d; log:\n%s" %
         (what, count_messages(server, pattern), pattern, limit, count, "\n".join(server.log()[-80:])))


def sipp_cases(sipp, root, server):
    base = dict(user="701", domain="demo.test", from_domain="demo.test", pass_="", expires=60)

    def keys(**changes):
        k = dict(base)
        k.update(changes)
        k["pass"] = k.pop("pass_")
        return k

    port = free_port()
    # Challenge, grant, and the row of the registration.
    sipp.run("register_ok", port, **keys(cid="reg-ok-1", pass_="secret701"))
    wait_rows(root, "<callid>reg-ok-1</callid>", 1, 10, "granted registration")
    # An unchanged refresh from the same source is answered by the server
    # side alone.
    answered = count_messages(server, r"^Refresh 3 of reg-ok-1 answered locally$")
    sipp.run("register_refresh", port, **keys(cid="reg-ok-1", reg_cseq=3))
    wait_count(server, r"^Refresh 3 of reg-ok-1 answered locally$", answered + 1, 5, "local refresh")
    # Unbinding with the wildcard removes the account's registrations.
    sipp.run("register_wildcard", port, **keys(cid="reg-ok-1", reg_cseq=4))
    wait_rows(root, "<callid>reg-ok-1</callid>", 0, 10, "wildcard unbinding")

    # Unbinding with expires=0 on the only Contact.
    port = free_port()
    sipp.run("register_ok", port, **keys(cid="reg-ok-2", pass_="secret701"))
    wait_rows(root, "<callid>reg-ok-2</callid>", 1, 10, "second registration")
    sipp.run("register_unbind", port, **keys(cid="reg-ok-2", reg_cseq=3))
    wait_rows(root, "<callid>reg-ok-2</callid>", 0, 10, "expires=0 unbinding")

    # A wrong password is challenged again; an unknown account is
    # challenged as a known one, and no password passes.
    sipp.run("register_wrong_password", free_port(), **keys(cid="reg-wrong", pass_="not-the-password"))
    sipp.run("register_unknown", free_port(), **keys(cid="reg-unknown", user="799"))
    sipp.run("register_wrong_password", free_port(), **keys(cid="reg-unknown-guess", user="799", pass_="secret701"))
    # An extension of other.test registering demo.test's 701: no password of
    # either account is offered to check against, so no credentials pass.
    sipp.run("register_rechallenged", free_port(),
             **keys(cid="reg-cross", from_domain="other.test", pass_="secret701"))
    check(not rows_with(root, "<callid>reg-cross</callid>"), "the cross-domain registration left no row")

    # max_regs is 2: the third contact of 702 is refused.
    for n in (1, 2):
        sipp.run("register_ok", free_port(), **keys(cid="reg-limit-%d" % n, user="702", pass_="secret702"))
    sipp.run("register_refused", free_port(),
             **keys(cid="reg-limit-3", user="702", pass_="secret702"))
    wait_rows(root, "<callid>reg-limit-", 2, 10, "registrations within the limit")

    # A registration that is not refreshed goes when its time is up: granted
    # 2 s (min_expires), removed 15 s after that.
    sipp.run("register_ok", free_port(), **keys(cid="reg-expiring", user="703", pass_="secret703", expires=2))
    wait_rows(root, "<callid>reg-expiring</callid>", 1, 10, "short registration")
    wait_rows(root, "<callid>reg-expiring</callid>", 0, 30, "expired registration")


BARESIP_CONFIG = """poll_method\t\tpoll
sip_listen\t\t127.0.0.1:{port}
sip_trans_def\t\tudp
audio_player\t\tnone
audio_source\t\tnone
audio_alert\t\tnone
module_path\t\t/usr/lib/baresip/modules
module\t\t\tg711.so
module_app\t\taccount.so
"""


def baresip_case(root, server, sip_port):
    """baresip registers 701 with a short expiry, refreshes at least twice
    and unregisters when it is told to quit."""
    if shutil.which("baresip") is None:
        fail("baresip is not installed (Debian package baresip-core)")
    with tempfile.TemporaryDirectory(prefix="tarvelo_baresip_") as home:
        with open(os.path.join(home, "config"), "w") as f:
            f.write(BARESIP_CONFIG.format(port=free_port_pair()))
        with open(os.path.join(home, "accounts"), "w") as f:
            f.write("<sip:701@demo.test>;auth_pass=secret701;outbound=\"sip:127.0.0.1:%d\";regint=6;"
                    "audio_codecs=PCMU\n" % sip_port)
        with open(os.path.join(home, "contacts"), "w") as f:
            f.write("")
        granted_before = count_messages(server, r"^Refresh \d+ of [0-9a-f]+ answered locally$")
        process = subprocess.Popen(["baresip", "-f", home], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        try:
            wait_rows(root, "baresip", 1, 15, "baresip registration")
            # Granted 6 s: the refreshes come every few seconds.
            wait_count(server, r"^Refresh \d+ of [0-9a-f]+ answered locally$", granted_before + 2, 25, "baresip refreshes")
            check(len(rows_with(root, "baresip")) == 1, "one row for baresip while it refreshes")
            process.send_signal(signal.SIGINT)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=10)
            wait_rows(root, "baresip", 0, 10, "baresip unregistered on exit")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait(timeout=10)


def restart_case(binary, sipp_work):
    """A registration written to disk survives a restart; the device's
    refresh after it is challenged anew and granted."""
    with temporary_root() as root:
        write_demo_accounts(root)
        settings, ports = loopback_ports_settings()
        settings.update(save_registration="true")
        sipp = Sipp(ports["sip"], sipp_work)
        port = free_port()
        keys = {"user": "701", "domain": "demo.test", "from_domain": "demo.test", "pass": "secret701", "expires": 300,
                "cid": "reg-restart"}
        with running_server(binary, root=root, ports=(settings, ports)) as server:
            wait_for_sip(server)
            sipp.run("register_ok", port, **keys)
            wait_rows(root, "<callid>reg-restart</callid>", 1, 10, "registration before the restart")
        check(len(rows_with(root, "<ad>")) == 1, "the saved registration has its wall-clock expiry")
        with running_server(binary, root=root, ports=(settings, ports)) as server:
            wait_for_sip(server)
            check(len(rows_with(root, "<callid>reg-restart</callid>")) == 1, "the registration survived the restart")
            # The server side remembers nothing of it: the refresh proves itself again.
            sipp.run("register_ok", port, **keys)
            time.sleep(1)
            check(len(rows_with(root, "<callid>reg-restart</callid>")) == 1, "the refresh kept its one row")


def main(binary):
    if shutil.which("sipp") is None:
        fail("sipp is not installed (Debian package sip-tester)")
    with temporary_root() as root, tempfile.TemporaryDirectory(prefix="tarvelo_sipp_") as work:
        write_demo_accounts(root)
        # Rows reach the disk as they change; short bounds keep the waits short.
        with running_server(binary, dict(save_registration="true", max_regs="2", min_expires="2", max_expires="20"),
                            root=root) as server:
            ports = server.ports
            wait_for_sip(server)
            sipp_cases(Sipp(ports["sip"], work), root, server)
            baresip_case(root, server, ports["sip"])
        restart_case(binary, work)
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
