// Free lines, permissions, call owners, and joining legs. Control side,
// under ctrl_run_mutex; ports are reached through bus posts only.
#include "callcontrol/call_joins.h"

#include <cstdint>
#include <set>

#include "bus/bus.h"
#include "bus/dialog_start_messages.h"
#include "callcontrol/account_state_listeners.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_media_routing.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_playback_handlers.h"
#include "core/constant_strings.h"
#include "core/dial_patterns.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"
#include "sip/sip_message.h"
#include "sip/sip_reasons.h"

namespace {

str number(int n) { return str(n, 0); }

void publish_account(int account) {
    if (account) account_state_listeners.notify(account);
}

// The name of the music row when it names an existing file, else empty.
str moh_row_file(int row) {
    if (row <= 0 || !mohs.has_row(row)) return str();
    str name = mohs.get(row, "name");
    return !name.empty() && name.file_exists() ? name : str();
}

// The party text with its user part in the domain's local dialling form.
str local_party(const str& text, int domain) {
    name_addr party(text);
    sip_uri& uri = party.get_uri();
    uri.set_user(number_to_local(domain, uri.get_user()));
    return party.text();
}

}  // namespace

bool extension_has_free_line(int extension, bool check_call_waiting, bool any_leg_busy) {
    if (!extension) return true;
    // Whether the extension has a leg at all is counted by the index; only
    // a limit of lines needs its legs, which grow with its running calls.
    auto no_leg = [&] { return legs.count("ext", number(extension)) == 0; };
    if (check_call_waiting && get_extension_setting(extension, "cw") == "false") return no_leg();
    str lines = get_extension_setting(extension, "lines");
    if (lines.empty()) return true;
    if (any_leg_busy) return no_leg();
    std::set<int> rows = legs.search("ext", number(extension), db_table::no_limit, 0, false);
    int n = lines.to_int();
    std::set<str> calls;
    for (int leg : rows) {
        if (static_cast<int>(calls.size()) >= n) break;
        calls.insert(legs.get(leg, "ref"));
    }
    return static_cast<int>(calls.size()) < n;
}

namespace {

// A text of 1 to 18 decimal digits as a number; false for any other.
bool whole_number(const str& text, int64_t& value) {
    if (text.empty() || text.length() > 18) return false;
    value = 0;
    for (int i = 0; i < text.length(); i++) {
        char c = text.at(i);
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// The item "low-high" of two whole numbers as a range; false for any
// other item.
bool numeric_range(const str& item, int64_t& low, int64_t& high) {
    int dash = item.find("-");
    if (dash <= 0) return false;
    return whole_number(item.substr(0, dash), low) && whole_number(item.substr(dash + 1), high);
}

}  // namespace

bool account_in_list(int account, const str& list, bool empty_allows) {
    str items = list.trim(str(" \t\r\n"));
    if (items.empty()) return empty_allows;
    if (items == "*") return true;
    str name = user_name(account);
    if (name.empty()) return false;
    int64_t n = 0;
    bool numeric = whole_number(name, n);
    for (int k = 0;; k++) {
        str item = list.word(k, str(" \t"));
        if (item.empty()) return false;
        if (item == "*") return true;
        int64_t low = 0, high = 0;
        // A range decides for a numeric name only when the name lies in it:
        // the items after a range that misses still count.
        if (numeric_range(item, low, high)) {
            if (numeric && low <= n && n <= high) return true;
            continue;
        }
        if (match_dial_pattern(name, item)) return true;
    }
}

bool user_permits(int account, int target, const str& column, bool empty_allows) {
    return account_in_list(target, get_extension_setting(account, column), empty_allows);
}

bool may_pick_up(int caller, int target) {
    if (!caller || !target) return false;
    return caller == target || user_permits(caller, target, str("pickups"), false);
}

void set_cobj_account(int call_object, int account, const str& type) {
    int old = cobjs.get_int(call_object, "iu");
    cobjs.set(call_object, "iu", account ? number(account) : str(), db_table::in_memory, db_table::silently);
    cobjs.set(call_object, "type", type, db_table::to_file, db_table::notify);
    if (old != account) {
        publish_account(old);
        publish_account(account);
    }
}

void connect_legs(const str& port_a, const str& port_b, bool answer) {
    post_set_moh_file(port_b, str(), 0, -512);
    post_set_moh_file(port_a, str(), 0, -512);
    if (answer) {
        for (const str* port : {&port_b, &port_a})
            post_set_dialog_state(legs.find("id", *port), *port, str(), false, false, false, str(), 200, c_ok, str(),
                                  false);
    }
    post_connect_calls(port_b, port_a);
}

void pickup_leg(int c, int m, int j) {
    str port_m = legs.get(m, "id"), port_j = legs.get(j, "id");
    int old = call_object_of_leg(m);
    const call_app* app = find_call_app(cobjs.get(c, "type"));
    if (!app || !(app->flags & app_group_pickup)) {
        post_clear_dialog_timeout(port_j);
        hangup_other_legs(c, j, 486, sip_reason(486));
        // A bare attendant call for j: no owner, no application state.
        set_cobj_account(c, 0, str("attendant"));
        cobjs.set(c, "is", str(), db_table::in_memory, db_table::silently);
        cobjs.set(c, "leg", number(j), db_table::to_file, db_table::notify);
        post_set_moh_file(port_j, str(), 0, -512);
    }
    legs.set(m, "ref", number(c), db_table::to_file, db_table::notify);
    connect_legs(port_j, port_m, true);
    set_leg_state(j, str("connected"));
    dialog_response answer;
    answer.call_id = port_m;
    answer.code = 200;
    answer.explanation = c_ok;
    answer.redirect = legs.get(m, "source");
    call_on_response(answer);
    str old_from = cobjs.get(old, "from"), from = cobjs.get(c, "from");
    if (old && old != c) hangup_all_legs(old, 486, sip_reason(486));
    post_set_dialog_cid(port_m, old_from, from, false);
    post_set_dialog_cid(port_j, from, old_from, false);
}

str get_ringback_file(int account, const str& account_type) {
    str rf = users.get(account, "rf");
    if (account_type == "hunts") {
        str file = moh_row_file(rf.to_int());
        if (!file.empty()) return file;
    }
    if (!rf.empty() && rf.file_exists()) return rf;
    str file = moh_row_file(domains.get_int(user_domain(account), "rb"));
    return file.empty() ? str(c_file_ringback) : file;
}

std::vector<int> invite_registrations(const std::set<int>& rows, int call_object, int calling_leg, const str& from,
                                      const str& to, int extension, bool secure, const str& alert_info,
                                      const str& picture) {
    std::vector<int> result;
    if (rows.empty()) return result;
    int domain = cobjs.get_int(call_object, "domain");
    str diversion = cobjs.get(call_object, "diversion");
    bool lock = ctrl_read_registry(setting::codec_lock) == "true";
    str local_from = local_party(from, domain), local_to = local_party(to, domain);
    str codecs = get_extension_setting(extension, "codecs");
    str other_side = legs.get(calling_leg, "id");
    str pai;
    int calling_extension = legs.get_int(calling_leg, "ext");
    if (domains.cell_is(domain, "extn_pai", "true") && calling_extension)
        pai = user_name_addr(calling_extension, str());
    for (int registration : rows) {
        str sip_id = new_call_id();
        int user = registrations.get_int(registration, "fuser");
        str reg_id = registrations.get(registration, "callid");
        int leg = create_leg(false, str(), sip_id, local_from, local_to, call_object, 0, secure);
        if (!leg) continue;
        start_dialog_args a;
        a.call_id = sip_id;
        a.registration = reg_id;
        a.other_side = other_side;
        a.secure = secure;
        a.username = user_name(user);
        a.password = extensions.get(extension_row(user), "password");
        a.uri = registrations.get(registration, "contact");
        a.from = local_from;
        a.to = local_to;
        a.pai = pai;
        a.alert_info = alert_info;
        a.picture = picture;
        a.diversion = diversion;
        a.codecs = codecs;
        a.codec_lock = lock;
        post_start_dialog(a);
        legs.set(leg, "ext", number(extension), db_table::in_memory, db_table::silently);
        legs.set(leg, "pic", picture, db_table::in_memory, db_table::silently);
        legs.set(leg, "reg", reg_id, db_table::to_file, db_table::notify);
        result.push_back(leg);
    }
    publish_account(extension);
    return result;
}

void connect_answered_leg(int call_object, int primary, const str& primary_port, int answered,
                          const str& answered_port) {
    int extension = legs.get_int(primary, "ext");
    if (extension) set_extension_value(extension, str("call_return"), str());
    post_clear_dialog_timeout(primary_port);
    for (int leg : legs.search("ref", number(call_object), db_table::no_limit, 0, false))
        if (leg != primary && leg != answered) hangup_leg(call_object, leg, cancelled_elsewhere, c_request_terminated);
    connect_legs(primary_port, answered_port, true);
}
