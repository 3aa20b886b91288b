#include "apps/caller/conference_join.h"

#include "apps/common/app_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"

void join_invited_conference(int call_object, int account, const str& number, const str& schedule) {
    if (!app_hooks.conference_join_invited) {
        log_line(log_app, level_info, "Conference: no conference rooms for schedule %s, ending the call of %s",
                 &schedule, &number);
        hangup_all_legs(call_object, 480, str(c_temporarily_unavailable));
        return;
    }
    // The invitees meet in the conference of the account that invited them.
    set_cobj_account(call_object, account, str(c_type_conference));
    app_hooks.conference_join_invited(call_object, account, number, schedule);
}
