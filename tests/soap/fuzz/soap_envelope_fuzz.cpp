// libFuzzer target of the SOAP API's readers: every input is a request
// body as a client posts it, read as the envelope with its Header and Body
// and handed to one read-only request (the first byte chooses which) of an
// administrator of a small domain; the parameter reader takes the same
// body. Every answer is an HTTP status with its reason, and a body that is
// no envelope gets the protocol's 500. Built with -DTARVELO_FUZZ=ON
// (clang); run by tools/fuzz.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "core/side_locks.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "settings/settings_registry.h"
#include "soap/soap_api.h"
#include "soap/soap_requests.h"
#include "tests/fuzz_root.h"

namespace {

void put(db_table& t, int row, const char* column, const char* value) {
    t.set(row, str(column), str(value), db_table::in_memory, db_table::silently);
}

void set_up() {
    static const bool done = [] {
        enter_fuzz_root("soap_fuzz");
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
        return true;
    }();
    (void)done;
}

const char* const requests[] = {"DbGet", "DbSearch", "DbIndex", "GetRegistrations", "CountRegistrations", "Nothing"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    set_up();
    const char* allowed = requests[data[0] % (sizeof requests / sizeof requests[0])];
    str body(data + 1, static_cast<int>(size - 1));
    mutex_hold hold(ctrl_run_mutex, "soap_envelope_fuzz", __LINE__);
    for (const soap_parameter& p : soap_parameters(body))
        if (p.value.length() > body.length() || p.body.length() > body.length()) __builtin_trap();
    http_session session = soap_admin_session(1);
    int status = 200;
    str reason("OK"), answer;
    handle_soap_request_for(session, body, status, reason, answer, str(allowed));
    if (status < 100 || status > 599 || reason.empty()) __builtin_trap();
    return 0;
}
