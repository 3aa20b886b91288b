#include "apps/timed_calls/timed_calls.h"

#include <map>

#include "apps/caller/caller_cobj.h"
#include "apps/timed_calls/timed_call_list.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/extension_settings.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "email/admin_messages.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace {

// "<sip:user@domain>" with the display name.
str called_name_addr(const str& display, const str& user, int domain) {
    sip_uri uri(str("sip:x@") + domain_name(domain));
    uri.set_user(user);
    name_addr party(uri);
    party.set_display_name(display);
    return party.text();
}

void place_wakeup_call(const timed_call& t) {
    int account = t.account;
    str address = user_address(account);
    log_line(log_app, 5, "Wakeup call for %s", &address);
    // The dictionary has no entries yet, so the item is its own text in
    // every web language.
    str display("wakeup");
    int row = caller_cobj::create(account, user_name_addr(account, str()),
                                  called_name_addr(display, str("wakeup"), user_domain(account)));
    if (row) {
        caller_cobj view(row, 0);
        str alias = user_name(account);
        view.start_wakeup(alias, alias, 60);
    }
    // A wake-up call is placed once, whether or not it could start.
    set_extension_value(account, str("wakeup"), str());
}

void place_callback(const timed_call& t) {
    int account = t.account;
    int domain = user_domain(account);
    str to = normalize_number(domain, t.text1);
    str address = user_address(account);
    log_line(log_app, 5, "Callback call for %s to %s", &address, &to);
    int row = caller_cobj::create(account, user_name_addr(account, str()), called_name_addr(to, to, domain));
    if (!row) return;
    caller_cobj view(row, 0);
    view.start_callback(to, t.text2, str(account, 0), str(), 20);
}

void place_conference_join(const timed_call& t) {
    int account = t.account;
    int domain = user_domain(account);
    str to = normalize_number(domain, t.text1);
    str address = user_address(account);
    str name = schedules.get(t.text2.to_int(), str("name"));
    log_line(log_app, 5, "Conference: %s(%s) calling %s", &name, &address, &to);
    int row = caller_cobj::create(account, user_name_addr(account, str()), called_name_addr(to, to, domain));
    if (!row) return;
    caller_cobj view(row, 0);
    view.start_join_conference(to, str(account, 0), t.text2, 30);
}

}  // namespace

void load_wakeup_calls() {
    timed_call_entries.clear();
    int64_t now = static_cast<int64_t>(ms_timestamp().value);
    // The local clock of each zone is read once per load.
    std::map<str, local_time> local_times;
    for (int row = users.first_row(); row; row = users.next_row(row)) {
        if (!(users.get(row, str("type")) == "extensions")) continue;
        str wakeup = get_extension_setting(row, str("wakeup"));
        if (wakeup.empty()) continue;
        str zone = user_timezone(row);
        auto known = local_times.find(zone);
        if (known == local_times.end()) known = local_times.emplace(zone, get_localtime3(now / 1000, zone)).first;
        add_timed_call(wakeup_due_time(wakeup, known->second, now), row, str(c_purpose_wakeup), str(), str());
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
    expire_blocks();
    return 15 - static_cast<int>(std::time(nullptr) % 15);
}
