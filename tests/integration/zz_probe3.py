import sys, time
from tarvelo_harness import running_server, temporary_root
import web_account_list_test as w
with temporary_root() as root:
    w.write_accounts(root)
    with running_server(sys.argv[1], root=root, allowed=w.ALLOWED) as server:
        w.wait_until_served(server.http_port)
        cookie = w.log_in(server.http_port, "1@" + w.BIG, w.PASSWORD)
        for path in ["/dom_accounts.htm?skip=0&view_type=all", "/dom_accounts.htm?skip=0&view_type=all", "/dom_accounts.htm?skip=25", "/dom_accounts.htm?skip=5000"]:
            t=time.time(); page=w.get(server.http_port, path, cookie); print(path, "%.2f s" % (time.time()-t), len(page), flush=True)
