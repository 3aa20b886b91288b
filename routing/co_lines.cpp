#include "routing/co_lines.h"

#include <map>
#include <set>
#include <vector>

#include "callcontrol/call_charging.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_delete.h"
#include "db/account_identity.h"
#include "db/account_order.h"
#include "db/http_session.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "net/text_list.h"
#include "settings/settings_registry.h"
#include "sip/sip_uri.h"

namespace {

str number(int n) { return str(n, 0); }

std::vector<int> lines_of_trunk(int trunk) {
    std::set<int> rows = colines.search("trunk", number(trunk), db_table::no_limit, 0, false);
    return std::vector<int>(rows.begin(), rows.end());
}

// The "name[:type]" entries of a list text: name and type by the first two
// ":"-separated fields, runs of ":" counting as one and a leading one
// skipped.
void split_entry(const str& entry, str& name, str& type) {
    str rest = entry.trim_left(':');
    int colon = -1;
    for (int i = 0; i < rest.length(); i++)
        if (rest.at(i) == ':') {
            colon = i;
            break;
        }
    if (colon < 0) {
        name = rest;
        type = str();
        return;
    }
    name = rest.left(colon);
    str after = rest.substr(colon).trim_left(':');
    int next = -1;
    for (int i = 0; i < after.length(); i++)
        if (after.at(i) == ':') {
            next = i;
            break;
        }
    type = next < 0 ? after : after.left(next);
}

// The URI parameter of a marking: present under the name (without case)
// with exactly the value.
bool marking_matches(const str& uri_text, const str& name, const str& value) {
    if (uri_text.empty()) return false;
    sip_uri uri(uri_text);
    return uri.has_param(name) && uri.get_param(name) == value;
}

// The To header's URI: the text in angle brackets, else the text itself.
str to_uri_of(const str& to) {
    int open = -1, close = -1;
    for (int i = 0; i < to.length(); i++) {
        if (to.at(i) == '<' && open < 0) open = i;
        if (to.at(i) == '>' && open >= 0) {
            close = i;
            break;
        }
    }
    if (open >= 0 && close > open) return to.substr(open + 1, close - open - 1);
    return to.trim(' ');
}

std::map<int, rtimestamp> last_allocation_mail;

void send_allocation_mail(int trunk) {
    if (!trunks.get(trunk, "send_email").equals("true")) return;
    rtimestamp now = rtimestamp::current();
    auto it = last_allocation_mail.find(trunk);
    if (it != last_allocation_mail.end() && now.seconds_since(it->second) < co_line_mail_period) return;
    last_allocation_mail[trunk] = now;
    str list, permission;
    list_trunk_co_lines(trunk, list, permission);
    str name = trunks.get(trunk, "name");
    send_admin_event_email(
        setting::email_coline_allocation, str_format("CO-line allocation failed on trunk %s", &name),
        wrap_text_lines(str_format("All lines %s are busy. This is a notification email. Do not reply.", &list), 72),
        str());
}

}  // namespace

void forget_co_line_mails() { last_allocation_mail.clear(); }

int co_line_account(int line) { return users.find("type", str("colines"), "id", number(line)); }

void list_trunk_co_lines(int trunk, str& list, str& permission) {
    list = str();
    permission = str();
    for (int line : lines_of_trunk(trunk)) {
        int account = co_line_account(line);
        if (!account) continue;
        if (permission.empty()) permission = users.get(account, "dialog_subscribe");
        if (!list.empty()) list += ' ';
        list += user_name(account);
        str type = colines.get(line, "type");
        if (!type.empty()) list += str(":") + type;
    }
}

void set_trunk_co_lines(int trunk, const str& list, const str& permission, http_session& session) {
    std::set<str> entries;
    for (int i = 0; i < list.length();) {
        while (i < list.length() && list.at(i) == ' ') i++;
        int from = i;
        while (i < list.length() && list.at(i) != ' ') i++;
        if (i > from) entries.insert(list.substr(from, i - from));
    }
    for (int line : lines_of_trunk(trunk)) {
        int account = co_line_account(line);
        if (!account) continue;
        str name = user_name(account);
        bool kept = false;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            str entry_name, entry_type;
            split_entry(*it, entry_name, entry_type);
            if (entry_name != name) continue;
            users.set(account, "dialog_subscribe", permission, db_table::to_file, db_table::notify);
            colines.set(line, "type", entry_type, db_table::to_file, db_table::notify);
            log_line(log_trunk, level_verbose, "coline %s already existis", &name);
            entries.erase(it);
            log_line(log_trunk, level_verbose, "Erasing coline %s from the list", &name);
            kept = true;
            break;
        }
        if (!kept) {
            log_line(log_trunk, level_verbose, "Deleting coline %s (user = %d) from the system", &name, account);
            delete_user(account);
            if (colines.has_row(line)) colines.delete_row(line);
        }
    }
    for (const str& entry : entries) {
        str name, type;
        split_entry(entry, name, type);
        if (name.empty()) continue;
        log_line(log_trunk, level_verbose, "coline %s is being created, size = %d", &name, 1);
        session.set(str("id"), str());
        int account = create_user(session, {name}, str("colines"));
        if (!account) {
            log_line(log_app, level_info, "Could not create CO line %s", &name);
            break;
        }
        int line = colines.new_row(false);
        colines.set(line, "trunk", number(trunk), db_table::in_memory, db_table::silently);
        colines.set(line, "type", type, db_table::in_memory, db_table::silently);
        colines.write_row(line, true);
        users.set(account, "id", number(line), db_table::in_memory, db_table::silently);
        users.set(account, "dialog_subscribe", permission, db_table::in_memory, db_table::silently);
        users.write_row(account, true);
    }
}

bool expire_co_line(int line) {
    if (!colines.has_row(line)) return false;
    rtimestamp seized(colines.get(line, "ts"));
    int age = rtimestamp::current().seconds_since(seized);
    if (age <= ctrl_read_registry(setting::seize_timeout).to_int()) return false;
    release_coline(line);
    return true;
}

void expire_co_lines() {
    std::vector<int> seized;
    for (int line = colines.first_row(); line; line = colines.next_row(line))
        if (!colines.get(line, "user").empty()) seized.push_back(line);
    for (int line : seized) expire_co_line(line);
}

bool seize_co_line(int trunk, const str& excluded_type, int& line, int account, const str& request_uri, const str& to) {
    line = 0;
    std::vector<int> lines = lines_of_trunk(trunk);
    if (lines.empty()) return true;
    if (account) {
        int held = colines.find("user", number(account));
        if (held && !expire_co_line(held)) {
            line = held;
            return true;
        }
    }
    std::vector<int> candidates;
    for (int l : lines) {
        if (colines.get_int(l, "leg") != 0) continue;
        if (!colines.get(l, "user").empty() && !expire_co_line(l)) continue;
        if (colines.get(l, "type") == excluded_type) continue;
        candidates.push_back(l);
    }
    if (candidates.empty()) {
        send_allocation_mail(trunk);
        return false;
    }
    str to_uri = to_uri_of(to);
    for (int l : candidates) {
        str name = colines.get(l, "in");
        if (name.empty()) continue;
        bool on_to = colines.cell_is(l, "ih", "to");
        if (marking_matches(on_to ? to_uri : request_uri, name, colines.get(l, "iv"))) {
            line = l;
            return true;
        }
    }
    line = candidates.front();
    return true;
}

bool co_line_free_on_trunk(int trunk, int line) {
    if (!colines.has_row(line)) return false;
    return colines.get_int(line, "trunk") == trunk && colines.get(line, "leg").empty();
}

int seize_incoming_co_line(int trunk, const str& request_uri, const str& to) {
    int line = 0;
    if (!seize_co_line(trunk, c_output, line, 0, request_uri, to)) return -1;
    return line;
}
