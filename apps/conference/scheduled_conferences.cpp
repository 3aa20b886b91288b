#include "apps/conference/scheduled_conferences.h"

#include <list>
#include <map>
#include <vector>

#include "apps/common/app_hooks.h"
#include "apps/conference/conference_cobj.h"
#include "apps/conference/conference_invitations.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/hooks.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "db/wipers.h"
#include "net/bytes.h"
#include "net/text_list.h"
#include "settings/settings_registry.h"
#include "webfiles/dictionary.h"

namespace {

int64_t now_seconds() { return static_cast<int64_t>(ms_timestamp().value / 1000); }

// Takes an "AM"/"PM" (or "A"/"P") suffix off the time; pm tells which.
str without_day_half(const str& time, bool& am, bool& pm) {
    str t = time.trim(str::lws);
    str upper = t.to_upper();
    am = pm = false;
    for (const char* suffix : {"PM", "P", "AM", "A"}) {
        int n = static_cast<int>(std::char_traits<char>::length(suffix));
        if (upper.length() >= n && upper.substr(upper.length() - n) == suffix) {
            (suffix[0] == 'P' ? pm : am) = true;
            return t.left(t.length() - n).trim(str::lws);
        }
    }
    return t;
}

bool pin_in_use(int room_account, const str& pin) {
    for (int row : schedules.search("id", str(room_account, 0), db_table::no_limit, 0, false))
        if (schedules.get(row, "upin") == pin || schedules.get(row, "mpin") == pin) return true;
    return false;
}

// The policy as the page's dictionary names it, else as stored.
str policy_text(const str& page, const str& value, const str& language) {
    str text = translate_if_present(page, value, language);
    return text.empty() ? html_escape(value) : text;
}

}  // namespace

int64_t parse_conference_time(const str& zone, const str& date_text, const str& time_text, int64_t now) {
    local_time today = get_localtime3(now, zone);
    str date = date_text.trim(str::lws);
    if (date.empty()) date = str_format("%d/%d/%d", today.month, today.day, today.year);
    str time = time_text.trim(str::lws);
    if (time.empty()) {
        log_line(log_app, level_event, "Invalid time %s %s", &date_text, &time_text);
        return 0;
    }
    int month = 0, day = 0, year = date.field(2, '/').to_int();
    if (year == 0) year = today.year;
    if (year < 100) year += 2000;
    if (date.contains('/')) {
        month = date.field(0, '/').to_int();
        day = date.field(1, '/').to_int();
    }
    bool am = false, pm = false;
    str clock = without_day_half(time, am, pm);
    int hour = clock.field(0, ':').to_int(), minute = clock.field(1, ':').to_int();
    int second = clock.field(2, ':').to_int();
    // On the 12-hour clock 12 PM is noon and 12 AM midnight.
    if (pm && hour < 12) hour += 12;
    if (am && hour == 12) hour = 0;
    if (!clock.field(0, ':').is_integer()) return 0;
    return get_time(zone, year, month, day, hour, minute, second);
}

int64_t parse_conference_time(const str& zone, const str& date, const str& time) {
    return parse_conference_time(zone, date, time, now_seconds());
}

str generate_conference_pin(int length, int room_account, const str& avoid) {
    str pin;
    for (int draw = 0; draw < 20; draw++) {
        pin = str();
        for (int i = 0; i < length; i++) pin.append_char(static_cast<char>('0' + random_below(10)));
        if (!(pin == avoid) && !pin_in_use(room_account, pin)) break;
    }
    return pin;
}

int create_scheduled_conference(const conference_booking& b) {
    int moderator = b.moderator.to_int();
    if (moderator <= 0 || !users.has_row(moderator) || !(users.cell_is(moderator, "type", "extensions"))) {
        log_line(log_app, level_event, str("Creating conference: User not found"));
        return 0;
    }
    int domain = user_domain(moderator);
    int room = find_user(domain, b.room, false, false);
    if (!room) {
        log_line(log_app, level_event, "Conference room %s not found", &b.room);
        return 0;
    }
    if (!(users.cell_is(room, "type", "conferences"))) {
        log_line(log_app, level_event, "Account %s is not a conference", &b.room);
        return 0;
    }
    int length = scheduled_pin_length(conferences.get_int(users.get_int(room, "id"), "length"));
    str zone = user_timezone(moderator);
    int64_t start = parse_conference_time(zone, b.date, b.start_time);
    int64_t end = parse_conference_time(zone, b.date, b.end_time);
    // A conference that ends before it starts would admit nobody and
    // expire at once.
    if (!start || !end || end <= start) {
        log_line(log_app, level_event, str("Setup conference: Start or end time not okay"));
        return 0;
    }
    str mpin = generate_conference_pin(length, room, str());
    // Equal PINs would make the moderator a participant.
    str upin = generate_conference_pin(length, room, mpin);
    int row = schedules.new_row(false);
    if (!row) return 0;
    auto put = [row](const char* column, const str& value) {
        schedules.set(row, str(column), value, db_table::in_memory, db_table::silently);
    };
    put("id", str(room, 0));
    put("name", b.name);
    put("upin", upin);
    put("mpin", mpin);
    put("start", str_format("%u", static_cast<unsigned>(start)));
    put("end", str_format("%u", static_cast<unsigned>(end)));
    put("moderator", str(moderator, 0));
    put("emails", b.emails);
    put("record", b.record);
    put("mod_enter", b.mod_enter);
    put("mod_exit", b.mod_exit);
    put("initiate_call", b.initiate_call);
    schedules.set(row, "status", str("pending"), db_table::to_file, db_table::notify);
    send_conference_invitations(row);
    replace_invitation_calls(row);
    return row;
}

void replace_invitation_calls(int schedule) {
    int moderator = schedules.get_int(schedule, "moderator");
    call_hook(app_hooks.remove_timed_calls, moderator, str("conf_join"), schedule);
    str start = schedules.get(schedule, "start");
    if (!(schedules.cell_is(schedule, "initiate_call", "true")) || start.empty()) return;
    int domain = user_domain(moderator);
    for (const str& item : split_to_list(schedules.get(schedule, "emails"), ';')) {
        if (!item.is_integer()) continue;
        call_hook(app_hooks.add_timed_call, static_cast<int64_t>(start.to_unsigned()) * 1000, moderator,
                  str("conf_join"), to_global_number(domain, item.trim(str::lws)), str(schedule, 0));
    }
}

str scheduled_conferences_table(const str& page_text, int moderator, const str& page_language) {
    str zone = user_timezone(moderator);
    str page = html_escape(page_text.field(0, '?').trim_left('/'));
    // The policies in the prompt language of the moderator's domain.
    str language = get_account_domain_audio_language(moderator);
    std::map<str, str> rows;
    for (int row : schedules.search("moderator", str(moderator, 0), db_table::no_limit, 0, false)) {
        int room = schedules.get_int(row, "id");
        str start = schedules.get(row, "start"), mpin = schedules.get(row, "mpin");
        str name = html_escape(schedules.get(row, "name"));
        str alias = html_escape(user_name(room));
        str upin = html_escape(schedules.get(row, "upin"));
        str shown_mpin = html_escape(mpin);
        const char* recorded = schedules.cell_is(row, "record", "true") ? " (R)" : "";
        const char* calls = schedules.cell_is(row, "initiate_call", "true") ? " (A)" : "";
        str when = start.empty() ? str() : format_date_time(start, zone, page_language, true, true);
        str links = str_format(
            " <a href=\"%s?delete_conf=%d\" onclick=\"return confirm_delete();\">"
            "<img src=\"img/delete.gif\"></a>",
            &page, row);
        links += str_format(" <a href=\"%s?sched_conf=%d\"><img src=\"img/calendar.gif\"></a>", &page, row);
        if (!mpin.empty() && file_size(conference_recording_file(mpin)) > 0)
            links += str_format(" <a href=\"%s?load_conf=%d\"><img src=\"img/speaker.gif\"></a>", &page, row);
        links += str_format(" <img src=\"img/down_arrow.png\" onclick=\"return show_details('conf_%d');\" />", row);
        str line = str_format("<tr><td>%s%S%S</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n",
                              &name, recorded, calls, &when, &alias, &shown_mpin, &upin, &links);
        str enter = policy_text(page, schedules.get(row, "mod_enter"), language);
        str exit = policy_text(page, schedules.get(row, "mod_exit"), language);
        line += str_format(
            "<tr id=conf_%d style=\"display:none\"><td colspan=\"3\">%s</td><td colspan=\"3\">%s</td>"
            "</tr>\r\n",
            row, &enter, &exit);
        // In start order; schedules of one start and room keep their row order.
        str start_key(start.to_unsigned(), 0);
        while (start_key.length() < 10) start_key = str("0") + start_key;
        str row_key(row, 0);
        while (row_key.length() < 10) row_key = str("0") + row_key;
        rows[start_key + str(" ") + alias + str(" ") + row_key] = line;
    }
    str out;
    for (const auto& [key, line] : rows) out += line + str("\r\n");
    return out;
}

void delete_scheduled_conference(int schedule) {
    if (!schedules.has_row(schedule)) return;
    clear_scheduled_conference(schedule);
    schedules.delete_row(schedule);
}

void update_scheduled_conference_status(int64_t now) {
    int64_t expiry = ctrl_read_registry(setting::conf_expiry).to_unsigned();
    std::vector<int> expired;
    for (int row = schedules.first_row(); row; row = schedules.next_row(row)) {
        str start_text = schedules.get(row, "start"), end_text = schedules.get(row, "end");
        if (start_text.empty() || end_text.empty()) continue;
        int64_t start = start_text.to_unsigned(), end = end_text.to_unsigned();
        str status;
        if (now > start && now < end)
            status = str("underway");
        else if (now > end)
            status = str("expired");
        if (!status.empty() && !(schedules.get(row, "status") == status))
            schedules.set(row, "status", status, db_table::to_file, db_table::notify);
        // A recorded conference stays until it is deleted, with its file.
        if (now > end && now - end > expiry && !(schedules.cell_is(row, "record", "true"))) expired.push_back(row);
    }
    for (int row : expired) {
        str name = schedules.get(row, "name");
        log_line(log_app, level_detail, "Deleting expired conference %s", &name);
        delete_scheduled_conference(row);
    }
}

void update_scheduled_conference_status() { update_scheduled_conference_status(now_seconds()); }

void clear_scheduled_conference(int schedule) {
    str mpin = schedules.get(schedule, "mpin");
    if (!mpin.empty()) {
        // The row may come from a restored archive: its PIN names a file
        // only where the name stays in the recordings folder.
        str file = conference_recording_file(mpin);
        if (path_inside_root(file)) remove_file(file, 1);
    }
    if (schedules.cell_is(schedule, "initiate_call", "true"))
        call_hook(app_hooks.remove_timed_calls, schedules.get_int(schedule, "moderator"), str("conf_join"), schedule);
}
