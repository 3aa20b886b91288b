"""The menu and list commands of the templates in the real binary: a page
of the web folder with a sub-menu whose agent groups come from the
account's settings, the music-on-hold choices of the user's domain and the
greetings, fetched by a logged-in user with http.client. Names from the
tables reach the page escaped, and rows of another domain do not. Every
wait is bounded."""

import sys

from tarvelo_harness import check, running_server, temporary_root, write_table, write_web_file
from web_ajax_upload_test import DOMAIN, PASSWORD, log_in, request, wait_until_served

PAGE = """<html><body>
<table><tr>{ssi header2 menu home usr_index.htm $acds queue.htm}</tr></table>
{ssi list_moh extensions:position moh}
{ssi list_greetings greeting}
<!-- {ssi list_access} -->
</body></html>"""


def write_root(root):
    write_table(root, "domains", {1: {"name": DOMAIN}, 2: {"name": "other.test"}})
    write_table(root, "domain_alias", {1: {"domain": "1", "name": DOMAIN}, 2: {"domain": "2", "name": "other.test"}})
    write_table(root, "users", {1: {"alias": "1", "type": "extensions", "domain": "1", "id": "1"},
                                2: {"alias": "2", "type": "acds", "domain": "1", "id": "1"}})
    write_table(root, "user_alias", {1: {"user": "1", "domain": "1", "name": "41"},
                                     2: {"user": "2", "domain": "1", "name": "500"}})
    write_table(root, "acds", {1: {"agents": "41"}})
    write_table(root, "extensions", {1: {"web_pass": PASSWORD, "showacd": "500 &lt;i&gt;", "position": "2",
                                         "personal": "greet-2", "personal_greetings": "1 2"}})
    write_table(root, "mohs", {1: {"name": "All &lt;jazz&gt;"}, 2: {"name": "Ours", "domain": "1"},
                               3: {"name": "Theirs", "domain": "2"}})
    write_table(root, "accesslist", {1: {"adr": "192.0.2.1", "mask": "32", "type": "black"}})
    write_web_file(root, "lists.htm", PAGE)


def main(binary):
    with temporary_root() as root:
        write_root(root)
        with running_server(binary, root=root) as server:
            wait_until_served(server.http_port)
            cookie = log_in(server.http_port)
            status, _, _, body = request(server.http_port, "GET", "/lists.htm", cookie=cookie)
            page = body.decode()
            check(status == 200, "the page is served: %s" % status)
            check('<a href="usr_index.htm"><span class="submenuText1"><nobr>Home</nobr>' in page,
                  "the menu entry: %s" % page)
            check('<a href="queue.htm?sq=500"><span class="submenuText1"><nobr>500</nobr>' in page
                  and '<a href="queue.htm?sq=%3ci%3e"><span class="submenuText1"><nobr>&#60;i&#62;</nobr>' in page,
                  "the agent groups of the account, escaped: %s" % page)
            check('<option value="1">All &#60;jazz&#62;</option>' in page
                  and '<option value="2" selected="selected">Ours</option>' in page and "Theirs" not in page,
                  "the music on hold of the domain: %s" % page)
            check('<option value="2" selected="selected"> 2</option>' in page, "the greeting in use: %s" % page)
            check("192.0.2.1" not in page and "<i>" not in page, "nothing unescaped, no access list: %s" % page)
    print("web template lists: ok")


if __name__ == "__main__":
    main(sys.argv[1])
