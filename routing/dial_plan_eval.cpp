#include "routing/dial_plan_eval.h"

#include <algorithm>
#include <map>
#include <vector>

#include "callcontrol/call_hooks.h"
#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/caller_identity.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "net/text_list.h"
#include "routing/co_lines.h"
#include "routing/dial_patterns.h"
#include "routing/trunk_calls.h"
#include "sip/sip_uri.h"

int dial_rule_conversions = 0;

namespace {

str number(int n) { return str(n, 0); }

// The rule of an entry, converted once and kept while the entry's texts
// stay the same.
struct cached_rule {
    str pattern, replacement, trunk, rule;
};
std::map<int, cached_rule> rule_cache;

const str& entry_rule(int entry) {
    str pattern = dial_plan_entry.get(entry, "pattern");
    str replacement = dial_plan_entry.get(entry, "replacement");
    str trunk = dial_plan_entry.get(entry, "trunk");
    cached_rule& c = rule_cache[entry];
    if (c.rule.empty() || c.pattern != pattern || c.replacement != replacement || c.trunk != trunk) {
        c.pattern = pattern, c.replacement = replacement, c.trunk = trunk;
        c.rule = dial_plan_rule(pattern, replacement, trunk);
        dial_rule_conversions++;
    }
    return c.rule;
}

// Leading blanks, an optional sign, digits; no digits give 0.
int leading_integer(const str& text) { return text.trim_left(str(" \t")).to_int(); }

int preference_of(int entry) {
    str p = dial_plan_entry.get(entry, "preference");
    return p.is_signed_integer() ? p.to_int() : 0;
}

std::vector<int> plan_entries(int plan) {
    std::vector<int> rows;
    for (int e : dial_plan_entry.search("id", number(plan), db_table::no_limit, 0, false))
        if (!dial_plan_entry.cell_is(e, "dis", "true")) rows.push_back(e);
    std::stable_sort(rows.begin(), rows.end(), [](int a, int b) { return preference_of(a) < preference_of(b); });
    return rows;
}

bool plan_exists(int plan) { return plan > 0 && dial_plan.has_row(plan); }

// An entry whose service flag is on stays out until the flag is off again.
bool entry_flagged_off(int entry) {
    int flag = dial_plan_entry.get_int(entry, "sf");
    return flag && ask_hook(call_hooks.service_flag_on, flag);
}

// The trunk an entry names; 0 for deny, extension and loopback entries.
int entry_trunk(const str& kind) { return (kind == "-" || kind == "+" || kind == "*") ? 0 : leading_integer(kind); }

// The plan of the extension's ACD group, when the extension is an agent
// that uses it (then true).
bool acd_group_plan(int extension, int domain, int& plan) {
    int acd = extension ? find_acd_of_agent(extension) : 0;
    if (!acd || get_extension_setting(extension, "use_acd_dp") != "true") return false;
    plan = acd_agent_dial_plan(extension, acd, domain);
    return true;
}

str dial_subject(const str& destination_uri) {
    sip_uri uri(destination_uri);
    return uri.get_user() + str("@") + uri.get_host();
}

str trunk_registrar_or_proxy(int trunk) {
    str r = trunks.get(trunk, "reg_registrar");
    return r.empty() ? trunks.get(trunk, "outbound_proxy") : r;
}

void account_parameters(regex_substitutions& v, int account) {
    v['x'] = users.get(account, "param1");
    v['y'] = users.get(account, "param2");
    v['z'] = users.get(account, "param3");
}

bool starts_with(const str& text, const str& prefix) {
    return text.length() >= prefix.length() && text.left(prefix.length()) == prefix;
}

}  // namespace

void clear_dial_rule_cache() { rule_cache.clear(); }

int find_acd_of_agent(int account) {
    int domain = user_domain(account);
    str name = user_name(account);
    if (!domain || name.empty()) return 0;
    for (int acd : users.search("domain", number(domain), "type", str("acds"), db_table::no_limit, 0, false))
        if (list_contains(acds.get(users.get_int(acd, "id"), "agents"), name, ' ')) return acd;
    return 0;
}

int acd_agent_dial_plan(int agent, int acd, int domain) {
    if (!acd) return 0;
    str agent_name = user_name(agent), acd_name = user_name(acd);
    str own = users.get(acd, "dial_plan");
    if (own.empty()) {
        log_line(log_app, level_event, "Agent %s on ACD %s trying to use domain default dialplan", &agent_name,
                 &acd_name);
        int plan = domains.get_int(domain, "default_dialplan");
        if (!plan) {
            str dname = domain_name(domain);
            log_line(log_app, level_event, "Domain %s does not have dialplan set", &dname);
        }
        return plan;
    }
    log_line(log_app, level_event, "Agent %s using ACD %s dialplan", &agent_name, &acd_name);
    return own.to_int();
}

void dial_plan_variables(regex_substitutions& variables, int trunk, int account) {
    variables['r'] = trunk ? trunk_registrar_or_proxy(trunk) : str();
    variables['a'] = outbound_caller_id(account, trunk, false);
    variables['c'] = str();
    account_parameters(variables, account);
}

str trunk_number_format(int trunk, const str& number) {
    if (number.empty() || number.at(0) != '+') return number;
    str digits = number.substr(1);
    str glob = trunks.get(trunk, "glob");
    int domain = trunks.get_int(trunk, "domain");
    str cc = domains.get(domain, "country_code");
    str ac = domains.get(domain, "area_code");
    auto nanpa = [&](bool keep_one) {
        if (starts_with(digits, str("1"))) return keep_one ? digits : digits.substr(1);
        return str("011") + digits;
    };
    if (glob == "nanpa") return nanpa(false);
    if (glob == "nanpa2") return nanpa(true);
    if (glob == "row") {
        if (!cc.empty() && starts_with(digits, cc)) {
            str rest = digits.substr(cc.length());
            if (!ac.empty() && starts_with(rest, ac)) return rest.substr(ac.length());
            return str("0") + rest;
        }
        return str("00") + digits;
    }
    if (glob == "row2") return str("00") + digits;
    if (glob == "plus" || glob == "norewrite") return number;
    if (glob == "noplus") return digits;
    if (cc == "1") return nanpa(false);
    if (!cc.empty() && starts_with(digits, cc)) return str("0") + digits.substr(cc.length());
    return str("00") + digits;
}

int evaluate_dial_plan(int account, const str& destination_uri, int co_line, int source_leg, int start_preference,
                       dial_plan_decision& decision) {
    decision.trunk = 0;
    decision.preference = start_preference;
    decision.loopback = false;
    int domain = account ? user_domain(account) : 0;

    int plan = account ? users.get_int(account, "dial_plan") : 0;
    int extension = legs.get_int(source_leg, "ext");
    if (!acd_group_plan(extension, domain, plan) && !plan_exists(plan)) {
        plan = 0;
        if (domain) {
            plan = domains.get_int(domain, "default_dialplan");
        } else {
            int from_trunk = legs.get_int(source_leg, "trunk");
            if (from_trunk) {
                if (trunks.cell_is(from_trunk, "dialplan", "true")) {
                    plan = domains.get_int(trunks.get_int(from_trunk, "domain"), "default_dialplan");
                } else {
                    str name = trunks.get(from_trunk, "name");
                    log_line(log_app, level_event,
                             "Trunk %s may not be set to use domain dial plan for interoffice call", &name);
                }
            }
        }
    }
    if (!plan_exists(plan)) {
        if (account) {
            str name = user_name(account);
            log_line(log_app, level_event, "No dial plan for user %s available", &name);
        } else {
            log_line(log_app, level_event, "No dial plan available");
        }
        return dial_plan_no_route;
    }
    str plan_name = dial_plan.get(plan, "name");

    str subject = dial_subject(destination_uri);

    for (int entry : plan_entries(plan)) {
        int preference = preference_of(entry);
        if (preference <= start_preference) continue;
        if (entry_flagged_off(entry)) continue;
        const str& rule = entry_rule(entry);
        if (log_enabled(log_app, level_packet))
            log_line(log_app, level_packet, "Dialplan: Evaluating %s against %s", &rule, &subject);
        str kind = dial_plan_entry.get(entry, "trunk");
        decision.trunk = entry_trunk(kind);

        if (kind == "-" || kind == "+") {
            regex_substitutions v;
            dial_plan_variables(v, 0, account);
            str result = apply_dial_rule(subject, rule, v);
            if (result.empty()) continue;
            if (kind == "-") {
                log_line(log_app, level_event, "Dialplan %s: %s is not allowed", &plan_name, &subject);
                decision.trunk = 0;
                return dial_plan_forbidden;
            }
            log_line(log_app, level_event, "Dialplan \"%s\": %s goes to extension", &plan_name, &result);
            if (domain && find_user(domain, result, false, false)) {
                decision.target = result;
                return dial_plan_extension;
            }
            str dname = domain_name(domain);
            log_line(log_app, level_event, "Dialplan \"%s\": %s is not a known user in domain %s", &plan_name, &result,
                     &dname);
            continue;
        }
        if (kind == "*") {
            regex_substitutions v;
            v['r'] = str("localhost");
            v['a'] = str();
            v['c'] = str();
            account_parameters(v, account);
            str result = apply_dial_rule(subject, rule, v);
            if (result.empty()) continue;
            // Only the caller's own domain: the loopback never reaches the
            // accounts of another tenant.
            str global = to_global_number(domain, sip_uri(result).get_user());
            int found = domain ? find_user(domain, global, false, false) : 0;
            if (!found) {
                log_line(log_app, level_trace, "Dialplan \"%s\": %s not found in the local system for the Try Loopback",
                         &plan_name, &subject);
                continue;
            }
            str dname = domain_name(user_domain(found));
            decision.target = str("sip:") + global + str("@") + dname + str(";user=phone");
            decision.preference = preference;
            decision.loopback = true;
            log_line(log_app, level_event, "Dialplan \"%s\": Match %s to %s on Try Loopback trunk", &plan_name,
                     &subject, &decision.target);
            return dial_plan_routed;
        }

        int t = decision.trunk;
        if (t == 0 || !trunks.has_row(t)) continue;
        str trunk_name = trunks.get(t, "name");
        if (trunks.cell_is(t, "dis", "true")) {
            log_line(log_trunk, level_detail, "The trunk %s is disabled. Skipping it...", &trunk_name);
            continue;
        }
        if (trunks.cell_is(t, "type", "register") && trunks.get_int(t, "status") != 200) {
            log_line(log_trunk, level_detail, "The registration type trunk %s is not registered. Skipping it...",
                     &trunk_name);
            continue;
        }
        if (co_line && !co_line_free_on_trunk(t, co_line)) {
            log_line(log_app, level_verbose, "Skipping pattern match because CO-line is not available for trunk %s",
                     &trunk_name);
            continue;
        }
        str line_name;
        int line = co_line;
        if (!line && !seize_co_line(t, c_input, line, account, str(), str())) line = 0;
        if (line) {
            int line_account = co_line_account(line);
            if (line_account) line_name = user_name(line_account);
        }
        regex_substitutions v;
        v['r'] = trunk_registrar_or_proxy(t);
        v['a'] = outbound_caller_id(account, t, false);
        v['c'] = line_name;
        account_parameters(v, account);
        str result = apply_dial_rule(subject, rule, v);
        if (result.empty()) continue;
        decision.target = result;
        decision.preference = preference;
        decision.co_line_name = line_name;
        log_line(log_app, level_event, "Dialplan \"%s\": Match %s to %s on trunk %s", &plan_name, &subject, &result,
                 &trunk_name);
        return dial_plan_routed;
    }
    return dial_plan_no_route;
}

str dial_plan_cmc(int account, const str& destination, int co_line_account) {
    int domain = user_domain(account);
    sip_uri uri(destination);
    str scheme = uri.get_scheme().to_lower();
    str target;
    if (scheme == "sip" || scheme == "sips") {
        uri.set_user(number_to_local(domain, uri.get_user()));
        target = uri.text();
    } else {
        target = make_sip_uri(number_to_local(domain, destination), domain);
    }

    int plan = users.get_int(account, "dial_plan");
    if (!acd_group_plan(account, domain, plan) && !plan_exists(plan) && domains.has_row(domain))
        plan = domains.get_int(domain, "default_dialplan");
    if (!plan_exists(plan)) return str();

    // A caller on a CO line reaches only that line's trunk.
    int only_trunk = 0;
    if (co_line_account) only_trunk = colines.get_int(users.get_int(co_line_account, "id"), "trunk");

    str subject = dial_subject(target);
    const regex_substitutions no_variables;
    for (int entry : plan_entries(plan)) {
        int trunk = entry_trunk(dial_plan_entry.get(entry, "trunk"));
        if (only_trunk && trunk && trunk != only_trunk) continue;
        if (entry_flagged_off(entry)) continue;
        if (!apply_dial_rule(subject, entry_rule(entry), no_variables).empty())
            return dial_plan_entry.get(entry, "cmc");
    }
    return str();
}
