"""Every phone family of the built-in plug-and-play definitions, on the real
server: each asks over HTTP for the file named by its MAC address, with its
own User-Agent and the credentials of extension 41, and gets its own
family's format (key=value lines, "key: value" lines, an XML document of
the family's root element) with 41's account in it. Yealink and Aastra
phones both ask for <MAC>.cfg; each gets its own file. Every wait is
bounded."""

import shutil
import sys
import xml.etree.ElementTree as ElementTree

from tarvelo_harness import check, fail, running_server, temporary_root, write_table
from provisioning_test import curl, key_values
from web_ajax_upload_test import wait_until_served

DOMAIN = "demo.test"
WEB_PASSWORD = "phone-Pass-41"


def expect(condition, message):
    if not condition:
        raise ValueError(message)


def xml_root(body, tag):
    root = ElementTree.fromstring(body)
    expect(root.tag == tag, "the root element %r, not %r" % (root.tag, tag))
    return root


def yealink(body):
    expect(body.startswith("#!version:"), "not a Yealink file")
    return key_values(body, "=").get("account.1.user_name")


def aastra(body):
    expect(not body.startswith("#!version:"), "a Yealink file")
    return key_values(body, ":").get("sip line1 user name")


def polycom(body):
    return xml_root(body, "polycomConfig").find("reg").get("reg.1.auth.userId")


def cisco_sip(body):
    return key_values(body, ":").get("line1_name", "").strip('"')


def cisco_sep(body):
    root = xml_root(body, "device")
    expect(root.findtext("deviceProtocol") == "SIP", "not a SIP device file")
    return root.find("sipProfile/sipLines/line").findtext("name")


def tecom(body):
    return xml_root(body, "config").find("account").findtext("user_name")


def unidata(body):
    expect("[account1]" in body, "no account section")
    return key_values(body, "=").get("user_name")


# Family, User-Agent, the file its MAC names, how its format gives the account.
FAMILIES = [
    ("Yealink", "Yealink SIP-T46G 66.84.0.10", "805ec0a1b2c3.cfg", yealink),
    ("Aastra", "Aastra 6757i/3.3.1.4053", "00085DA1B2C3.cfg", aastra),
    ("Polycom", "PolycomVVX-VVX_410-UA/5.9.0.9373", "phone0004F2A1B2C3.cfg", polycom),
    ("Cisco 79xx", "Cisco-CP7940G/8.0", "SIP001D7EA1B2C3.cnf", cisco_sip),
    ("Cisco SIP", "Cisco-CP8945/9.4.2", "SEP001D7EA1B2C3.cnf.xml", cisco_sep),
    ("Tecom", "Tecom IP2008 1.0", "0018F8A1B2C3.xml", tecom),
    ("Unidata", "Unidata WPU-7700 1.0", "0A1B2CA1B2C3.txt", unidata),
]


def write_root(root):
    write_table(root, "domains", {1: {"name": DOMAIN}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "41"}})
    write_table(root, "extensions", {1: {"web_pass": WEB_PASSWORD, "password": "sip-Secret-41"}})


def main(binary):
    if shutil.which("curl") is None:
        fail("curl is not installed")
    with temporary_root() as root:
        write_root(root)
        with running_server(binary, root=root, allowed=[r"could not identify phone vendor"]) as server:
            wait_until_served(server.http_port)
            base = "http://127.0.0.1:%d/prov/" % server.http_port
            wrong = []
            for family, agent, name, account in FAMILIES:
                status, line, _, body = curl(base + name, "-A", agent, "-u", "41@%s:%s" % (DOMAIN, WEB_PASSWORD))
                check(status == 200, "%s: %s gets %s" % (family, name, line))
                text = body.decode()
                try:
                    found = account(text)
                except Exception as e:
                    found = "not the family's format (%s)" % e
                if found != "41":
                    wrong.append("%s asking for %s: %r\n%s" % (family, name, found, text[:300]))
            check(not wrong, "families given another format:\n" + "\n".join(wrong))
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
