"""CO lines do not stay taken across a restart: lines that the last run's
legs held, or that users had seized, are free after the start, while the
lines' own settings stay. The root holds a trunk with three lines, two of
them taken; the server starts on loopback and is stopped again, and the
line rows are read back from the table store."""

import os
import re
import sys

from tarvelo_harness import check, loopback_ports_settings, running_server, temporary_root, write_table


def row_columns(root, table, number):
    with open(os.path.join(root, table, "%d.xml" % number)) as f:
        text = f.read()
    return dict(re.findall(r"<([a-z_]+)>([^<]*)</\1>", text))


def main(binary):
    with temporary_root() as root:
        settings, ports = loopback_ports_settings()
        write_table(root, "trunks", {1: {"name": "carrier", "reg_registrar": "127.0.0.5"}})
        # Each line has its account in the domain.
        write_table(root, "domains", {1: {"name": "localhost"}})
        write_table(root, "domain_alias", {1: {"domain": "1", "name": "localhost"}})
        write_table(root, "users", {n: {"type": "colines", "id": str(n), "alias": str(n), "domain": "1"}
                                    for n in (1, 2, 3)})
        write_table(root, "user_alias", {n: {"user": str(n), "name": "line%d" % n, "domain": "1"} for n in (1, 2, 3)})
        write_table(root, "colines", {
            1: {"trunk": "1", "leg": "12", "type": "o"},
            2: {"trunk": "1", "user": "5", "ts": "00e1f50500000000", "on": "line", "ov": "2"},
            3: {"trunk": "1", "type": "i"},
        })
        with running_server(binary, root=root, ports=(settings, ports)) as server:
            server.wait_for(r"^Set process affinity to|^Could not set scheduling priority$", 40)
        lines = {n: row_columns(root, "colines", n) for n in (1, 2, 3)}
        for n, columns in lines.items():
            for column in ("leg", "user", "ts"):
                check(not columns.get(column), "line %d keeps %s after the start: %r" % (n, column, columns))
        check(lines[1].get("type") == "o" and lines[3].get("type") == "i", "line types changed: %r" % lines)
        check(lines[2].get("on") == "line" and lines[2].get("ov") == "2", "line marking changed: %r" % lines[2])
        trunk = row_columns(root, "trunks", 1)
        check(trunk.get("hf") == "{from}" and trunk.get("hpr") == "id",
              "the trunk's default header templates: %r" % trunk)
    print("co_lines_startup: ok")


if __name__ == "__main__":
    main(sys.argv[1])
