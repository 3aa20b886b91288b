// Classification and set-up of new incoming calls, the call limits and the
// look-up of a leg by its dialog. Control side, under ctrl_run_mutex.
#include "callcontrol/incoming_calls.h"

#include <set>

#include "bus/bus.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_charging.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_model.h"
#include "callcontrol/call_routing.h"
#include "callport/call_port.h"
#include "callport/call_ports.h"
#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/caller_names.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "settings/settings_registry.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace {

str number(int n) { return str(n, 0); }

bool in_list(const str& list, const str& entry) {
    if (entry.empty()) return false;
    for (int k = 0;; k++) {
        str item = list.word(k, str(" "));
        if (item.empty()) return false;
        if (item == entry) return true;
    }
}

void refuse(const incoming_call_info& info, int code, const str& reason) {
    post_set_dialog_state(0, info.message.call_id, str(), false, false, false, str(), code, reason, str(), false);
}

// The user part of a SIP URI value, replaced by the domain's global form
// when that differs.
str globalised_uri(const str& text, int domain) {
    sip_uri uri(text);
    str user = uri.get_user();
    str g = to_global_number(domain, user);
    if (!(g == user)) uri.set_user(g);
    return uri.text();
}

// The cell phones of trusting domains: the first account whose listed
// number is the caller's.
void caller_by_cell_phone(incoming_call_info& info) {
    for (int row : cells.search("number", info.caller_number, db_table::no_limit, 0, false)) {
        int account = cells.get_int(row, "user");
        int domain = user_domain(account);
        if (!account || !(domains.cell_is(domain, "trust_callerid", "true"))) continue;
        info.caller = account;
        info.diversion_reason = str("unconditional");
        info.by_cell_phone = true;
        str name = user_name(account);
        log_line(log_trunk, level_event, "Trunk: Cell phone %s associated with user %s", &info.caller_number, &name);
        return;
    }
}

// The answer of a trunk whose CO lines are all busy, from its cobusy.
void refuse_busy_trunk(const incoming_call_info& info) {
    str busy = trunks.get(info.trunk, "cobusy").trim(' ');
    int code = busy.word(0, str(" ")).to_int();
    if (code < 400 || code > 699) code = 500;
    str reason = busy.words_from(1, str(" "));
    refuse(info, code, reason.empty() ? c_line_unavailable : reason);
}

// The accounts a leg serves: its extension and its call's owner.
bool caller_may_replace(int caller, int leg) {
    int extension = legs.get_int(leg, "ext");
    int owner = cobjs.get_int(call_object_of_leg(leg), "iu");
    return may_pick_up(caller, extension) || may_pick_up(caller, owner);
}

// The dialog named by the Replaces value: Call-ID, to-tag and from-tag.
void join_replaced_dialog(incoming_call_info& info, int call_object, int leg, int domain) {
    const str& value = info.message.replaces;
    str call_id = value.field(0, ';').trim(' ');
    str to_tag, from_tag;
    for (int k = 1;; k++) {
        str param = value.field(k, ';').trim(' ');
        if (param.empty()) break;
        str name = param.field(0, '=').trim(' ').to_lower(), v = param.fields_from(1, '=').trim(' ');
        if (name == "to-tag") to_tag = v;
        if (name == "from-tag") from_tag = v;
    }
    int replaced = 0;
    if (!to_tag.empty() && !from_tag.empty()) replaced = find_leg_by_call_id(domain, call_id, from_tag, to_tag);
    // A dialog of somebody else's is no dialog to replace: the Call-ID and
    // tags travel in dialog-state notifications and are no secret.
    if (replaced && !caller_may_replace(info.caller, replaced)) {
        str name = user_name(info.caller);
        log_line(log_app, level_info, "Replaces: call of %s may not replace a dialog it does not own", &name);
        replaced = 0;
    }
    if (!replaced) {
        hangup_all_legs(call_object, 404, c_not_available);
        return;
    }
    int x = call_object_of_leg(replaced);
    const call_app* group_app = find_call_app(cobjs.get(x, "type"));
    if (group_app && (group_app->flags & app_group_pickup)) {
        str owner = user_name(cobjs.get_int(x, "iu"));
        // The group's pickup decides whether the caller may take its calls;
        // the call taken is the one whose dialog the caller named, not
        // whichever of the group's calls the pickup would choose.
        int j = ask_hook(call_hooks.directed_pickup, info.caller, leg, owner, true) ? get_primary_leg(x) : 0;
        if (!j || cobjs.cell_is(x, "is", "connected")) {
            hangup_all_legs(call_object, 404, c_not_available);
            return;
        }
        hangup_other_legs(x, j, 486, c_busy);
        pickup_leg(x, leg, j);
        return;
    }
    str state = legs.get(replaced, "state");
    int kept = 0;
    if (state == c_onhold || state == c_alerting)
        kept = find_other_leg(x, replaced);
    else if (state == c_holding)
        kept = replaced;
    if (!kept) {
        hangup_all_legs(call_object, 404, c_not_available);
        return;
    }
    // The new dialog takes the replaced one's place in its call.
    legs.set(leg, "ref", number(x), db_table::to_file, db_table::notify);
    if (kept != replaced) {
        if (get_primary_leg(x) == replaced) cobjs.set(x, "leg", number(leg), db_table::to_file, db_table::notify);
        hangup_leg(x, replaced, state == c_alerting ? cancelled_elsewhere : 486,
                   state == c_alerting ? c_request_terminated : c_busy);
    }
    connect_legs(legs.get(kept, "id"), info.message.call_id, true);
    dialog_response answer;
    answer.call_id = info.message.call_id;
    answer.code = 200;
    answer.explanation = c_ok;
    call_on_response(answer);
    hangup_all_legs(call_object, 486, c_busy);
}

}  // namespace

void accept_incoming_call(const dialog_state_message& message) {
    observe(call_observers.accepted_call, message);
    incoming_call_info info;
    if (!classify_incoming_call(message, info)) return;
    set_up_incoming_call(info);
}

bool classify_incoming_call(const dialog_state_message& message, incoming_call_info& info) {
    info.message = message;
    info.loopback = message.trunk == "lo";
    info.trunk = !info.loopback && message.trunk.is_integer() ? message.trunk.to_int() : 0;
    if (info.trunk && !trunks.has_row(info.trunk)) info.trunk = 0;
    find_user_by_uri(message.identity.empty() ? message.from : message.identity, info.caller, info.caller_domain);
    info.from = message.from;
    info.to = message.to;
    info.uri = message.uri;
    log_line(log_sip, level_trace, "Incoming call: Request URI %s, To is %s", &message.uri, &message.to);
    if (info.caller && !is_extension(info.caller)) {
        str name = user_name(info.caller);
        log_line(log_app, level_info, "Call from account %s: Not an extension", &name);
        info.caller = 0;
    }
    if (info.loopback)
        info.caller = 0;
    else
        info.trunk = pick_trunk_or_user(info.trunk, info.caller);
    if (info.caller && log_enabled(log_app, level_trace)) {
        str name = user_name(info.caller);
        log_line(log_app, level_trace, "Call from an user %s", &name);
    }
    if (info.trunk) log_line(log_app, level_trace, "Call from a trunk %d", info.trunk);

    // Hot desking: a desk phone whose account another extension names in
    // its cfr calls as that extension.
    if (info.caller) {
        int desk = find_cfr_user(info.caller_domain, user_name(info.caller));
        if (desk) {
            sip_uri to_uri = name_addr(info.to).get_uri();
            int to_domain = find_domain(to_uri.get_host());
            str to_user = to_uri.get_user();
            bool emergency =
                to_domain == info.caller_domain && in_list(domains.get(info.caller_domain, "e911"), to_user);
            if (!emergency && !(to_user == domains.get(to_domain, "code_cfr"))) {
                str name = user_name(info.caller);
                log_line(log_app, level_trace, "Calling from Hot Desking extension %s", &name);
                info.caller = desk;
            }
        }
    }

    if (info.caller) {
        info.from = user_name_addr(info.caller, info.from);
    } else if (info.loopback) {
        log_line(log_app, level_trace, str("Call from a loopback trunk"));
        format_loopback_call(info);
    } else if (!info.trunk) {
        log_line(log_general, level_event,
                 str("Received incoming call without trunk information and user has not been found"));
        refuse(info, 404, c_not_found);
        return false;
    } else {
        format_trunk_call(info.trunk, info);
        send_trunk_credentials(message.call_id, message.trunk);
        str from_user = trunks.get(info.trunk, "from_user");
        if (!from_user.empty()) {
            log_line(log_trunk, level_trace, "Trunk: Changing the user to %s", &from_user);
            info.caller = find_user(trunks.get_int(info.trunk, "domain"), from_user, false, false);
            info.diversion_reason = str("unconditional");
        } else if (info.uri_number.length() > 0 && info.uri_number.at(0) == '+') {
            log_line(log_trunk, level_trace, "Trunk: Check if the call to %s comes from the cell phone %s",
                     &info.uri_number, &info.caller_number);
            caller_by_cell_phone(info);
        }
    }

    // The called party.
    find_user_by_uri(info.to, info.called, info.called_domain);
    sip_uri to_uri = name_addr(info.to).get_uri();
    str to_user = to_uri.get_user();
    if (!info.called && (!info.caller || info.by_cell_phone) && to_user.length() > 0 && to_user.at(0) == '+' &&
        to_uri.get_param(str("user")) == "phone") {
        info.called = find_user_by_alias(to_user);
        if (info.called) info.called_domain = user_domain(info.called);
    }
    log_line(log_trunk, level_trace, "To is %s, user %d, domain %d", &info.to, info.called, info.called_domain);
    if (info.called && info.caller_domain && in_list(domains.get(info.caller_domain, "e911"), to_user)) {
        log_line(log_app, level_notice, "Calling user %s conflicts with emergency number", &to_user);
        info.called = 0;
    }
    if (info.called) {
        info.to = user_name_addr(info.called, info.to);
        info.from = caller_name_from_adrbook(info.from, info.called_domain, info.called, info.cmc);
        info.uri = globalised_uri(info.uri, info.called_domain);
        if (log_enabled(log_app, level_trace)) {
            str name = user_name(info.called);
            log_line(log_app, level_trace, "To user %s", &name);
        }
    } else if (info.caller && !info.by_cell_phone) {
        info.to = caller_name_from_adrbook(info.to, info.caller_domain, info.caller, info.cmc);
        info.uri = globalised_uri(info.uri, info.caller_domain);
        if (log_enabled(log_app, level_trace)) {
            str name = user_name(info.caller);
            log_line(log_app, level_trace, "From user %s", &name);
        }
    }
    if (info.trunk && (!info.caller || info.by_cell_phone)) map_trunk_call(info.trunk, info);
    return true;
}

bool call_limit_allows(int domain, int n) {
    str system_limit = ctrl_read_registry(setting::max_calls);
    int total = cobjs.size();
    if (!system_limit.trim(' ').empty() && total + n > system_limit.to_int()) {
        log_line(log_general, level_verbose,
                 "System has already %d calls, rejecting additional %d calls because of maximum %s", total, n,
                 &system_limit);
        return false;
    }
    str domain_limit = domains.get(domain, "max_calls");
    if (!domain_limit.trim(' ').empty()) {
        int in_domain = cobjs.count("domain", number(domain));
        if (in_domain + n > domain_limit.to_int()) {
            str name = domain_name(domain);
            log_line(log_general, level_verbose,
                     "Domain %s has already %d calls, rejecting additional %d calls because of maximum %s", &name,
                     in_domain, n, &domain_limit);
            return false;
        }
    }
    return true;
}

int find_leg_by_call_id(int domain, const str& sip_call_id, const str& from_tag, const str& to_tag) {
    if (sip_call_id.empty()) return 0;
    bool tags = !from_tag.empty() || !to_tag.empty();
    for (int leg : legs.search("cid", sip_call_id, db_table::no_limit, 0, false)) {
        if (cobjs.get_int(call_object_of_leg(leg), "domain") != domain) continue;
        if (!tags) return leg;
        // The tags live with the dialog's port.
        str port_text = legs.get(leg, "id");
        if (!port_text.is_integer() || !is_call_port(port_text.to_int()) || !call_ports) continue;
        mutex_hold hold(srv_run_mutex, "find_leg_by_call_id", __LINE__);
        const call_port& port = call_ports[port_text.to_int()];
        if (port.is_free() || !(port.call_id == sip_call_id)) continue;
        bool forward = port.local_tag == to_tag && port.remote_tag == from_tag;
        bool backward = port.local_tag == from_tag && port.remote_tag == to_tag;
        if (forward || backward) return leg;
    }
    return 0;
}

namespace {

// A trunk call takes one of the trunk's CO lines (0 when the trunk has
// none to take). False when all are busy: the call is refused.
bool seize_co_line(const incoming_call_info& info, int& co_line) {
    co_line = ask_hook(call_hooks.seize_co_line, info.trunk, info.uri, info.message.to);
    if (co_line >= 0) return true;
    refuse_busy_trunk(info);
    return false;
}

// The domain the call belongs to: the calling extension's, the loopback
// call's host, the called extension's, else the trunk's. 0 when that is no
// domain: the call is refused.
int call_domain(const incoming_call_info& info, const sip_uri& uri) {
    int domain = 0;
    if (info.caller) {
        domain = user_domain(info.caller);
        if (log_enabled(log_sip, level_trace)) {
            str address = user_address(info.caller);
            log_line(log_sip, level_trace, "Set the To domain based on From user %s", &address);
        }
    } else if (info.loopback) {
        domain = find_domain(uri.get_host());
        str name = domain_name(domain);
        log_line(log_sip, level_trace, "Loopback: Set the To domain to %s", &name);
    } else if (info.called) {
        domain = info.called_domain;
        if (log_enabled(log_sip, level_trace)) {
            str address = user_address(info.called);
            log_line(log_sip, level_trace, "Set the To domain based on To user %s", &address);
        }
    } else {
        domain = trunks.get_int(info.trunk, "domain");
        str name = trunks.get(info.trunk, "name");
        log_line(log_sip, level_trace, "Set the To domain based on trunk %s", &name);
    }
    if (domain && !domains.has_row(domain)) domain = 0;
    if (!domain) {
        log_line(log_sip, level_warning, "Call Reject: Could not identify domain for the call %s",
                 &info.message.call_id);
        refuse(info, 404, c_not_found);
    }
    return domain;
}

// The system's, the domain's and the calling extension's call limits;
// they never refuse an emergency call. False when the call is refused.
bool within_call_limits(const incoming_call_info& info, int domain, const sip_uri& uri) {
    if (dials_emergency_number(domain, uri.get_user())) return true;
    if (!call_limit_allows(domain, 1)) {
        str name = domain_name(domain);
        log_line(log_general, level_warning, "Call Reject: Too many calls (domain %s)", &name);
        refuse(info, 503, c_service_unavailable);
        return false;
    }
    if (info.caller && !extension_has_free_line(info.caller, false, false)) {
        str name = user_name(info.caller);
        log_line(log_app, level_event, "Call Reject: Too many calls for extension %s", &name);
        refuse(info, 503, c_service_unavailable);
        return false;
    }
    return true;
}

// The call object and its first leg, the incoming one. 0 when either
// cannot be made: the call is refused.
int open_call_object(const incoming_call_info& info, int domain, bool secure, int& leg) {
    const dialog_state_message& m = info.message;
    // Made whole: its index entries go straight under its id and domain.
    int call_object =
        cobjs.new_row_with({{"from", info.from}, {"to", info.to}, {"id", m.sip_id}, {"domain", number(domain)}});
    if (!call_object) {
        refuse(info, 503, c_service_unavailable);
        return 0;
    }
    leg = create_leg(true, m.call_id, m.sip_id, info.from, info.to, call_object, info.caller ? 0 : info.trunk, secure);
    if (!leg) {
        cobjs.delete_row(call_object);
        refuse(info, 503, c_service_unavailable);
        return 0;
    }
    cobjs.set(call_object, "leg", number(leg), db_table::in_memory, db_table::silently);
    if (info.trunk) legs.set(leg, "trunk", number(info.trunk), db_table::in_memory, db_table::silently);
    if (!info.caller_number.empty()) legs.set(leg, "cr", info.caller_number, db_table::in_memory, db_table::silently);
    return call_object;
}

// Intercom: the destination becomes the domain's intercom code followed by
// the extension dialled.
void dial_intercom_code(incoming_call_info& info, sip_uri& uri, int domain, int call_object) {
    str code = domains.get(domain, "code_intercom");
    str target = uri.get_user();
    int account = find_user(domain, target, false, false);
    if (!code.empty() && is_extension(account)) {
        uri.set_user(code + target);
        info.uri = uri.text();
        str user = uri.get_user();
        log_line(log_app, level_detail, "Call %d: Changing the destination to %s", call_object, &user);
        return;
    }
    str name = domain_name(domain);
    log_line(log_app, level_detail,
             "Call %d: intercom star code is not set on domain %s or dialing a non-extension destination", call_object,
             &name);
}

// What the caller's side brings: the extension (with its language and
// codecs), the loopback or the trunk's codecs, and the registration,
// privacy, client matter code and diversion of the call.
void take_caller_side(const incoming_call_info& info, int call_object, int leg) {
    const dialog_state_message& m = info.message;
    bool lock = ctrl_read_registry(setting::codec_lock) == "true";
    if (info.caller) {
        legs.set(leg, "ext", number(info.caller), db_table::in_memory, db_table::silently);
        legs.set(leg, "cu", number(info.caller), db_table::in_memory, db_table::silently);
        cobjs.set(call_object, "lang", get_audio_language(info.caller, info.caller_domain), db_table::in_memory,
                  db_table::silently);
        post_set_codecs(m.call_id, get_extension_setting(info.caller, "codecs"), lock, str());
    } else if (info.loopback) {
        legs.set(leg, "trunk", str("lo"), db_table::in_memory, db_table::silently);
        post_set_codecs(m.call_id, str(), lock, str());
    } else {
        post_set_codecs(m.call_id, trunks.get(info.trunk, "codecs"),
                        !(trunks.cell_is(info.trunk, "codec_lock", "false")), trunks.get(info.trunk, "dtmf_mode"));
    }
    if (!m.id.empty()) legs.set(leg, "reg", m.id, db_table::in_memory, db_table::silently);
    if (m.privacy) cobjs.set(call_object, "clip", str("true"), db_table::in_memory, db_table::silently);
    if (!info.cmc.empty()) cobjs.set(call_object, "cmc", info.cmc, db_table::in_memory, db_table::silently);
    if (!info.diversion_reason.empty())
        call_hook(call_hooks.set_call_diversion, call_object, info.caller, info.diversion_reason);
}

// The seized CO line joins the leg; an extension's call takes a free CO
// line of the extension's own.
void take_co_lines(const incoming_call_info& info, int call_object, int leg, int co_line) {
    if (co_line > 0) {
        attach_co_line_to_leg(co_line, leg);
        return;
    }
    if (!info.caller) return;
    for (int line : colines.search("user", number(info.caller), db_table::no_limit, 0, false))
        if (colines.get(line, "leg").empty() && !ask_hook(call_hooks.expire_co_line, line))
            cobjs.set(call_object, "tp", number(line), db_table::in_memory, db_table::silently);
}

// A call from an extension's cell phone to itself or an attendant gets the
// cell phone options, unless the extension turned them off.
bool wants_cell_phone_options(const incoming_call_info& info) {
    return info.by_cell_phone && (info.called == info.caller || is_attendant(info.called)) &&
           !(get_extension_setting(info.caller, "no_vpa") == "true");
}

void play_cell_phone_options(const incoming_call_info& info, int call_object, int domain) {
    if (log_enabled(log_app, level_verbose)) {
        str address = user_address(info.caller);
        log_line(log_app, level_verbose, "Received call from cell phone of extension %s, play cell phone options",
                 &address);
    }
    set_cobj_account(call_object, info.caller, c_type_starcode);
    call_hook(call_hooks.starcode_execute, call_object, domains.get(domain, "code_cm"), 1);
}

}  // namespace

void set_up_incoming_call(incoming_call_info& info) {
    const dialog_state_message& m = info.message;
    if (info.uri.empty()) {
        refuse(info, 404, c_not_found);
        return;
    }
    sip_uri uri(info.uri);
    bool secure = uri.get_scheme().equals_nocase("sips");
    int co_line = 0;
    if (info.trunk && !seize_co_line(info, co_line)) return;
    int domain = call_domain(info, uri);
    if (!domain || !within_call_limits(info, domain, uri)) return;
    int leg = 0;
    int call_object = open_call_object(info, domain, secure, leg);
    if (!call_object) return;

    if (m.alert_info == "true" && !info.trunk) dial_intercom_code(info, uri, domain, call_object);
    set_cobj_state(call_object, c_idle);
    take_caller_side(info, call_object, leg);
    take_co_lines(info, call_object, leg, co_line);
    legs.set(leg, "source", m.transport, db_table::to_file, db_table::notify);
    cobjs.set(call_object, "domain", number(domain), db_table::to_file, db_table::notify);

    if (!m.replaces.empty() && info.caller) {
        join_replaced_dialog(info, call_object, leg, domain);
        return;
    }
    if (wants_cell_phone_options(info)) {
        play_cell_phone_options(info, call_object, domain);
        return;
    }
    route_dialled_call(info.caller, call_object, uri, info.to);
}
