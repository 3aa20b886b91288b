#include "apps/common/account_checks.h"

#include <ctime>

#include "apps/common/service_flags.h"

#include "callcontrol/call_joins.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "db/time_zones.h"

namespace {

str number(int n) { return str(n, 0); }

}  // namespace

bool user_in_dnd(int account, int caller) {
    if (!(get_extension_setting(account, "dnd") == "true")) return false;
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
        row = adrbook.find("number", number_text, "user", number(account));
    }
    if (!row) row = adrbook.find("number", number_text, "domain", number(domain), "user", str());
    return row ? adrbook.get(row, "type") : str();
}

bool may_call_cell_phone(int account) {
    str rule = get_extension_setting(account, "cell_night");
    if (rule == "specify") {
        // Only outside the extension's own office hours, never on its holidays.
        str now = local_time_text(static_cast<int64_t>(std::time(nullptr)), user_timezone(account));
        if (is_holiday(now, get_extension_setting(account, "hours_holiday"))) return false;
        const char* day = weekday_column(now.word(4, str(" ")).to_int());
        return !*day || outside_hours(now, get_extension_setting(account, str("hours_") + str(day)));
    }
    // A service flag's account: the cell phones ring while it is off.
    if (rule.is_integer()) return get_service_flag_state(rule.to_int()) == "false";
    return true;
}

bool service_flag_on(int account) {
    return users.cell_is(account, "type", "srvflags") && get_service_flag_state(account) == "true";
}
