#include "apps/timed_calls/timed_calls.h"

#include <map>

#include "apps/common/app_hooks.h"
#include "apps/common/service_flags.h"
#include "apps/timed_calls/timed_call_list.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/hooks.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/extension_settings.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "email/admin_messages.h"

namespace {

void place_wakeup_call(const timed_call& t) {
    int account = t.account;
    str address = user_address(account);
    log_line(log_app, level_event, "Wakeup call for %s", &address);
    call_hook(app_hooks.wakeup_call, account);
    // A wake-up call is placed once, whether or not it could start.
    set_extension_value(account, str("wakeup"), str());
}

void place_callback(const timed_call& t) {
    int account = t.account;
    str to = normalize_number(user_domain(account), t.text1);
    str address = user_address(account);
    log_line(log_app, level_event, "Callback call for %s to %s", &address, &to);
    call_hook(app_hooks.callback_call, account, to, t.text2);
}

void place_conference_join(const timed_call& t) {
    int account = t.account;
    str to = normalize_number(user_domain(account), t.text1);
    str address = user_address(account);
    str name = schedules.get(t.text2.to_int(), "name");
    log_line(log_app, level_event, "Conference: %s(%s) calling %s", &name, &address, &to);
    call_hook(app_hooks.conference_join_call, account, to, t.text2);
}

}  // namespace

void wakeup_setting_command(int account, const str& column, const str& stored, const str& value) {
    if (!column.equals("wakeup")) return;
    if (!stored.empty()) remove_timed_calls(account, str(c_purpose_wakeup), 0);
    if (!value.empty())
        add_timed_call(wakeup_due_time(value, user_timezone(account)), account, str(c_purpose_wakeup), str(), str());
}

void load_wakeup_calls() {
    timed_call_entries.clear();
    int64_t now = static_cast<int64_t>(ms_timestamp().value);
    // The local clock of each zone is read once per load.
    std::map<str, local_time> local_times;
    for (int row = users.first_row(); row; row = users.next_row(row)) {
        if (!(users.cell_is(row, "type", "extensions"))) continue;
        str wakeup = get_extension_setting(row, "wakeup");
        if (wakeup.empty()) continue;
        str zone = user_timezone(row);
        auto known = local_times.find(zone);
        if (known == local_times.end()) known = local_times.emplace(zone, get_localtime3(now / 1000, zone)).first;
        add_timed_call(wakeup_due_time(wakeup, zone, known->second, now), row, str(c_purpose_wakeup), str(), str());
    }
}

void run_timed_calls(int64_t now_ms) {
    if (timed_call_entries.empty()) return;
    auto first = timed_call_entries.begin();
    if (first->first > now_ms) return;
    timed_call t = first->second;
    timed_call_entries.erase(first);
    if (t.kind == c_purpose_wakeup)
        place_wakeup_call(t);
    else if (t.kind == c_purpose_callback)
        place_callback(t);
    else if (t.kind == c_conferece_join)
        place_conference_join(t);
}

void run_timed_calls() { run_timed_calls(static_cast<int64_t>(ms_timestamp().value)); }

int update_service_flags_and_blocks() {
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    update_service_flags(now);
    expire_blocks();
    return 15 - static_cast<int>(now % 15);
}
