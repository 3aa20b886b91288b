// Policy recordings of calls and their file names. Control side, under
// ctrl_run_mutex.
#include "callcontrol/call_recording.h"

#include <set>
#include <vector>

#include "callcontrol/call_events.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_recording_handlers.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_types.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"

namespace {

bool name_part_char(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' || c == '#' ||
           c == '*' || c == '_' || c == '-';
}

// An account's or domain's name as a folder: the name part characters and
// single dots, never a leading dot (so never "." or "..").
str folder_name_part(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (name_part_char(c))
            out += static_cast<char>(c);
        else if (c == '.' && !out.empty() && out.at(out.length() - 1) != '.')
            out += '.';
    }
    return out;
}

bool is_sip_destination(const str& name) {
    str scheme = name.field(0, ':').to_lower();
    return name.contains(':') && (scheme == "sip" || scheme == "sips");
}

// The name as a relative path below "recordings/": no run of dots, no empty
// or "." folder, no leading "/".
str below_recordings(const str& name) {
    str collapsed;
    for (int i = 0; i < name.length(); i++) {
        int c = name.at(i);
        if (c == '.' && collapsed.length() > 0 && collapsed.at(collapsed.length() - 1) == '.') continue;
        collapsed += static_cast<char>(c == '\\' ? '/' : c);
    }
    std::vector<str> parts;
    for (int k = 0;; k++) {
        str part = collapsed.field(k, '/');
        if (part.empty()) break;
        if (part == ".") continue;
        parts.push_back(part);
    }
    str out;
    if (parts.empty() || !(parts[0] == c_recordings)) out = c_recordings;
    for (const str& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// The table of the account's own recording policy, when it has one.
db_table* policy_table(const str& type) {
    if (type == "extensions") return &extensions;
    if (type == "acds") return &acds;
    if (type == "hunts") return &hunts;
    return nullptr;
}

}  // namespace

str recording_name_part(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++)
        if (name_part_char(text.at(i))) out += static_cast<char>(text.at(i));
    return out;
}

bool recording_wanted(int account, const str& account_column, int domain, const str& domain_column) {
    if (account) {
        db_table* table = policy_table(users.get(account, "type"));
        if (table) {
            str own = table->get(users.get_int(account, "id"), account_column);
            if (own == "true") return true;
            if (own == "false") return false;
        }
    }
    return domains.cell_is(domain, domain_column, "true");
}

str recording_announcement(int domain) {
    return domains.cell_is(domain, "rec_message", "true") ? str("$a/bi_recording.wav") : str();
}

namespace {

// Copies the template's characters from i on to out up to its next
// placeholder and returns the placeholder's letter in lower case ('$' for
// "$$"), or -1 at the end (a lone '$' at the end is dropped); i moves past
// what was read.
int next_placeholder(const str& templ, int& i, str& out) {
    while (i < templ.length()) {
        int c = templ.at(i++);
        if (c != '$') {
            out += static_cast<char>(c);
            continue;
        }
        if (i >= templ.length()) return -1;
        int letter = templ.at(i++);
        if (letter >= 'A' && letter <= 'Z') letter += 'a' - 'A';
        return letter;
    }
    return -1;
}

}  // namespace

str expand_recording_name(const str& templ, int domain, int account, const str& tag, const str& caller,
                          const str& called, const str& zone, const str& cmc, const str& port, const str& extra) {
    str out, date, time;
    int literal_start = 0;  // where the text copied since the last placeholder begins
    for (int i = 0, letter; (letter = next_placeholder(templ, i, out)) >= 0;) {
        switch (letter) {
        case '$': out += '$'; break;
        case 'a': out += folder_name_part(user_name(account)); break;
        case 'o':
        case 'm': out += folder_name_part(domain_name(domain)); break;
        case 'r': out += c_recordings; break;
        case 'i': out += recording_name_part(tag); break;
        case 'u': out += recording_name_part(called); break;
        case 'n': out += recording_name_part(caller); break;
        case 'x':
            if (extra.empty())
                out = out.left(literal_start);
            else
                out += recording_name_part(extra);
            break;
        case 'd':
        case 't':
            if (date.empty()) {
                str local = local_time_text(static_cast<int64_t>(ms_timestamp().seconds()), zone);
                date = local.field(0, ' ') + local.field(1, ' ') + local.field(2, ' ');
                str clock = local.field(3, ' ');
                time = clock.field(0, ':') + clock.field(1, ':') + clock.field(2, ':');
            }
            out += letter == 'd' ? date : time;
            break;
        case 'c': out += cmc.empty() ? str("%cmc%") : recording_name_part(cmc); break;
        case 'l': out += recording_name_part(port); break;
        default: break;
        }
        literal_start = out.length();
    }
    return is_sip_destination(out) ? out : below_recordings(out);
}

void start_call_recording(int call_object, int leg, int account, const str& tag, const str& extra) {
    str templ = ctrl_read_registry(setting::record_location);
    if (templ.empty()) return;
    bool compress = !(ctrl_read_registry(setting::record_compress) == "false");
    str cmc = cobjs.get(call_object, "cmc");
    str port = legs.get(leg, "id");
    int domain = user_domain(account);
    str caller = ask_hook(call_hooks.uri_to_dial_string, cobjs.get(call_object, "from"), domain);
    str called = ask_hook(call_hooks.uri_to_dial_string, legs.get(leg, "to"), domain);
    str zone = is_extension(account) ? user_timezone(account) : domain_timezone(domain);
    str name = expand_recording_name(templ, domain, account, tag, caller, called, zone, cmc, port, extra);
    str files = legs.get(leg, "rec");
    for (int k = 0;; k++) {
        str word = files.field(k, ' ');
        if (word.empty()) break;
        if (word == name) return;
    }
    legs.set(leg, "rec", files.empty() ? name : files + str(" ") + name, db_table::to_file, db_table::notify);
    log_line(log_app, level_trace, "The call %d, leg %d is being recorded at %s", call_object, leg, &name);
    post_set_recording(port, str(c_tape), name, compress, false, recording_announcement(domain));
    if (!ask_hook(call_hooks.allocate_message, account, str("record"), name, caller, called,
                  cobjs.get(call_object, "id")))
        log_line(log_app, level_event, "Allocate message failed for %s", &name);
}

str expand_account_placeholders(const str& templ, int account, const str& from) {
    str out;
    for (int i = 0, letter; (letter = next_placeholder(templ, i, out)) >= 0;) {
        str value;
        switch (letter) {
        case '$': out += '$'; continue;
        case 'f':
            if (from.empty()) return str();
            return name_addr(from).get_uri().get_user();
        case 'a':
            if (account) value = user_ani(account);
            break;
        case 'u':
            if (account) value = user_name(account);
            break;
        case '1':
        case '2':
        case '3':
            if (account) value = users.get(account, str("param") + str(static_cast<char>(letter), 1));
            break;
        default: continue;
        }
        if (value.empty()) return str();
        out += value;
    }
    return out;
}

void set_leg_recording(const str& call_id, const str& state) {
    int leg = call_id.empty() ? 0 : legs.find("id", call_id);
    if (!leg) {
        log_line(log_sip, level_error, "Record: Call %s not found", &call_id);
        return;
    }
    // Only the phone of one of the system's own extensions records on
    // demand: the recording becomes a message of that extension.
    if (!leg_of_extension(leg)) return;
    std::set<str> modes;
    str rm = legs.get(leg, "rm");
    for (int k = 0; k < rm.length();) {
        int end = k;
        while (end < rm.length() && rm.at(end) != ' ') end++;
        if (end > k) modes.insert(rm.substr(k, end - k));
        k = end + 1;
    }
    int call_object = legs.get_int(leg, "ref");
    const str adhoc("adhoc"), id("record");
    if (state == "on") {
        observe(call_observers.recording_switch, leg, true);
        int account = legs.get_int(leg, "ext");
        int message = account ? ask_hook(call_hooks.create_message, call_object, account, str("rec")) : 0;
        str file = message ? messages.get(message, "filename") : str();
        if (!file.empty()) {
            int domain = cobjs.get_int(call_object, "domain");
            post_set_recording(call_id, id, file, true, false, recording_announcement(domain));
            log_line(log_app, level_trace, "The call %d, leg %d is being recorded at %s", call_object, leg, &file);
            modes.insert(adhoc);
        }
    } else if (state == "off") {
        observe(call_observers.recording_switch, leg, false);
        post_set_recording(call_id, id, str(), true, false, str());
        log_line(log_app, level_trace, "The call %d, leg %d recording off", call_object, leg);
        modes.erase(adhoc);
    }
    str joined;
    for (const str& mode : modes) {
        if (!joined.empty()) joined += " ";
        joined += mode;
    }
    legs.set(leg, "rm", joined, db_table::to_file, db_table::notify);
}
