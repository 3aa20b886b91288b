#include "apps/groups/group_calls.h"

#include "callcontrol/account_state_listeners.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_events.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "db/prompts_moh.h"
#include "db/tables.h"
#include "routing/trunk_calls.h"
#include "routing/trunk_failover.h"

namespace {

str number(int n) { return str(n, 0); }

constexpr int lowest_preference = -2147483647 - 1;

}  // namespace

int ring_member_cell_phones(int call_object, int caller_leg, int group, int member, const str& party) {
    int made = 0;
    for (int cell : cells.search("user", number(member), db_table::no_limit, 0, false)) {
        int out_leg = 0;
        if (setup_trunk_call(out_leg, call_object, caller_leg, group, cells.get(cell, "number"), lowest_preference) !=
            0)
            continue;
        if (out_leg) {
            legs.set(out_leg, "ext", number(member), db_table::in_memory, db_table::silently);
            if (!party.empty()) legs.set(out_leg, "party", party, db_table::to_file, db_table::notify);
        }
        made++;
    }
    if (made) account_state_listeners.notify(member);
    return made;
}

bool retry_trunk_leg(int call_object, int caller_leg, int group, int code, int failed_leg) {
    int trunk = legs.get_int(failed_leg, "trunk");
    str dialled = legs.get(failed_leg, "number");
    if (!trunk || !trunk_failover_allowed(trunk, code, dialled)) return false;
    int out_leg = 0;
    if (setup_trunk_call(out_leg, call_object, caller_leg, group, dialled, legs.get_int(failed_leg, "prio")) != 0)
        return false;
    int member = legs.get_int(failed_leg, "ext");
    bool extension = member && users.cell_is(member, "type", "extensions");
    if (out_leg) {
        if (extension) legs.set(out_leg, "ext", number(member), db_table::in_memory, db_table::silently);
        legs.set(out_leg, "party", legs.get(failed_leg, "party"), db_table::to_file, db_table::notify);
    }
    if (extension) account_state_listeners.notify(member);
    return true;
}

void play_to_member_leg(int member_leg, const str& prompts) {
    post_set_dialog_state(member_leg, legs.get(member_leg, "id"), prompts, false, true, false, str(), 200, str(c_ok),
                          str(), false);
}

void recording_keys(str& digits, const str& key, int domain, const str& call_id) {
    str start_code = domains.get(domain, "record_start");
    str end_code = domains.get(domain, "record_end");
    if (!start_code.empty() && digits == start_code) {
        log_line(log_media, level_detail, str("Turn recording on"));
        set_leg_recording(call_id, str("on"));
        digits = str();
    } else if (!end_code.empty() && digits == end_code) {
        log_line(log_media, level_detail, str("Turn recording off"));
        set_leg_recording(call_id, str("off"));
        digits = str();
    } else {
        auto prefix_of = [](const str& run, const str& code) {
            return !code.empty() && run.length() <= code.length() && code.left(run.length()) == run;
        };
        if (!prefix_of(digits, start_code) && !prefix_of(digits, end_code))
            digits = prefix_of(key, start_code) || prefix_of(key, end_code) ? key : str();
    }
}

str group_moh_file(int call_object, db_table& groups, int domain) {
    int account = cobjs.get_int(call_object, "iu");
    int moh = groups.get(users.get_int(account, "id"), "moh").to_int();
    if (moh && mohs.has_row(moh)) {
        str owner = mohs.get(moh, "domain");
        if (owner.empty() || owner.to_int() == domain) return mohs.get(moh, "string");
    }
    return get_domain_moh(domain);
}
