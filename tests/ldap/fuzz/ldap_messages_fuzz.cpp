// libFuzzer target of the directory server: every input is a connection's
// received bytes, handed to ldap_on_input in pieces of a size the first
// byte chooses (0: all at once), on a connection bound as an extension of
// a small directory, so that binds, searches and their filters are all
// reached. Every answer must be whole BER, and input left over never holds
// a complete message. Built with -DTARVELO_FUZZ=ON (clang); run by
// tools/fuzz.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "core/side_locks.h"
#include "db/tables.h"
#include "ldap/ber.h"
#include "ldap/ldap_server.h"
#include "net/credential_guard.h"
#include "settings/settings_registry.h"
#include "tests/fuzz_root.h"

namespace {

void put(db_table& t, int row, const char* column, const char* value) {
    t.set(row, str(column), str(value), db_table::in_memory, db_table::silently);
}

// A domain with extension 40 ("example.test\40", password "pw") and two
// address-book entries, in a root of its own; returns 40's users row.
int make_directory() {
    enter_fuzz_root("ldap_fuzz");
    config_file_name = str("pbx.xml");
    ctrl_init_registry();
    load_tables();
    credential_failure_pause_ms = 0;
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
    put(extensions, 1, "web_pass", "pw");
    for (int row : {1, 2}) {
        put(adrbook, row, "domain", "1");
        put(adrbook, row, "first", row == 1 ? "Jochen" : "Anna");
        put(adrbook, row, "name", "Meyer");
        put(adrbook, row, "number", row == 1 ? "+49301111111" : "+49302222222");
    }
    put(adrbook, 2, "user", "1");
    return 1;
}

void check_answers(const str& output) {
    str rest = output;
    while (!rest.empty()) {
        int tag = 0;
        str message;
        if (ber_decode(rest, tag, message) != ber_status::complete || tag != ber_tag::sequence) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    mutex_hold hold(ctrl_run_mutex, "ldap_messages_fuzz", __LINE__);
    static const int bound = make_directory();
    int piece = data[0];
    str bytes(data + 1, static_cast<int>(size - 1));
    ldap_exchange x;
    x.user = bound;
    x.source = str("\x7f\0\0\x01", 4);
    x.message_limit = 65536;
    str input;
    int step = piece == 0 ? bytes.length() : piece;
    for (int at = 0; at < bytes.length(); at += step) {
        input += bytes.substr(at, step);
        ldap_on_input(input, x);
        check_answers(x.output);
        if (x.close || x.start_tls) return 0;
        // What is left is at most the start of one message.
        str left = input;
        int tag = 0;
        str message;
        if (ber_decode(left, tag, message, x.message_limit) == ber_status::complete) __builtin_trap();
    }
    return 0;
}
