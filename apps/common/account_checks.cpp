#include "apps/common/account_checks.h"

#include "callcontrol/call_joins.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/registrations.h"
#include "db/tables.h"

namespace {

str number(int n) { return str(n, 0); }

}  // namespace

bool user_in_dnd(int account, int caller) {
    if (!(get_extension_setting(account, str("dnd")) == "true")) return false;
    return !(caller && user_permits(caller, account, str("disturb"), false));
}

bool extension_can_take_call(int account) {
    if (user_in_dnd(account, 0)) return false;
    if (registrations_of_user(cfr_target(account), str()).empty()) return false;
    return extension_has_free_line(account, true, false);
}

str adrbook_number_type(int account, const str& number_text, int domain) {
    int row = 0;
    if (account) {
        domain = user_domain(account);
        row = adrbook.find(str("number"), number_text, str("user"), number(account));
    }
    if (!row) row = adrbook.find(str("number"), number_text, str("domain"), number(domain), str("user"), str());
    return row ? adrbook.get(row, str("type")) : str();
}

bool may_call_cell_phone(int account) {
    str rule = get_extension_setting(account, str("cell_night"));
    // Office hours and service-flag states are not kept yet: a rule that
    // asks for them keeps the cell phones quiet rather than ringing them at
    // a time the owner has excluded.
    if (rule == "specify" || rule.is_integer()) {
        log_line(log_app, level_verbose,
                 "Attendant: cell_night rule %s cannot be evaluated, not ringing the cell phones", &rule);
        return false;
    }
    return true;
}

bool service_flag_on(int account) {
    return users.get(account, str("type")) == "srvflags" &&
           srvflags.get(users.get(account, str("id")).to_int(), str("state")) == "true";
}
