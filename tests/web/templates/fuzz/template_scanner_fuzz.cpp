// libFuzzer target of the page template scanner and its command frame:
// every input is a page, script or CSV template as an administrator may
// upload it, the first byte choosing the file's kind and the session the
// page is filled for (none, a user, a domain administrator or the system
// administrator of a small domain with one extension). The scanner runs
// every "{ssi", "{lng" and "{loop" it finds as the file server does; the
// fill must end, with the page's status a valid HTTP one. Built with
// -DTARVELO_FUZZ=ON (clang); run by tools/fuzz.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "core/side_locks.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "settings/settings_registry.h"
#include "tests/fuzz_root.h"
#include "web/server/http_connection.h"
#include "web/server/web_sessions.h"
#include "web/templates/template_scanner.h"
#include "webfiles/dictionary.h"
#include "webfiles/embedded_files.h"

namespace {

void put(db_table& t, int row, const char* column, const char* value) {
    t.set(row, str(column), str(value), db_table::in_memory, db_table::silently);
}

void set_up() {
    static const bool done = [] {
        enter_fuzz_root("template_fuzz");
        config_file_name = str("pbx.xml");
        ctrl_init_registry();
        load_tables();
        register_embedded_files();
        load_dictionary();
        put(domains, 1, "name", "example.test");
        put(domain_alias, 1, "domain", "1");
        put(domain_alias, 1, "name", "example.test");
        put(users, 1, "type", "extensions");
        put(users, 1, "domain", "1");
        put(users, 1, "id", "1");
        put(user_alias, 1, "user", "1");
        put(user_alias, 1, "domain", "1");
        put(user_alias, 1, "name", "40");
        put(extensions, 1, "first_name", "John");
        put(extensions, 1, "display_name", "Smith");
        return true;
    }();
    (void)done;
}

void drain(int fd) {
    char buffer[65536];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

const char* const pages[] = {"page.htm", "script.js", "list.csv", "usr_status.htm"};
// The first means no session.
const session_level levels[] = {level_login, level_user, level_domain, level_administrator};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    set_up();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    // The browser has sent all it will: a pushed page's wait for a change
    // then ends at once instead of for its seconds.
    shutdown(fds[1], SHUT_WR);
    mutex_hold hold(ctrl_run_mutex, "template_scanner_fuzz", __LINE__);
    {
        const unsigned char loopback[] = {127, 0, 0, 1};
        http_connection c(tcp_connection::adopt(fds[0], ip_port(str(loopback, 4), 40000)));
        int choice = (data[0] >> 2) & 3;
        if (choice) {
            http_session& session = sessions[str("fsession")];
            session = http_session();
            session.level = levels[choice];
            session.set(str("domain"), "1");
            session.set(str("id"), "1");
            session.set(str("note"), "<b>&\"note\"</b>");
            c.session_id = str("fsession");
        }
        str text(data + 1, static_cast<int>(size - 1));
        expand_template(c, text, str(pages[data[0] & 3]));
        if (c.status < 100 || c.status > 599) __builtin_trap();
        drain(fds[1]);
    }
    sessions.clear();
    close(fds[1]);
    return 0;
}
