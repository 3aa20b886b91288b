#include "apps/starcode/star_codes.h"

#include "apps/attendant/auto_callbacks.h"
#include "apps/attendant/extension_tests.h"
#include "apps/starcode/starcode_cobj.h"
#include "apps/voicemail/extension_information.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/db_hooks.h"
#include "db/extension_settings.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "routing/dial_plan_eval.h"
#include "routing/trunk_calls.h"
#include "sip/name_addr.h"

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
        bool now_on = get_extension_setting(owner, str("dnd")) == "true";
        off = now_on;
        on = !now_on;
    }
    if (off) {
        set_with_mail(owner, "dnd", str("false"));
        if (count_ext_legs(owner) == 0) check_auto_callbacks(owner);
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
    if (target.empty()) return str("unavail");
    if (find_user(view.domain, target, false, false) == view.iu) {
        set_with_mail(view.iu, column, str());
        return str(cleared);
    }
    if (!forward_target_allowed(view.iu, view.leg, target)) {
        str name = user_name(view.iu);
        log_line(log_app, level_event, "Star code: forwarding of %s to %s refused by the dial plan", &name, &target);
        return str("not_allowed");
    }
    view.i1 = target;
    set_with_mail(view.iu, column, target);
    return str(set);
}

// Logs the agent into or out of every agent group of his domain; a system
// without agent groups has nobody to log in.
str agents_all(int owner, bool logs_in) {
    void (*change)(int) = logs_in ? db_hooks.agent_login_all : db_hooks.agent_logout_all;
    if (!change) return str("unavail");
    change(owner);
    send_extension_status_email(owner);
    str address = user_address(owner);
    log_line(log_app, level_event, logs_in ? "Agent %s logged in" : "Agent %s logged out", &address);
    return str(logs_in ? "agent_login" : "agent_logout");
}

}  // namespace

bool list_last_caller(starcode_cobj& view, int user, const char* list_type) {
    name_addr last(get_extension_setting(user, str("call_return")));
    if (is_bad_dial_target(last.text())) return false;
    str number = last.get_uri().get_user();
    view.i1 = number;
    str user_text(user, 0);
    int row = adrbook.find(str("number"), number, str("user"), user_text);
    if (!row) {
        row = adrbook.new_row(false);
        adrbook.set(row, str("domain"), str(user_domain(user), 0), db_table::in_memory, db_table::notify);
        adrbook.set(row, str("user"), user_text, db_table::in_memory, db_table::notify);
        adrbook.set(row, str("number"), number, db_table::in_memory, db_table::notify);
        adrbook.set(row, str("display_number"), number, db_table::in_memory, db_table::notify);
    }
    adrbook.set(row, str("type"), str(list_type), db_table::to_file, db_table::notify);
    return true;
}

bool forward_target_allowed(int account, int leg, const str& target) {
    if (find_user(user_domain(account), target, false, false)) return true;
    dial_plan_decision decision;
    int code = evaluate_dial_plan(account, make_sip_uri(target, user_domain(account)), 0, leg, dial_plan_all_entries,
                                  decision);
    return code == dial_plan_routed || code == dial_plan_extension;
}

str interpret_star_code(starcode_cobj& view, const str& dialled, bool pin_ok) {
    (void)pin_ok;
    if (dialled.empty()) return str("unavail");
    code_match m{view.domain, dialled, str()};
    int owner = view.iu;
    if (m.equal("code_trace")) return str(mail_last_call_record(owner) ? "trace" : "unavail");
    if (m.equal("code_white") && view.cobj && list_last_caller(view, owner, "white")) return str("white");
    if (m.equal("code_black") && view.cobj && list_last_caller(view, owner, "black")) return str("black");
    if (m.equal("code_bcide")) return set_with_mail(owner, "block_cid", str("true")), str("bcide");
    if (m.equal("code_bcidd")) return set_with_mail(owner, "block_cid", str("false")), str("bcidd");
    if (m.equal("code_cfad")) return set_with_mail(owner, "cfa", str()), str("cfad");
    if (m.equal("code_cfbd")) return set_with_mail(owner, "cfb", str()), str("cfbd");
    if (m.equal("code_cfnd")) return set_with_mail(owner, "cfn", str()), str("cfnd");
    bool off = m.equal("code_dndd"), on = m.equal("code_dnde");
    if (off || on) return do_not_disturb(owner, off, on);
    bool logs_in = m.equal("code_agent_login"), logs_out = m.equal("code_agent_logout");
    if (logs_in && logs_out) logs_in = !find_acd_of_agent(owner);
    if (logs_in || logs_out) return agents_all(owner, logs_in);
    if (m.equal("code_banoe")) return set_with_mail(owner, "anonymous", str("true")), str("banoe");
    if (m.equal("code_banod")) return set_with_mail(owner, "anonymous", str("false")), str("banod");
    if (m.equal("code_vmd")) {
        set_extension_value(owner, str("vmail_option"), str("keep"));
        set_extension_value(owner, str("email_vmail"), str("none"));
        return str("vmd");
    }
    if (m.equal("code_vme")) {
        if (get_extension_setting(owner, str("email_address")).empty()) return str("unavail");
        set_extension_value(owner, str("vmail_option"), str("read"));
        set_extension_value(owner, str("email_vmail"), str("attach"));
        return str("vme");
    }
    // The forwarding codes with their target; asking for the target by keys
    // is not offered, so a code without one is unavailable.
    if (m.starts_with("code_cfae")) return set_forwarding(view, "cfa", "cfad", "cfae2", m.rest);
    if (m.starts_with("code_cfbe")) return set_forwarding(view, "cfb", "cfbd", "cfbe2", m.rest);
    if (m.starts_with("code_cfne")) return set_forwarding(view, "cfn", "cfnd", "cfne2", m.rest);
    return str("unavail");
}
