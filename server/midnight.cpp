// The midnight thread's schedule and its daily jobs. Runs on its own thread
// and takes ctrl_run_mutex only around the work on tables, releasing it for
// every sleep and pause; the reboot goes through the guarded host layer.
#include "server/midnight.h"

#include <unistd.h>

#include <vector>

#include "core/board.h"
#include "core/clock.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/extension_settings.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "settings/settings_registry.h"

int time_window_minutes = 14;

namespace {

uint64_t wall_clock() { return ms_timestamp().value; }

// Local time of t (ms) in the zone, from the system's own zone table; an
// empty zone name is the system zone.
local_time zone_time(uint64_t ms, const str& zone) {
    return get_localtime3(static_cast<int64_t>(ms / 1000), zone.empty() ? system_timezone() : zone);
}

int hour_part(const str& hhmm) { return hhmm.field(0, ':').to_int(); }
int minute_part(const str& hhmm) { return hhmm.field(1, ':').to_int(); }

void pause_one_second() {
    ctrl_run_mutex.unlock("domain_midnight_events", __LINE__);
    midnight_sleep(1);
    ctrl_run_mutex.lock("domain_midnight_events", __LINE__);
}

std::vector<int> rows_of(db_table& table) {
    std::vector<int> rows;
    for (int row = table.first_row(); row; row = table.next_row(row)) rows.push_back(row);
    return rows;
}

str extension_column(int account, const char* column) {
    return extensions.get(users.get_int(account, "id"), str(column));
}

// One nightly reset over the extensions of every domain whose switch is on.
// A column whose change already mails the extension's status (the e-mail
// client listens for it) gets no second mail here.
void reset_extensions(const std::vector<int>& domain_rows, const std::vector<int>& user_rows, const char* domain_switch,
                      const char* column, bool (*needs_reset)(const str&), const char* new_value, uint64_t previous_ms,
                      uint64_t now_ms, bool mails_itself = false) {
    for (int domain : domain_rows) {
        if (!domains.cell_is(domain, str(domain_switch), "true")) continue;
        if (!time_due(str("00:00"), previous_ms, now_ms, domain_timezone(domain))) continue;
        str domain_text(domain, 0);
        for (int account : user_rows) {
            if (users.get(account, "domain") != domain_text || !users.cell_is(account, "type", "extensions")) continue;
            if (!needs_reset(extension_column(account, column))) continue;
            set_extension_value(account, str(column), str(new_value));
            if (!mails_itself && midnight_mail.extension_status) midnight_mail.extension_status(account);
            pause_one_second();
        }
    }
}

bool is_true(const str& v) { return v == "true"; }
bool is_set(const str& v) { return !v.empty(); }

}  // namespace

uint64_t (*midnight_clock)() = wall_clock;
void (*midnight_sleep)(int seconds) = sleep_seconds;
midnight_mail_senders midnight_mail;

void sleep_seconds(int seconds) {
    if (seconds > 0) sleep(static_cast<unsigned>(seconds));
}

bool is_near_midnight(uint64_t ms, const str& zone) {
    local_time t = zone_time(ms, zone);
    return (t.hour == 23 && t.minute > 55) || (t.hour == 0 && t.minute <= 10);
}

bool in_time_window(const str& hhmm, uint64_t ms, const str& zone) {
    local_time t = zone_time(ms, zone);
    int mm = minute_part(hhmm);
    return t.hour == hour_part(hhmm) && mm <= t.minute && t.minute < mm + time_window_minutes;
}

bool time_due(const str& hhmm, uint64_t previous_ms, uint64_t now_ms, const str& zone) {
    if (now_ms <= previous_ms) return false;
    int hh = hour_part(hhmm), mm = minute_part(hhmm);
    if (hh < 0 || hh > 23 || mm < 0 || mm > 59) return false;
    str name = zone.empty() ? system_timezone() : zone;
    int64_t now = static_cast<int64_t>(now_ms / 1000);
    local_time t = get_localtime3(now, name);
    int64_t since_midnight = int64_t(t.hour) * 3600 + t.minute * 60 + t.second;
    // hh:mm of the local day that holds now; the zone's rules decide when
    // that is, so a day with a DST change is met at its real local time.
    int64_t due = get_time(name, t.year, t.month, t.day, hh, mm, 0);
    if (due == 0) due = now - since_midnight + int64_t(hh) * 3600 + mm * 60;
    if (due > now) {
        // Not yet today: the same time of the previous local day.
        local_time y = get_localtime3(now - since_midnight - 43200, name);
        int64_t before = get_time(name, y.year, y.month, y.day, hh, mm, 0);
        due = before != 0 ? before : due - 86400;
    }
    if (due < 0) return false;
    uint64_t due_ms = static_cast<uint64_t>(due) * 1000;
    return due_ms > previous_ms && due_ms <= now_ms;
}

bool midnight_reboot_check() {
    if (ctrl_read_registry(setting::reboot) != "next") return false;
    bool attempted = false;
    ctrl_run_mutex.lock("run_midnight_events", __LINE__);
    if (legs.size() == 0) {
        ctrl_write_registry(setting::reboot, str(), true);
        log_line(log_general, level_always, str("Automatic reboot"));
        midnight_sleep(10);
        if (!reboot_host()) log_line(log_general, level_always, str("Reboot failed"));
        midnight_sleep(60);
        attempted = true;
    }
    ctrl_run_mutex.unlock("run_midnight_events", __LINE__);
    return attempted;
}

void domain_midnight_events(uint64_t previous_ms, uint64_t now_ms) {
    ctrl_run_mutex.lock("domain_midnight_events", __LINE__);
    const str midnight("00:00");
    std::vector<int> domain_rows = rows_of(domains);
    std::vector<int> user_rows = rows_of(users);

    for (int domain : domain_rows) {
        str to = domains.get(domain, "email_cdr");
        if (to.empty() || !midnight_mail.domain_cdr) continue;
        if (!time_due(midnight, previous_ms, now_ms, domain_timezone(domain))) continue;
        midnight_mail.domain_cdr(domain, to, domains.get(domain, "cdr_as_att"));
        pause_one_second();
    }

    str hosted = ctrl_read_registry(setting::hosted_email_address);
    for (int domain : domain_rows) {
        if (hosted.empty() || !midnight_mail.domain_status) break;
        if (!time_due(midnight, previous_ms, now_ms, domain_timezone(domain))) continue;
        midnight_mail.domain_status(domain, hosted);
        pause_one_second();
    }

    for (int account : user_rows) {
        str to = users.get(account, "email_cdr");
        if (to.empty() || !midnight_mail.user_cdr) continue;
        int domain = user_domain(account);
        str mode = domains.get(domain, "cdr_as_att");
        str zone = users.cell_is(account, "type", "extensions") ? user_timezone(account) : domain_timezone(domain);
        str own_time = users.get(account, "cdr_time");
        // An account with its own time gets its records at the first wake-up
        // at or after that time, else at midnight: once a day either way.
        if (!own_time.empty()) {
            if (time_due(own_time, previous_ms, now_ms, zone)) {
                midnight_mail.user_cdr(domain, account, to, false, mode);
                pause_one_second();
            }
        } else if (time_due(midnight, previous_ms, now_ms, zone)) {
            midnight_mail.user_cdr(domain, account, to, true, mode);
            pause_one_second();
        }
    }

    reset_extensions(domain_rows, user_rows, "reset_dnd", "dnd", is_true, "false", previous_ms, now_ms);
    reset_extensions(domain_rows, user_rows, "reset_hot", "cfr", is_set, "", previous_ms, now_ms, true);
    reset_extensions(domain_rows, user_rows, "reset_block_cid", "block_cid", is_true, "false", previous_ms, now_ms);

    for (int domain : domain_rows) {
        if (!domains.cell_is(domain, "midnight_logout", "true")) continue;
        if (!time_due(midnight, previous_ms, now_ms, domain_timezone(domain))) continue;
        str domain_text(domain, 0);
        for (int account : user_rows) {
            if (users.get(account, "domain") != domain_text || !users.cell_is(account, "type", "acds")) continue;
            int queue = users.get_int(account, "id");
            if (!acds.has_row(queue)) continue;
            acds.set(queue, "agents", str(), db_table::to_file, db_table::notify);
            str name = user_name(account);
            log_line(log_app, level_trace, "All agents have been logged out from ACD %s", &name);
            pause_one_second();
        }
    }
    ctrl_run_mutex.unlock("domain_midnight_events", __LINE__);
}

void run_midnight_events() {
    midnight_sleep(10);
    load_cdr_tables();
    midnight_sleep(10);
    uint64_t previous = midnight_clock();
    for (;;) {
        local_time t = zone_time(midnight_clock(), str());
        midnight_sleep((15 - t.minute % 15) * 60 - t.second);
        midnight_reboot_check();
        uint64_t now = midnight_clock();
        domain_midnight_events(previous, now);
        previous = now;
    }
}
