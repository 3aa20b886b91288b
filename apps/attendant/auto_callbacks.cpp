#include "apps/attendant/auto_callbacks.h"

#include "apps/common/app_hooks.h"
#include "apps/common/extension_tests.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_types.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "routing/trunk_calls.h"

namespace {

str number(int n) { return str(n, 0); }

bool start_camp_on_call(int account, const str& from, const str& to, const str& first_number, int seconds) {
    return app_hooks.camp_on_call && app_hooks.camp_on_call(account, from, to, first_number, seconds);
}

}  // namespace

void check_auto_callbacks(int account) {
    int waiting_for = autocallback.find("tuser", number(account));
    if (waiting_for) {
        if (count_ext_legs(autocallback.get_int(waiting_for, "fuser")) == 0) {
            start_auto_callback(waiting_for);
            return;
        }
    }
    int waits = autocallback.find("fuser", number(account));
    if (!waits || autocallback.cell_is(waits, "active", "true")) return;
    if (count_ext_legs(autocallback.get_int(waits, "tuser")) == 0) start_auto_callback(waits);
}

void start_auto_callback(int row) {
    int from_user = autocallback.get_int(row, "fuser");
    int to_user = autocallback.get_int(row, "tuser");
    str to = user_name_addr(to_user, str());
    if (from_user) {
        if (user_in_dnd(from_user, to_user) || registrations_of_user(cfr_target(from_user), str()).empty()) return;
        if (!start_camp_on_call(to_user, user_name_addr(from_user, str()), to, user_name(from_user), 30)) {
            log_line(log_app, level_event, "Callback %d: the camp-on call could not be started", row);
            return;
        }
        autocallback.delete_row(row);
        autocallback.delete_where("tuser", number(from_user), "fuser", number(to_user));
        autocallback.delete_where("tuser", number(to_user), "fuser", number(from_user));
        return;
    }
    str caller = autocallback.get(row, "number");
    str uri = make_sip_uri(caller, user_domain(to_user));
    if (!start_camp_on_call(to_user, str("<") + uri + str(">"), to, caller, 30)) {
        log_line(log_app, level_event, "Callback %d: the camp-on call could not be started", row);
        return;
    }
    autocallback.delete_row(row);
}
