#include "apps/common/service_flags.h"

#include <ctime>

#include "callcontrol/account_state_listeners.h"
#include "core/hooks.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "db/time_zones.h"

namespace {

// The items of a blank-separated list, blank runs and all: an empty item
// between two blanks is passed over, not the end of the list.
template <typename F>
bool any_item(const str& list, F f) {
    int start = 0, n = list.length();
    for (int i = 0; i <= n; i++) {
        if (i < n && list.at(i) != ' ') continue;
        if (i > start && f(list.substr(start, i - start))) return true;
        start = i + 1;
    }
    return false;
}

// The leading decimal digits of the text as a number; 0 without any.
int leading_number(const str& text) {
    int value = 0;
    for (int i = 0; i < text.length() && text.at(i) >= '0' && text.at(i) <= '9'; i++)
        value = value * 10 + (text.at(i) - '0');
    return value;
}

bool ends_with(const str& text, const char* suffix) {
    str s(suffix);
    return text.length() >= s.length() && text.substr(text.length() - s.length()) == s;
}

// Minutes since midnight of "h", "h:mm", with "PM"/"P" or "AM"/"A": the
// hour 12 is noon with PM and midnight with AM. The 12 AM hour as the end
// of a range is the end of the day, so that "10:00PM-12:00AM" holds the
// last two hours instead of no time at all (a range never runs into the
// next day: "8:00PM-12:30AM" ends at midnight too).
int clock_minutes(const str& text, bool range_end) {
    int colon = text.find(":");
    int hours = leading_number(colon < 0 ? text : text.substr(0, colon));
    int minutes = colon < 0 ? 0 : leading_number(text.substr(colon + 1));
    if (ends_with(text, "PM") || ends_with(text, "P")) {
        if (hours != 12) hours += 12;
    } else if (ends_with(text, "AM") || ends_with(text, "A")) {
        if (hours == 12) hours = range_end ? 24 : 0;
    }
    return hours * 60 + minutes;
}

int field_number(const str& local_text, int n) { return leading_number(local_text.word(n, str(" "))); }

}  // namespace

bool is_holiday(const str& local_text, const str& list) {
    int month = field_number(local_text, 1), day = field_number(local_text, 2);
    return any_item(list, [&](const str& item) {
        int slash = item.find("/");
        return slash > 0 && leading_number(item.substr(0, slash)) == month &&
               leading_number(item.substr(slash + 1)) == day;
    });
}

bool outside_hours(const str& local_text, const str& list) {
    int now = clock_minutes(local_text.word(3, str(" ")), false);
    return !any_item(list, [&](const str& item) {
        int dash = item.find("-");
        if (dash <= 0 || dash + 1 >= item.length()) return false;
        int start = clock_minutes(item.substr(0, dash), false), end = clock_minutes(item.substr(dash + 1), true);
        return start <= now && now < end;
    });
}

const char* weekday_column(int weekday) {
    static const char* const names[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    return weekday >= 1 && weekday <= 7 ? names[weekday - 1] : "";
}

bool service_flag_clock_state(const str& local_text, int flag_row) {
    if (is_holiday(local_text, srvflags.get(flag_row, "holiday"))) return true;
    const char* column = weekday_column(field_number(local_text, 4));
    return outside_hours(local_text, *column ? srvflags.get(flag_row, str(column)) : str());
}

str get_service_flag_state(int account) {
    if (!(users.cell_is(account, "type", "srvflags"))) {
        str address = user_address(account);
        log_line(log_app, level_notice, "Account %s is not a service flag", &address);
        return str("false");
    }
    int row = users.get_int(account, "id");
    if (!(srvflags.cell_is(row, "mode", "clock"))) return srvflags.get(row, "state");
    str text = local_time_text(static_cast<int64_t>(std::time(nullptr)), domain_timezone(user_domain(account)));
    str computed(service_flag_clock_state(text, row) ? "true" : "false");
    // Until the timetable reaches its next edge the stored state stands, so
    // that a change made by hand holds; past an edge that the keep-alive
    // run has not written yet, the clock's value is already the answer.
    if (computed == srvflags.get(row, "last")) return srvflags.get(row, "state");
    return computed;
}

void update_service_flags(int64_t now_seconds) {
    for (int row = srvflags.first_row(); row; row = srvflags.next_row(row)) {
        if (!(srvflags.cell_is(row, "mode", "clock"))) continue;
        int account = users.find("id", str(row, 0), "type", str("srvflags"));
        str text = local_time_text(now_seconds, domain_timezone(user_domain(account)));
        str computed(service_flag_clock_state(text, row) ? "true" : "false");
        if (computed == srvflags.get(row, "last")) continue;
        srvflags.set(row, "last", computed, db_table::to_file, db_table::notify);
        if (computed == srvflags.get(row, "state")) continue;
        srvflags.set(row, "state", computed, db_table::to_file, db_table::notify);
        if (account) account_state_listeners.notify(account);
    }
}
