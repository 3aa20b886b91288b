"""The configuration pull: the server on an empty root, its default
configuration named by an http:// address, fetches the Config document from
python3's http.server on loopback through its web client and applies it:
the setting is saved to pbx.xml and the table row is written.

Exits 77 (skipped) when the server in this build treats the address as a
file name instead of fetching it."""

import functools
import http.server
import os
import sys
import tempfile
import threading
import time

from tarvelo_harness import check, check_log, free_port, loopback_ports_settings, progress_scale, Server, \
    temporary_root, write_settings

SKIP = 77

CONFIG = ('<?xml version="1.0" standalone="yes"?>\r\n<Config>'
          '<SetSetting name="sys_name">pulled-pbx</SetSetting>'
          '<SetSetting name="log_length">321</SetSetting>'
          '<DeleteTable table="domains"/>'
          '<SetEntry table="domains" row="4"><Column name="name">pulled.example</Column></SetEntry>'
          '<SetEntry table="domain_alias" row="4"><Column name="domain">4</Column>'
          '<Column name="name">pulled.example</Column></SetEntry>'
          '</Config>')


class Served:
    """http.server on a free loopback port serving one directory; records the paths asked for."""

    def __init__(self, directory):
        self.paths = []
        served = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def do_GET(self):
                served.paths.append(self.path)
                super().do_GET()

            def log_message(self, *args):
                pass

        self.port = free_port()
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", self.port),
                                                     functools.partial(Handler, directory=directory))
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(timeout=5)


def wait_until(condition, timeout):
    deadline = time.time() + timeout * progress_scale()
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def main(binary):
    with tempfile.TemporaryDirectory(prefix="tarvelo_served_") as served_dir, temporary_root() as root:
        with open(os.path.join(served_dir, "config.xml"), "w", newline="") as f:
            f.write(CONFIG)
        served = Served(served_dir)
        settings, _ = loopback_ports_settings()
        write_settings(root, settings)
        url = "http://127.0.0.1:%d/config.xml" % served.port
        server = Server(binary, root, ["--http-port", str(free_port()), "--https-port", str(free_port()),
                                       "--ldap-port", str(free_port()), "--ipv6", "false", "--default", url])
        skipped = False
        try:
            server.wait_for(r"^Set process affinity to")
            if not wait_until(lambda: served.paths, 15):
                check(server.logged(r"Cannot restore default configuration"),
                      "no request reached the http.server; log:\n" + "\n".join(server.log()))
                skipped = True
            else:
                check(served.paths == ["/config.xml"], "one GET of the document: %r" % served.paths)
                pbx = os.path.join(root, "pbx.xml")
                check(wait_until(lambda: "<sys_name>pulled-pbx</sys_name>" in read(pbx), 15),
                      "the pulled setting is saved:\n" + read(pbx)[:2000])
                check("<log_length>321</log_length>" in read(pbx), "the second setting is saved")
                row = os.path.join(root, "domains", "4.xml")
                check(wait_until(lambda: "pulled.example" in read(row), 15), "the pulled row is written: %r" % read(row))
                check(not os.path.exists(os.path.join(root, "domains", "1.xml")), "DeleteTable emptied the table first")
        finally:
            server.stop()
            served.stop()
        if skipped:
            print("SKIP: this build does not fetch a default configuration given by address")
            sys.exit(SKIP)
        check_log(server)
    print("ok")

if __name__ == "__main__":
    main(sys.argv[1])
