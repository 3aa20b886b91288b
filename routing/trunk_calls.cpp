#include "routing/trunk_calls.h"

#include <climits>

#include "bus/dialog_start_messages.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_charging.h"
#include "callcontrol/call_dialog_response_handlers.h"
#include "callcontrol/call_events.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_routing.h"
#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/number_forms.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "net/text_list.h"
#include "routing/co_lines.h"
#include "routing/dial_plan_eval.h"
#include "routing/rates.h"
#include "routing/trunk_failover.h"
#include "routing/trunk_header_templates.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"
#include "sip/sip_message.h"
#include "sip/sip_uri.h"

namespace {

str number(int n) { return str(n, 0); }

bool identity_suppressed(int call_object, int account, int domain, const str& global) {
    if (cobjs.cell_is(call_object, "clip", "true")) return true;
    str type = users.get(account, "type");
    if (type == "callingcards") return callingcards.cell_is(users.get_int(account, "id"), "block_cid", "true");
    if (type == "acds" || type == "hunts" || type == "attendants" || type == "ivrnodes") return false;
    if (is_emergency_number(domain, global)) return false;
    return get_extension_setting(account, "block_cid") == "true";
}

int open_trunk_leg(int& out_leg, int call_object, int origin_leg, int account, const str& destination,
                   const str& global, const dial_plan_decision& d, int line, const trunk_call_rate& rate) {
    int trunk = d.trunk;
    int domain = cobjs.get_int(call_object, "domain");
    str call_id = new_call_id();
    str origin_port = legs.get(origin_leg, "id");
    bool origin_secure = legs.cell_is(origin_leg, "sec", "true");

    bool suppressed = identity_suppressed(call_object, account, domain, global);
    bool emergency = cobjs.cell_is(call_object, "priority", "911");
    str target = d.target;
    str bcp = trunks.get(trunk, "bcp");
    if (suppressed && !emergency && !bcp.empty()) {
        sip_uri uri(target);
        uri.set_user(bcp + uri.get_user());
        target = uri.text();
    }
    trunk_headers h = build_trunk_headers(trunk, domain, account, call_object, target, suppressed);

    if (line) {
        str on = colines.get(line, "on");
        if (!on.empty()) {
            str ov = colines.get(line, "ov");
            if (colines.cell_is(line, "oh", "to")) {
                name_addr to(h.to);
                to.get_uri().set_param(on, ov);
                to.set_uri(to.get_uri());
                h.to = to.text();
            } else {
                sip_uri uri(h.request_uri);
                uri.set_param(on, ov);
                h.request_uri = uri.text();
            }
        }
    }

    bool secure = origin_secure && !trunks.cell_is(trunk, "trusted", "true");
    start_dialog_args a;
    a.call_id = call_id;
    a.trunk = number(trunk);
    a.other_side = origin_port;
    a.secure = secure;
    a.username = trunks.get(trunk, "reg_user");
    if (a.username.empty()) a.username = trunks.get(trunk, "reg_account");
    a.password = trunks.get(trunk, "reg_pass");
    a.uri = str("<") + h.request_uri + str(">");
    a.from = h.from;
    a.to = h.to;
    a.outbound_proxy = h.outbound_proxy;
    a.ppi = h.ppi;
    a.pai = h.pai;
    a.rpi = h.rpi;
    a.privacy = h.privacy;
    a.pcv = h.pcv;
    a.diversion = h.diversion;
    a.accept_redirect = trunks.cell_is(trunk, "redirect", "true");
    a.codecs = trunks.get(trunk, "codecs");
    a.codec_lock = !trunks.cell_is(trunk, "codec_lock", "false");
    a.dtmf_mode = trunks.get(trunk, "dtmf_mode");
    a.user_header = h.user_header;

    int leg = create_leg(false, str(), call_id, h.from, h.to, call_object, trunk, secure);
    out_leg = leg;
    post_start_dialog(a);

    legs.set(leg, "trunk", number(trunk), db_table::in_memory, db_table::silently);
    legs.set(leg, "cu", number(account), db_table::in_memory, db_table::silently);
    legs.set(leg, "cr", global, db_table::in_memory, db_table::silently);
    legs.set(leg, "cp", rate.price_text, db_table::in_memory, db_table::silently);
    legs.set(leg, "cd", rate.period, db_table::in_memory, db_table::silently);
    legs.set(leg, "cc", rate.upfront, db_table::in_memory, db_table::silently);
    legs.set(leg, "to", h.to, db_table::in_memory, db_table::silently);
    legs.set(leg, "from", h.from, db_table::in_memory, db_table::silently);
    legs.set(leg, "inbound", str("false"), db_table::in_memory, db_table::silently);
    legs.set(leg, "prio", number(d.preference), db_table::in_memory, db_table::silently);
    legs.set(leg, "number", destination, db_table::in_memory, db_table::silently);
    legs.write_row(leg, true);
    if (a.accept_redirect) {
        str name = user_name(account);
        log_line(log_app, level_event, "Charge user %s for redirecting calls", &name);
    }
    if (line) attach_co_line_to_leg(line, leg);
    int timeout = trunks.get_int(trunk, "request_timeout");
    if (timeout > 0) post_set_dialog_timeout(origin_port, number(timeout * 1000), str("request-timeout"), str());
    return trunk_call_started;
}

int open_loopback_leg(int call_object, int origin_leg, int account, const str& destination, const str& local,
                      const dial_plan_decision& d) {
    int domain = cobjs.get_int(call_object, "domain");
    str call_id = new_call_id();
    str origin_port = legs.get(origin_leg, "id");
    bool secure = legs.cell_is(origin_leg, "sec", "true");
    str to = str("<") + d.target + str(">");
    name_addr from(cobjs.get(call_object, "from"));
    const sip_uri& from_uri = from.get_uri();
    if (find_user(domain, from_uri.get_user(), false, false) && from_uri.get_host() == domain_name(domain)) {
        str ani = user_ani(account);
        if (!ani.empty()) {
            sip_uri changed = from_uri;
            changed.set_user(ani);
            from.set_uri(changed);
        }
    }
    start_dialog_args a;
    a.call_id = call_id;
    a.trunk = str("0");
    a.other_side = origin_port;
    a.secure = secure;
    a.uri = str("<") + d.target + str(">");
    a.from = from.text();
    a.to = to;
    a.outbound_proxy = str("sip:loopback");
    a.pai = user_name_addr(account, str());
    a.diversion = cobjs.get(call_object, "diversion");
    int leg = create_leg(false, str(), call_id, a.from, to, call_object, 0, secure);
    post_start_dialog(a);
    legs.set(leg, "trunk", c_trunk_loopback, db_table::in_memory, db_table::silently);
    legs.set(leg, "cu", number(account), db_table::in_memory, db_table::silently);
    legs.set(leg, "cr", local, db_table::in_memory, db_table::silently);
    legs.set(leg, "inbound", str("false"), db_table::in_memory, db_table::silently);
    legs.set(leg, "number", destination, db_table::in_memory, db_table::silently);
    legs.write_row(leg, true);
    return trunk_call_started;
}

// Rates the call on the trunk; anything but a call that may go out is
// logged here and given its result code.
int rate_trunk_call(int trunk, int account, const str& local, const str& target, trunk_call_rate& rate) {
    str name = trunks.get(trunk, "name");
    switch (check_trunk_rate(trunk, account, local, rate)) {
    case rate_loading:
        log_line(log_trunk, level_notice, "Rates of trunk %s are not loaded yet, call to %s refused", &name, &target);
        return trunk_call_rates_loading;
    case rate_missing:
        log_line(log_trunk, level_notice, "No rate found for destination %s on trunk %s", &target, &name);
        return trunk_call_no_rate;
    case rate_no_credit: {
        str caller = user_name(account), address = user_address(account);
        log_line(log_trunk, level_notice, "Extension %s has not enough credit for destination %s on trunk %s", &caller,
                 &target, &name);
        send_admin_event_email(
            setting::email_low_credit, str("Not enough credit to place the call"),
            wrap_text_lines(str_format("Not enough credit to place call from %s to %s.", &address, &target), 72),
            str());
        return trunk_call_no_credit;
    }
    default: return trunk_call_started;
    }
}

}  // namespace

str make_sip_uri(const str& text, int domain) {
    int n = text.length();
    int i = 0;
    while (i < n && text.at(i) == '@') i++;
    int at = -1;
    for (int k = i; k < n; k++)
        if (text.at(k) == '@') {
            at = k;
            break;
        }
    if (at > i) {
        int after = at;
        while (after < n && text.at(after) == '@') after++;
        if (after < n) {
            sip_uri uri(text);
            if (uri.get_scheme().empty()) uri.set_scheme(str("sip"));
            return uri.text();
        }
    }
    sip_uri uri(str("sip:x@") + domain_name(domain));
    uri.set_user(text);
    return uri.text();
}

int setup_trunk_call(int& out_leg, int call_object, int origin_leg, int account, const str& destination,
                     int start_preference) {
    int domain = cobjs.get_int(call_object, "domain");
    sip_uri uri(destination);
    str scheme = uri.get_scheme().to_lower();
    str local, global;
    str target_uri;
    if (scheme == "sip" || scheme == "sips") {
        local = number_to_local(domain, uri.get_user());
        global = to_global_number(domain, uri.get_user());
        uri.set_user(local);
        target_uri = uri.text();
    } else {
        local = number_to_local(domain, destination);
        global = to_global_number(domain, destination);
        target_uri = make_sip_uri(local, domain);
    }

    dial_plan_decision d;
    int code =
        evaluate_dial_plan(account, target_uri, cobjs.get_int(call_object, "tp"), origin_leg, start_preference, d);
    if (code == dial_plan_forbidden) {
        log_line(log_app, level_event, "Destination %s is forbidden", &destination);
        return trunk_call_forbidden;
    }
    if (d.trunk && !d.target.empty() && trunks.has_row(d.trunk)) {
        trunk_call_rate rate;
        int rated = rate_trunk_call(d.trunk, account, local, d.target, rate);
        if (rated != trunk_call_started) return rated;
        int line = 0;
        if (seize_co_line(d.trunk, c_input, line, account, str(), str()))
            return open_trunk_leg(out_leg, call_object, origin_leg, account, destination, global, d, line, rate);
        if (trunk_failover_allowed(d.trunk, 500, destination))
            return setup_trunk_call(out_leg, call_object, origin_leg, account, destination, d.preference);
        return trunk_call_unavailable;
    }
    if (d.loopback) return open_loopback_leg(call_object, origin_leg, account, destination, local, d);

    if (d.target.empty()) return trunk_call_no_route;
    int target = find_user(domain, d.target, false, false);
    if (!target) return trunk_call_no_route;
    if (users.cell_is(target, "type", "extensions")) {
        if (!registrations_of_user(cfr_target(target), str()).empty() && extension_has_free_line(target, true, false)) {
            // The attendant's call logic rings the extension's devices, and
            // the call's events go to it from now on.
            set_cobj_account(call_object, 0, str(c_type_attendant));
            start_call_application(call_object, str(c_type_attendant), target, str());
            return trunk_call_started;
        }
        log_line(log_app, level_event,
                 "Could not start call to extension %s because there is no registration or the extension is busy",
                 &d.target);
        return trunk_call_unavailable;
    }
    route_dialled_call(account, call_object, sip_uri(make_sip_uri(d.target, domain)), d.target);
    return trunk_call_routed;
}
