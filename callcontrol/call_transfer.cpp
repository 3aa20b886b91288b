// Call transfer as a REFER inside a dialog or the SOAP API asks for it:
// attended (the Refer-To names a dialog of the transferring party's other
// call), park, blind, and blind with the transferring party waiting in a
// call of its own until the transfer succeeds or fails. Control side,
// under ctrl_run_mutex; ports are reached through bus posts.
#include <map>

#include "bus/dialog_event_messages.h"
#include "bus/notify_messages.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_media_routing.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_playback_handlers.h"
#include "callcontrol/call_routing.h"
#include "callcontrol/call_segments.h"
#include "callcontrol/incoming_calls.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_types.h"
#include "db/tables.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace {

str number(int n) { return str(n, 0); }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes of a URI header value undone; a broken escape stays as is.
str unescape(const str& text) {
    str out;
    for (int i = 0; i < text.length(); i++) {
        char c = text.at(i);
        if (c == '%' && i + 2 < text.length() && hex_digit(text.at(i + 1)) >= 0 && hex_digit(text.at(i + 2)) >= 0) {
            out += str(static_cast<char>(hex_digit(text.at(i + 1)) * 16 + hex_digit(text.at(i + 2))), 1);
            i += 2;
            continue;
        }
        out += str(c, 1);
    }
    return out;
}

// The value of the URI header (name compared without regard to case) in
// the text of a URI, unescaped; empty when absent.
str uri_header(const str& uri_text, const char* name) {
    int i = 0, n = uri_text.length();
    while (i < n && uri_text.at(i) != '?') i++;
    while (i < n) {
        int start = ++i;
        while (i < n && uri_text.at(i) != '&') i++;
        str item = uri_text.substr(start, i - start);
        int eq = 0;
        while (eq < item.length() && item.at(eq) != '=') eq++;
        if (eq < item.length() && item.left(eq).trim(' ').equals_nocase(name)) return unescape(item.substr(eq + 1));
    }
    return str();
}

str trim_space(const str& text) {
    int a = 0, b = text.length();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (a < b && space(text.at(a))) a++;
    while (b > a && space(text.at(b - 1))) b--;
    return text.substr(a, b - a);
}

void notify_transfer_failed(int leg) {
    post_send_notify_dialog(legs.get(leg, "id"), str("refer"), str("message/sipfrag"), str("SIP/2.0 486 Busy Here\r\n"),
                            str());
}

// A new call object with every column of the given one.
int copy_call_object(int call_object) {
    std::map<str, str> values;
    cobjs.get_row(call_object, values);
    int copy = cobjs.new_row(false);
    if (!copy) return 0;
    cobjs.set_row(copy, values);
    cobjs.write_row(copy, true);
    return copy;
}

// Whether the transferring leg may name the replaced dialog: one of its
// own extension's dialogs or one that extension may pick up; a trunk leg
// only dialogs of its own trunk.
bool may_replace(int transferor, int replaced) {
    int extension = legs.get_int(transferor, "ext");
    if (extension && legs.get(transferor, "trunk").empty()) {
        int owner = cobjs.get_int(call_object_of_leg(replaced), "iu");
        return may_pick_up(extension, legs.get_int(replaced, "ext")) || may_pick_up(extension, owner);
    }
    int trunk = legs.get_int(transferor, "trunk");
    return trunk && legs.get_int(replaced, "trunk") == trunk;
}

void attended_transfer(int t, int c, const str& replaces) {
    int domain = cobjs.get_int(c, "domain");
    str call_id = trim_space(replaces.field(0, ';'));
    str to_tag, from_tag;
    for (int k = 1;; k++) {
        str param = trim_space(replaces.field(k, ';'));
        if (param.empty()) break;
        str name = param.field(0, '=').trim(' ').to_lower(), value = trim_space(param.fields_from(1, '='));
        if (name == "to-tag") to_tag = value;
        if (name == "from-tag") from_tag = value;
    }
    // The Call-ID alone names no dialog: both tags must match, and the
    // dialog must be the transferring party's own. Anything else leaves the
    // transferee's call as it is.
    int r = to_tag.empty() || from_tag.empty() ? 0 : find_leg_by_call_id(domain, call_id, from_tag, to_tag);
    if (r && (call_object_of_leg(r) == c || !may_replace(t, r))) {
        log_line(log_app, level_info, "Replaces: Call-ID %s is not a dialog of the transferring party", &call_id);
        notify_transfer_failed(t);
        return;
    }
    if (!r) {
        log_line(log_sip, level_event, "Replaces: Call-ID %s not found", &call_id);
        notify_transfer_failed(t);
        return;
    }
    int c2 = call_object_of_leg(r);
    int a = find_other_leg(c, t);
    int b = find_other_leg(c2, r);
    str from = cobjs.get(c, "from"), to = cobjs.get(c2, "to");
    str port_a = legs.get(a, "id"), port_b = legs.get(b, "id");
    if (a) post_move_ivr(legs.get(r, "id"), port_a);
    str cdrid = legs.get(r, "cid");
    cobjs.set(c2, "cdrid", cdrid, db_table::to_file, db_table::notify);
    cobjs.set(c, "cdrid", cdrid, db_table::to_file, db_table::notify);
    hangup_leg(c2, r, 486, c_busy);
    if (a) {
        legs.set(a, "ref", number(c2), db_table::to_file, db_table::notify);
        if (get_primary_leg(c2) == r) cobjs.set(c2, "leg", number(a), db_table::to_file, db_table::notify);
    }
    hangup_all_legs(c, 486, c_busy);
    if (!b) return;
    str state = legs.get(b, "state");
    if (state == c_onhold || state == c_connected) {
        post_set_moh_file(port_b, str(), 0, -512);
        set_leg_state(b, str(c_connected));
        int n = copy_call_object(c2);
        if (n) {
            cobjs.set(n, "leg", number(b), db_table::to_file, db_table::notify);
            cobjs.set(c2, "leg", str(), db_table::to_file, db_table::notify);
            legs.set(b, "ref", number(n), db_table::to_file, db_table::notify);
            if (a) legs.set(a, "ref", number(n), db_table::to_file, db_table::notify);
        }
        if (a) post_connect_calls(port_b, port_a);
        hangup_all_legs(c2, 486, c_busy);
        post_set_dialog_cid(port_b, from, to, true);
    }
    post_send_reinvite(port_b);
    if (a) set_leg_state(a, str(c_connected));
}

// The account the transfer is routed for: the transferring extension, or
// for a trunk that lets its calls be redirected the account that pays for
// the transferring trunk leg; 0 when there is none.
int transfer_account(int t) {
    int extension = legs.get_int(t, "ext");
    int trunk = legs.get_int(t, "trunk");
    if (extension && !trunk) return extension;
    if (trunk && trunks.cell_is(trunk, "redirect", "true")) return legs.get_int(t, "cu");
    return extension;
}

void blind_transfer(int t, int c, const sip_uri& uri) {
    int o = find_other_leg(c, t);
    if (!o) {
        log_line(log_app, level_info, str("REFER without existing call"));
        return;
    }
    int extension = legs.get_int(t, "ext");
    int trunk = legs.get_int(t, "trunk");
    int domain = cobjs.get_int(c, "domain");
    str user = uri.get_user();
    str park_code = domains.get(domain, "code_park");
    if (!park_code.empty()) {
        int orbit_account = user.empty() ? 0 : find_user(domain, user, false, false);
        bool orbit = orbit_account && is_orbit(orbit_account);
        bool coded = user.length() > park_code.length() && user.left(park_code.length()) == park_code;
        if (orbit || coded) {
            str orbit_name = orbit ? user : user.substr(park_code.length());
            if (!ask_hook(call_hooks.park_user_call, extension, t, orbit_name)) {
                log_line(log_app, level_event, "Failed to park the call on %s", &orbit_name);
                notify_transfer_failed(t);
            }
            return;
        }
    }
    // Who the transfer is routed for is settled before any leg moves, so
    // that a transfer that cannot be placed leaves the call as it was.
    int account = transfer_account(t);
    if (!account || user.empty()) {
        if (trunk)
            log_line(log_app, level_event, "REFER without a valid extension is not accepted on trunk %d %d", trunk,
                     legs.get_int(t, "cu"));
        else
            log_line(log_app, level_event, str("REFER without a destination is not accepted"));
        notify_transfer_failed(t);
        return;
    }
    bool smart = domains.cell_is(domain, "smart_blind", "true");
    set_call_segment(c, str());
    int n = 0;
    if (smart) {
        n = copy_call_object(c);
        if (n) {
            legs.set(t, "ref", number(n), db_table::to_file, db_table::notify);
            cobjs.set(n, "leg", number(t), db_table::to_file, db_table::notify);
            cobjs.set(c, "refer_obj", number(n), db_table::to_file, db_table::notify);
        }
    }
    cobjs.set(c, "leg", number(o), db_table::to_file, db_table::notify);
    log_line(log_app, level_event, "Redirecting call to %s", &user);
    route_dialled_call(account, c, uri, str());
    if (!n) {
        hangup_leg(c, t, 486, c_busy);
        return;
    }
    set_cobj_account(n, extension, str(c_type_starcode));
    call_hook(call_hooks.starcode_execute, n, str(), 1);
}

}  // namespace

bool leg_may_transfer(int leg) {
    if (leg_of_extension(leg)) return true;
    int trunk = legs.get_int(leg, "trunk");
    return trunk && trunks.cell_is(trunk, "redirect", "true");
}

void call_on_refer(const refer_event& event) {
    int t = event.call_id.empty() ? 0 : legs.find("id", event.call_id);
    if (!t) {
        log_line(log_sip, level_error, "Refer: Call %s not found", &event.call_id);
        return;
    }
    if (!leg_may_transfer(t)) {
        log_line(log_sip, level_notice, "Refer: Call %s may not transfer", &event.call_id);
        return;
    }
    observe(call_observers.refer, event);
    int c = call_object_of_leg(t);
    const str& target = event.refer_to;
    sip_uri uri;
    if (!target.empty() && target.at(target.length() - 1) == '>')
        uri = name_addr(target).get_uri();
    else
        uri = sip_uri(target);
    str replaces = uri_header(uri.text(), "Replaces");
    uri.clear_headers();
    if (uri.get_host().empty()) uri.set_host(domain_name(cobjs.get_int(c, "domain")));
    if (!replaces.empty())
        attended_transfer(t, c, replaces);
    else
        blind_transfer(t, c, uri);
}

int refer_call(int account, const str& destination) {
    if (!account || !users.has_row(account)) return 404;
    int leg = legs.find("ext", number(account));
    if (!leg) return 481;
    refer_event event;
    event.call_id = legs.get(leg, "id");
    event.refer_to = destination;
    call_on_refer(event);
    return 200;
}
