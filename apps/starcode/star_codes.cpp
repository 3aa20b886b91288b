#include "apps/starcode/star_codes.h"

#include <set>

#include "apps/common/app_hooks.h"
#include "apps/common/extension_tests.h"
#include "apps/starcode/starcode_cobj.h"
#include "callcontrol/call_dialog_setup_handlers.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_joins.h"
#include "callcontrol/call_lifecycle.h"
#include "callcontrol/call_playback_handlers.h"
#include "callcontrol/call_routing.h"
#include "callcontrol/call_segments.h"
#include "core/constant_strings.h"
#include "core/dial_patterns.h"
#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/extension_settings.h"
#include "db/tables.h"
#include "db/voicemail_files.h"
#include "email/email_client.h"
#include "net/text_list.h"
#include "routing/dial_plan_eval.h"
#include "routing/trunk_calls.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace {

// The interpreter's reading of one dialled text against the owner's domain.
struct code_match {
    int domain;
    const str& dialled;
    str rest;

    str code(const char* column) const { return domains.get(domain, str(column)); }
    bool equal(const char* column) const {
        str c = code(column);
        return !c.empty() && dialled == c;
    }
    bool starts_with(const char* column) {
        str c = code(column);
        if (c.empty() || dialled.length() < c.length() || !(dialled.substr(0, c.length()) == c)) return false;
        rest = dialled.substr(c.length());
        return true;
    }
};

void set_with_mail(int owner, const char* column, const str& value) {
    set_extension_value(owner, str(column), value);
    send_extension_status_email(owner);
}

str do_not_disturb(int owner, bool off, bool on) {
    if (off && on) {
        bool now_on = get_extension_setting(owner, "dnd") == "true";
        off = now_on;
        on = !now_on;
    }
    if (off) {
        set_with_mail(owner, "dnd", str("false"));
        if (count_ext_legs(owner) == 0) call_hook(app_hooks.check_auto_callbacks, owner);
        return str("dndd");
    }
    set_with_mail(owner, "dnd", str("true"));
    return str("dnde");
}

// A forwarding code with its target: the target must be one the owner
// could dial himself, so that a star code cannot open a route his dial
// plan refuses. Forwarding to oneself clears the forwarding.
str set_forwarding(starcode_cobj& view, const char* column, const char* cleared, const char* set, str target) {
    if (target.length() > 0 && target.at(0) == '-') target = target.substr(1);
    if (target.empty()) {
        set_with_mail(view.iu, column, str());
        return str(cleared);
    }
    if (find_user(view.domain, target, false, false) == view.iu) {
        set_with_mail(view.iu, column, str());
        return str(cleared);
    }
    if (!forward_target_allowed(view.iu, view.leg, target)) {
        str name = user_name(view.iu);
        log_line(log_app, level_event, "Star code: forwarding of %s to %s refused by the dial plan", &name, &target);
        return str("not_allowed");
    }
    view.argument = target;
    set_with_mail(view.iu, column, target);
    return str(set);
}

// Logs the agent into or out of every agent group of his domain; a system
// without agent groups has nobody to log in.
str agents_all(int owner, bool logs_in) {
    bool (*change)(int) = logs_in ? app_hooks.agent_login_all : app_hooks.agent_logout_all;
    if (!change || !change(owner)) return str("unavail");
    send_extension_status_email(owner);
    str address = user_address(owner);
    log_line(log_app, level_event, logs_in ? "Agent %s logged in" : "Agent %s logged out", &address);
    return str(logs_in ? "agent_login" : "agent_logout");
}

// One agent group named (or numbered) after the log-in or log-out code.
str agent_one_group(int owner, int group, bool logs_in) {
    str agent = user_address(owner), address = user_address(group);
    log_line(log_app, level_event, logs_in ? "Agent %s trying to log in to %s" : "Agent %s trying to log out of %s",
             &agent, &address);
    bool (*change)(int, int) = logs_in ? app_hooks.agent_login : app_hooks.agent_logout;
    if (!change || !change(owner, group)) {
        log_line(log_app, level_event, logs_in ? "Agent %s could not log into %s" : "Agent %s could not log out of %s",
                 &agent, &address);
        return str("unavail");
    }
    send_extension_status_email(owner);
    return str(logs_in ? "agent_login" : "agent_logout");
}

str number_text(int n) { return str(n, 0); }

// The account types whose prompts a star code may record, with the
// column of the permission list.
struct recordable {
    const char* type;
    const char* permission;
};
const recordable recordables[] = {
    {"attendants", "admin"},
    {"ivrnodes", "admin"},
    {"acds", "admin"},
    {"hoots", "perm"},
};

// Where a greeting or prompt of the account is recorded:
// table, row, file and column; empty for an account of another type.
str account_record_spec(int account, const str& type, const str& number_part) {
    int id = users.get_int(account, "id");
    bool numbered = !number_part.empty() && number_part.is_integer();
    int n = numbered ? number_part.to_int() : -1;
    if (type == "attendants") {
        if (n >= 1 && n <= 5) return str_format("attendants %d recordings/att%d_%d.wav wf%d", id, n, account, n);
        return str_format("attendants %d recordings/att%d.wav wavfile", id, account);
    }
    if (type == "ivrnodes") return str_format("ivrnodes %d recordings/ivr%d.wav wavfile", id, account);
    if (type == "acds") {
        if (n < 0 || n > 9) n = 0;
        return str_format("acds %d recordings/acd%d_%d.wav wavfile%d", id, n, account, n);
    }
    if (type == "hoots") return str_format("hoots %d recordings/pag%d.wav wavfile", id, account);
    return str();
}

// The greeting numbers of the list as a set, one added or removed, joined
// in ascending byte order.
str greeting_list(const str& list, const str& add, const str& remove) {
    std::set<str> items = split_to_set(list, ' ');
    items.erase(str());
    if (!add.empty()) items.insert(add);
    if (!remove.empty()) items.erase(remove);
    return join_set(items);
}

// The owner's personal greeting N: the six fields of its record target,
// the last two the greeting lists with and without N.
str personal_greeting_spec(int owner, int n) {
    int row = users.get_int(owner, "id");
    str list = get_extension_setting(owner, "personal_greetings");
    str greeting = number_text(n);
    str file = personal_greeting_file(owner, greeting);
    str with = url_encode(greeting_list(list, greeting, str()));
    str without = url_encode(greeting_list(list, str(), greeting));
    return str_format("extensions %d %s personal_greetings %s %s", row, &file, &with, &without);
}

// Whether the owner may record the account's prompts: a domain
// administrator always, anyone else only when the account's permission
// list names him. An empty list leaves the prompts to the administrators,
// so that no extension re-records a company greeting by default.
bool may_record_prompts(int owner, int account, const char* column, const str& type) {
    str admin = get_extension_setting(owner, "admin");
    if (admin == "true" || admin == "system") return true;
    str list = table_by_name(type).get(users.get_int(account, "id"), str(column));
    str name = user_name(owner);
    str blanks(" ");
    for (int i = 0;; i++) {
        str item = list.word(i, blanks);
        if (item.empty()) return false;
        if (match_dial_pattern(name, item)) return true;
    }
}

// The mailbox takes the call: the owner records his name or a message.
void hand_to_mailbox(starcode_cobj& view, bool name) {
    int owner = view.iu;
    int call_object = view.hand_over();
    call_hook(app_hooks.mailbox_take_call, call_object, owner,
              name ? mailbox_entry::record_name : mailbox_entry::record_message, str());
}

str prompt_recording(starcode_cobj& view, const str& dialled, const str& rest, bool pin_ok) {
    int owner = view.iu;
    if (!pin_ok && !(domains.cell_is(view.domain, "mb_enter_pin", "false")) &&
        !get_extension_setting(owner, "mb_pin").empty()) {
        view.code = dialled;
        view.argument = str();
        return str("pin");
    }
    bool mailbox_off = get_extension_setting(owner, "mb_enable") == "false";
    if (rest.empty()) return str(mailbox_off ? "unavail" : "mailbox_rec");
    if (rest.at(0) == '*') {
        if (mailbox_off) return str("unavail");
        str t = rest.substr(1);
        if (t == "0" || (t.is_integer() && t.to_int() == 9)) {
            if (!view.cobj) return str("unavail");
            hand_to_mailbox(view, t == "0");
            return str();
        }
        int n = t.is_integer() ? t.to_int() : 0;
        if (t.empty() || n < 1 || n > 5) return str("unavail");
        view.argument = personal_greeting_spec(owner, n);
        return str("prerec");
    }
    str name = rest.field(0, '*'), number_part = rest.field(1, '*');
    int account = find_user(view.domain, name, false, false);
    if (!account) return str("unavail");
    str type = users.get(account, "type");
    for (const recordable& r : recordables) {
        if (!(type == r.type)) continue;
        view.argument = account_record_spec(account, type, number_part);
        if (may_record_prompts(owner, account, r.permission, type)) return str("prerec");
        str who = user_name(owner);
        log_line(log_app, level_event, "Star code: %s may not record the prompts of %s", &who, &name);
        return str("unavail");
    }
    return str("unavail");
}

str night_service_code(starcode_cobj& view, const str& rest) {
    if (get_extension_setting(view.iu, "predir").empty()) return str("not_allowed");
    view.code = rest;
    if (rest.empty()) return str("cfaa");
    int account = find_user(view.domain, rest, false, false);
    if (!account) return str("not_exist");
    str type = users.get(account, "type");
    return str(type == "attendants" || type == "acds" || type == "hunts" ? "cfaa" : "not_allowed");
}

str park_code(starcode_cobj& view, const str& rest) {
    if (rest.empty() && get_extension_setting(view.iu, "orbits") == "*") return str("pe");
    // The call to park is the owner's held one: the star-code call itself
    // has no other party.
    int orbit = ask_hook(app_hooks.park_user_call, view.iu, 0, rest);
    if (!orbit) return str("park_failed");
    view.argument = user_name(orbit);
    return str("park");
}

// The open conference room the code names, else the domain's first.
int open_room(int domain, const str& rest) {
    auto open = [](int account) {
        return users.cell_is(account, "type", "conferences") &&
               conferences.cell_is(users.get_int(account, "id"), "type", "open");
    };
    if (!rest.empty()) {
        int account = find_user(domain, rest, false, false);
        return account && open(account) ? account : 0;
    }
    for (int account :
         users.search("domain", number_text(domain), "type", str("conferences"), db_table::no_limit, 0, false))
        if (open(account)) return account;
    return 0;
}

// The other party of the call object keeps its dialog answered without
// prompts or music, ready to join a conference.
void quiet_party(int party) {
    str port = legs.get(party, "id");
    post_set_dialog_state(party, port, str(), false, false, false, str(), 200, str(c_ok), str(), false);
    post_set_moh_file(port, str(), 0, -512);
}

void join_room(int call_object, int room, int owner) {
    set_cobj_account(call_object, room, str(c_type_conference));
    call_hook(app_hooks.conference_join_by_star_code, call_object, owner);
}

str conference_code(starcode_cobj& view, const str& rest) {
    int room = open_room(view.domain, rest);
    if (!room) {
        log_line(log_app, level_event, "Conference: No suitable conference room found");
        return str("unavail");
    }
    std::set<int> own = legs.search("ext", number_text(view.iu), db_table::no_limit, 0, false);
    if (own.empty()) {
        log_line(log_app, level_event, "Conference: No calls found");
        return str("unavail");
    }
    for (int l : own) {
        if (l == view.leg || !legs.has_row(l)) continue;
        int c = legs.get_int(l, "ref");
        int other = find_other_leg(c, l);
        if (!c || !other) continue;
        cobjs.set(c, "leg", number_text(other), db_table::to_file, db_table::notify);
        hangup_other_legs(c, other, 486, str(c_busy));
        quiet_party(other);
        join_room(c, room, view.iu);
    }
    int call_object = view.hand_over();
    set_call_segment(call_object, str());
    join_room(call_object, room, view.iu);
    return str("trans");
}

// The other party of the owner's held call goes to the destination; the
// owner's held leg ends.
bool transfer_held(int owner, int held, const str& destination) {
    int c = legs.get_int(held, "ref");
    int other = c ? find_other_leg(c, held) : 0;
    if (!other) return false;
    cobjs.set(c, "leg", number_text(other), db_table::to_file, db_table::notify);
    hangup_other_legs(c, other, 486, str(c_busy));
    route_dialled_call(owner, c, sip_uri(make_sip_uri(destination, user_domain(owner))), str());
    return true;
}

str transfer_to_cell(starcode_cobj& view) {
    str cell_code = domains.get(view.domain, "code_callcell");
    if (get_extension_setting(view.iu, "cell_dis").empty() || cell_code.empty()) return str("unavail");
    int held = ask_hook(app_hooks.find_held_leg, view.iu);
    if (!held || !legs.get(held, "trunk").empty()) return str("unavail");
    return str(transfer_held(view.iu, held, cell_code + user_name(view.iu)) ? "trans" : "unavail");
}

// Barge, teach and listen: the owner's leg joins the connected call of an
// extension his list for the mode admits.
struct tap_mode {
    const char* code;
    const char* mode;
    const char* no_user;
    const char* denied;
    const char* no_call;
};
const tap_mode tap_modes[] = {
    {"code_barge", "barge", "Call barge in to %s failed, user not found",
     "Call barge in to %s failed, permission denied", "Call barge in: No call found"},
    {"code_teach", "teach", "Teach to %s failed, user not found", "Teach to %s failed, permission denied",
     "Teach: No call found"},
    {"code_listen", "listen", "Listen to %s failed, user not found", "Listen to %s failed, permission denied",
     "Listen: No call found"},
};

bool tap(starcode_cobj& view, const str& rest, const tap_mode& t) {
    int target = rest.empty() ? 0 : find_user(view.domain, rest, false, false);
    if (!target) {
        log_line(log_app, level_event, t.no_user, &rest);
        return false;
    }
    if (!user_permits(view.iu, target, str(t.mode), false)) {
        log_line(log_app, level_event, t.denied, &rest);
        return false;
    }
    int leg = 0;
    for (int l : legs.search("ext", number_text(target), db_table::no_limit, 0, false))
        if (legs.get(l, "state") == c_connected) {
            leg = l;
            break;
        }
    if (!leg) {
        log_line(log_app, level_event, str(t.no_call));
        return false;
    }
    return ask_hook(app_hooks.intercept_call, leg, view.leg, str(t.mode));
}

str wakeup_code(starcode_cobj& view, const str& rest) {
    if (rest.empty()) return str("wkw");
    int target = find_user(view.domain, rest, false, false);
    if (!target || !is_extension(target) || !user_permits(view.iu, target, str("cleanup"), false))
        return str("unavail");
    view.iu = target;
    if (view.cobj) cobjs.set(view.cobj, "iu", number_text(target), db_table::to_file, db_table::notify);
    return str("wkw");
}

// The reset of an extension: the owner's own with the bare code; another
// needs his cleanup list. A code whose digits name no extension resets
// nothing, so that a mistyped number never resets the owner himself.
str cleanup_code(starcode_cobj& view, const str& rest) {
    if (rest.empty()) {
        view.argument = number_text(view.iu);
        return str("cleanup");
    }
    int target = find_user(view.domain, rest, false, false);
    if (!target || !is_extension(target)) return str("not_exist");
    if (!user_permits(view.iu, target, str("cleanup"), false)) {
        log_line(log_app, level_event, "Cleaning up of extension %s failed, permission denied", &rest);
        return str("not_allowed");
    }
    view.argument = number_text(target);
    return str("cleanup");
}

}  // namespace

bool list_last_caller(starcode_cobj& view, int user, const char* list_type) {
    name_addr last(get_extension_setting(user, "call_return"));
    if (is_bad_dial_target(last.text())) return false;
    str number = last.get_uri().get_user();
    view.argument = number;
    str user_text(user, 0);
    int row = adrbook.find("number", number, "user", user_text);
    if (!row) {
        row = adrbook.new_row(false);
        adrbook.set(row, "domain", str(user_domain(user), 0), db_table::in_memory, db_table::notify);
        adrbook.set(row, "user", user_text, db_table::in_memory, db_table::notify);
        adrbook.set(row, "number", number, db_table::in_memory, db_table::notify);
        adrbook.set(row, "display_number", number, db_table::in_memory, db_table::notify);
    }
    adrbook.set(row, "type", str(list_type), db_table::to_file, db_table::notify);
    return true;
}

bool forward_target_allowed(int account, int leg, const str& target) {
    if (find_user(user_domain(account), target, false, false)) return true;
    dial_plan_decision decision;
    int code = evaluate_dial_plan(account, make_sip_uri(target, user_domain(account)), 0, leg, dial_plan_all_entries,
                                  decision);
    return code == dial_plan_routed || code == dial_plan_extension;
}

bool forward_setting_allowed(int account, const str& column, const str& value, const char* via) {
    if (!(column == "cfa") && !(column == "cfb") && !(column == "cfn") && !(column == "cfd")) return true;
    str target = value.trim(str::lws);
    if (target.empty() || find_user(user_domain(account), target, false, false) == account) return true;
    if (forward_target_allowed(account, 0, target)) return true;
    str name = user_name(account);
    log_line(log_app, level_event, "%S: forwarding of %s to %s refused by the dial plan", via, &name, &target);
    return false;
}

str interpret_star_code(starcode_cobj& view, const str& dialled, bool pin_ok) {
    if (dialled.empty()) return str("unavail");
    code_match m{view.domain, dialled, str()};
    int owner = view.iu;
    if (m.equal("code_trace")) return str(ask_hook(app_hooks.mail_last_call_record, owner) ? "trace" : "unavail");
    if (m.equal("code_white") && view.cobj && list_last_caller(view, owner, "white")) return str("white");
    if (m.equal("code_black") && view.cobj && list_last_caller(view, owner, "black")) return str("black");
    if (m.equal("code_bcide")) return set_with_mail(owner, "block_cid", str("true")), str("bcide");
    if (m.equal("code_bcidd")) return set_with_mail(owner, "block_cid", str("false")), str("bcidd");
    if (m.equal("code_cfr")) return str("cfr1");
    if (m.equal("code_cfad")) return set_with_mail(owner, "cfa", str()), str("cfad");
    if (m.equal("code_cfbd")) return set_with_mail(owner, "cfb", str()), str("cfbd");
    if (m.equal("code_cfnd")) return set_with_mail(owner, "cfn", str()), str("cfnd");
    bool off = m.equal("code_dndd"), on = m.equal("code_dnde");
    if (off || on) return do_not_disturb(owner, off, on);
    bool logs_in = m.equal("code_agent_login"), logs_out = m.equal("code_agent_logout");
    if (logs_in && logs_out) logs_in = !find_acd_of_agent(owner);
    if (logs_in || logs_out) return agents_all(owner, logs_in);
    // The codes followed by a group: the log-in code's rest when both begin
    // the text; the name of no account lets the later codes try.
    bool group_in = m.starts_with("code_agent_login");
    str group_name = m.rest;
    bool group_out = m.starts_with("code_agent_logout");
    if (group_in) m.rest = group_name;
    if (group_in || group_out) {
        int group = find_user(m.domain, m.rest, false, false);
        if (group) {
            if (group_in && group_out) group_in = !ask_hook(call_hooks.is_acd_agent, owner, group);
            return agent_one_group(owner, group, group_in);
        }
    }
    if (m.equal("code_intercom")) return str("ie");
    if (m.starts_with("code_intercom")) return str("not_allowed");
    if (m.equal("code_clrvm")) {
        set_extension_value(owner, str("vm_indicator"), str());
        call_hook(app_hooks.send_mwi, owner, 0);
        call_hook(app_hooks.send_extended_mwi, owner, 0);
        return str("clrvm");
    }
    if (m.equal("code_govm")) return str("mailbox");
    if (m.starts_with("code_readvm")) return view.argument = m.rest, str("readvm");
    if (m.starts_with("code_rec")) return prompt_recording(view, dialled, m.rest, pin_ok);
    if (m.equal("code_banoe")) return set_with_mail(owner, "anonymous", str("true")), str("banoe");
    if (m.equal("code_banod")) return set_with_mail(owner, "anonymous", str("false")), str("banod");
    if (m.equal("code_vme")) {
        if (get_extension_setting(owner, "email_address").empty()) return str("unavail");
        set_extension_value(owner, str("vmail_option"), str("read"));
        set_extension_value(owner, str("email_vmail"), str("attach"));
        return str("vme");
    }
    if (m.equal("code_vmd")) {
        set_extension_value(owner, str("vmail_option"), str("keep"));
        set_extension_value(owner, str("email_vmail"), str("none"));
        return str("vmd");
    }
    if (m.starts_with("code_cfaa")) return night_service_code(view, m.rest);
    // The forwarding codes: with a target it is set at once, without one the
    // dialogue asks for it.
    if (m.starts_with("code_cfae"))
        return m.rest.empty() ? str("cfae") : set_forwarding(view, "cfa", "cfad", "cfae2", m.rest);
    if (m.starts_with("code_cfbe"))
        return m.rest.empty() ? str("cfbe") : set_forwarding(view, "cfb", "cfbd", "cfbe2", m.rest);
    if (m.starts_with("code_cfne"))
        return m.rest.empty() ? str("cfne") : set_forwarding(view, "cfn", "cfnd", "cfne2", m.rest);
    if (m.starts_with("code_park")) return park_code(view, m.rest);
    if (m.equal("code_retrieve")) return str("re");
    if (m.starts_with("code_conf")) return conference_code(view, m.rest);
    bool cell = m.equal("code_c2");
    if (!cell && m.starts_with("code_transfer")) {
        if (m.rest.empty()) {
            log_line(log_app, level_event, "Transfer: No destination behind the code");
            return str("unavail");
        }
        int held = ask_hook(app_hooks.find_held_leg, owner);
        if (!held) return str("unavail");
        if (transfer_held(owner, held, m.rest)) return str("trans");
        cell = m.equal("code_c2");
    }
    if (cell) return transfer_to_cell(view);
    for (const tap_mode& t : tap_modes)
        if (m.starts_with(t.code) && tap(view, m.rest, t)) return str("tap");
    if (m.starts_with("code_wakeup")) return wakeup_code(view, m.rest);
    if (m.equal("code_credit")) return str("credit");
    if (m.starts_with("code_cleanup")) return cleanup_code(view, m.rest);
    if (m.starts_with("code_cm")) return str("cm");
    if (m.starts_with("code_ob")) {
        int account = m.rest.empty() ? 0 : find_user(view.domain, m.rest, false, false);
        if (!account) return str("unavail");
        view.argument = number_text(account);
        return str("ob");
    }
    return str("unavail");
}

str forward_by_code(starcode_cobj& view, const char* column, const char* cleared, const char* set, const str& target) {
    return set_forwarding(view, column, cleared, set, target);
}
