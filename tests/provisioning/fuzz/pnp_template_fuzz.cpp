// libFuzzer target of the plug-and-play template engine: every input is a
// phone template as an administrator may upload it, the first byte
// choosing XML or plain encoding and whether the device proved who it is,
// expanded for one extension of a small domain with request variables. The
// expansion ends, and for a device that has not proved who it is the file
// does not depend on the extension's passwords and PIN: the template is
// expanded again with other secrets and must come out the same. (Looking
// for the secrets in the file would not do: a loop counter spells any PIN.)
// Built with -DTARVELO_FUZZ=ON (clang); run by tools/fuzz.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/side_locks.h"
#include "db/tables.h"
#include "provisioning/definitions.h"
#include "provisioning/pnp_template.h"
#include "settings/settings_registry.h"
#include "tests/fuzz_root.h"

namespace {

const char* const secrets[2][3] = {{"Sip-Secret-9", "Web-Secret-8", "74123"},
                                   {"Sip-Secret-7", "Web-Secret-6", "58306"}};

void put(db_table& t, int row, const char* column, const char* value) {
    t.set(row, str(column), str(value), db_table::in_memory, db_table::silently);
}

void set_up() {
    static const bool done = [] {
        enter_fuzz_root("pnp_fuzz");
        config_file_name = str("pbx.xml");
        ctrl_init_registry();
        load_tables();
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
        put(extensions, 1, "display_name", "Smith & <Co>");
        pnp_entries[str("fuzz")] = pnp_entry();
        put(pnp_parms, 1, "name", "language");
        put(pnp_parms, 1, "value", "de");
        return true;
    }();
    (void)done;
}

void set_secrets(int set) {
    put(extensions, 1, "password", secrets[set][0]);
    put(extensions, 1, "web_pass", secrets[set][1]);
    put(extensions, 1, "mb_pin", secrets[set][2]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    set_up();
    bool xml = data[0] & 1, proved = data[0] & 2;
    str text(data + 1, static_cast<int>(size - 1));
    std::map<str, str> variables{{str("mac"), str("001122334455")},
                                 {str("ip"), str("127.0.0.1")},
                                 {str("filename"), str("phone.cfg")},
                                 {str("ua"), str("<agent>")}};
    mutex_hold hold(ctrl_run_mutex, "pnp_template_fuzz", __LINE__);
    auto expand = [&](int set) {
        set_secrets(set);
        return expand_pnp_template(text, str("fuzz"), str(xml ? "xml" : ""), std::vector<int>{1}, variables, 1, proved);
    };
    str out = expand(0);
    if (!proved && expand(1) != out) __builtin_trap();
    return 0;
}
