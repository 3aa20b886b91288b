#include "apps/common/extension_tests.h"

#include "callcontrol/call_joins.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/cell_phones.h"
#include "db/number_forms.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "sip/name_addr.h"

namespace {

str number(int n) { return str(n, 0); }

// The first delay that is an integer: the extension's, then the domain's.
int delay_setting(int account, const char* column) {
    str own = get_extension_setting(account, str(column));
    if (own.is_integer()) return own.to_int();
    str shared = domains.get(user_domain(account), str(column));
    if (shared.is_integer()) return shared.to_int();
    return 20;
}

}  // namespace

int get_mb_timeout(int account) {
    if (!mailbox_enabled(account)) return no_mailbox_delay;
    return delay_setting(account, "mb_timeout");
}

int get_cfn_timeout(int account) { return delay_setting(account, "cfn_timeout"); }

bool mailbox_enabled(int account) {
    return is_extension(account) && !(get_extension_setting(account, "mb_enable") == "false");
}

bool extension_has_legs(int account) {
    return account && is_extension(account) && legs.find("ext", number(account)) != 0;
}

bool is_anonymous_caller(const str& caller) {
    if (caller.empty()) return false;
    return caller.find("anonymous") >= 0 || caller.find("Anonymous") >= 0;
}

bool domain_keeps_canonical_names(int domain) { return !(domains.cell_is(domain, "canon", "false")); }

bool is_bad_dial_target(const str& uri) {
    int account = 0, domain = 0;
    if (find_user_by_uri(uri, account, domain) && account) return false;
    str user = name_addr(uri).get_uri().get_user();
    for (int i = 0; i < user.length(); i++) {
        int c = user.at(i);
        if (c == '+' && i == 0) continue;
        if (c < '0' || c > '9') return true;
    }
    // Too short to be a number anyone dials ("+" counting as one byte).
    return user.length() < 3;
}

bool prepare_cell_phones(int call_object, int domain, int target, std::set<int>& cell_rows, str& cell_time) {
    for (int row : cells.search("user", number(target), db_table::no_limit, 0, false)) cell_rows.insert(row);
    cell_time = get_extension_setting(target, "cell_time");
    if (cell_rows.empty() || cell_time.empty()) return false;
    str caller = to_global_number(domain, name_addr(cobjs.get(call_object, "from")).get_uri().get_user());
    if (!caller.empty() && find_user_by_cell_number(domain, caller) == target) {
        str address = user_address(target);
        log_line(log_app, level_verbose, "Attendant: %s is calling its own extension %s. Provide PVA", &caller,
                 &address);
        return true;
    }
    return may_call_cell_phone(target);
}
