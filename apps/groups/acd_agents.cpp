// The agents of the agent groups: who is available for a waiting call,
// logging in and out, the record of logged-in periods, and the choice of
// the agents a ringing stage rings. Control side, under ctrl_run_mutex.
#include <ctime>
#include <map>
#include <vector>

#include "apps/common/account_checks.h"
#include "apps/groups/acd_cobj.h"
#include "apps/groups/groups.h"
#include "callcontrol/account_state_listeners.h"
#include "core/clock.h"
#include "core/dial_patterns.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/party_display.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "net/bytes.h"
#include "routing/call_records.h"
#include "routing/dial_plan_eval.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace {

str number(int n) { return str(n, 0); }

int acd_row_of(int group) { return users.get_int(group, "id"); }

std::vector<str> words_of(const str& list) {
    std::vector<str> out;
    str trimmed = list.trim(str(" \t\r\n"));
    for (int i = 0;; i++) {
        str w = trimmed.word(i, str(" "));
        if (w.empty()) return out;
        out.push_back(w);
    }
}

str joined_list(const str& first, const str& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    return first + " " + second;
}

// The extensions a list names in the domain; other names are logged and
// passed over.
std::vector<int> extensions_of(const str& list, int domain) {
    std::vector<int> out;
    for (const str& name : words_of(list)) {
        int account = find_user(domain, name, false, false);
        if (!account || !(users.cell_is(account, "type", "extensions"))) {
            log_line(log_app, level_event, "Account %s is not an extension", &name);
            continue;
        }
        out.push_back(account);
    }
    return out;
}

str group_list(const acd_cobj& view, bool with_escalation) {
    int r = view.row();
    str list = acds.get(r, "agents");
    return with_escalation ? joined_list(list, acds.get(r, "escagents")) : list;
}

std::vector<int> groups_of_domain(int domain) {
    std::vector<int> out;
    for (int g : users.search("domain", number(domain), "type", str("acds"), db_table::no_limit, 0, false))
        out.push_back(g);
    return out;
}

bool listed_in(const str& agents, int user, int domain) {
    for (const str& name : words_of(agents))
        if (find_user(domain, name, false, false) == user) return true;
    return false;
}

bool jump_admits(int group, int agent) {
    str name = user_name(agent);
    for (const str& pattern : words_of(acds.get(acd_row_of(group), "jump")))
        if (match_dial_pattern(name, pattern)) return true;
    return false;
}

void write_agents(int group, const str& list) {
    acds.set(acd_row_of(group), "agents", list, db_table::to_file, db_table::notify);
}

}  // namespace

bool agent_is_available(int call_object, int acd_row, const str& name, int agent, int recovery_seconds) {
    if (user_in_dnd(agent, 0)) {
        log_line(log_app, level_trace, "ACD: Extension %s is on DND", &name);
        return false;
    }
    if (registrations_of_user(cfr_target(agent), str()).empty() &&
        get_extension_setting(agent, "cell_acd") == "false") {
        log_line(log_app, level_trace, "ACD: agent %s has no registrations & no cell phone inclusion", &name);
        return false;
    }
    std::set<int> own_legs = legs.search("ext", number(agent), db_table::no_limit, 0, false);
    if (!own_legs.empty()) {
        if (!(acds.cell_is(acd_row, "multicall", "true"))) {
            log_line(log_app, level_trace, "ACD: Extension %s has another call", &name);
            return false;
        }
        if (get_extension_setting(agent, "cw") == "false") {
            log_line(log_app, level_trace, "ACD: Extension %s has call waiting disabled", &name);
            return false;
        }
        for (int l : own_legs) {
            if (legs.get_int(l, "ref") == call_object && legs.cell_is(l, "state", "alerting")) {
                log_line(log_app, level_trace, "ACD: Extension %s is already in the alerting state for this call %d",
                         &name, call_object);
                return false;
            }
        }
    }
    str avail = get_extension_setting(agent, "avail");
    if (!avail.empty()) {
        rtimestamp ended(avail);
        if (ended.is_set() && rtimestamp::current().seconds_since(ended) < recovery_seconds) {
            log_line(log_app, level_trace, "ACD: Extension %s is in recovery time", &name);
            return false;
        }
    }
    int priority = acds.get_int(acd_row, "prio");
    if (priority) {
        int self = 0;
        int domain = user_domain(agent);
        for (int g : groups_of_domain(domain))
            if (acd_row_of(g) == acd_row) self = g;
        for (int g : groups_of_domain(domain)) {
            if (g == self) continue;
            int other = acds.get_int(acd_row_of(g), "prio");
            if (other && other < priority && is_acd_agent(agent, g) && !acd_waiting_callers(g).empty()) {
                log_line(log_app, level_trace,
                         "ACD: Free agent %s is not selected because a higher priority Q has calls waiting for it",
                         &name);
                return false;
            }
        }
    }
    return true;
}

std::set<int> available_agents(int call_object, int group, int domain, bool escalate) {
    int r = acd_row_of(group);
    int recovery = acds.get_int(r, "recover_time");
    if (recovery <= 0) recovery = 5;
    str list = acds.get(r, "agents");
    if (escalate) list = joined_list(list, acds.get(r, "escagents"));
    std::set<int> out;
    for (int agent : extensions_of(list, domain))
        if (!out.count(agent) && agent_is_available(call_object, r, user_name(agent), agent, recovery))
            out.insert(agent);
    return out;
}

bool all_agents_unregistered(const acd_cobj& view, bool with_escalation) {
    for (int agent : extensions_of(group_list(view, with_escalation), view.domain))
        if (!registrations_of_user(agent, str()).empty()) return false;
    return true;
}

bool all_agents_in_dnd(const acd_cobj& view, bool with_escalation) {
    for (int agent : extensions_of(group_list(view, with_escalation), view.domain))
        if (!user_in_dnd(agent, 0)) return false;
    return true;
}

std::set<str> acd_waiting_callers(int group) {
    std::set<str> out;
    int domain = user_domain(group);
    for (int c : cobjs.search("iu", number(group), db_table::no_limit, 0, false)) {
        str state = cobjs.get(c, "is");
        if (!(state == "waiting" || state == "next" || state == "init")) continue;
        str from = cobjs.get(c, "from");
        str shown = format_party_for_display(from, domain, str());
        if (!shown.empty()) out.insert(shown);
    }
    return out;
}

bool is_acd_agent(int user, int group) {
    if (!user || !group) return false;
    return listed_in(acds.get(acd_row_of(group), "agents"), user, user_domain(user));
}

bool agent_login(int agent, int group) {
    str agent_address = user_address(agent), group_address = user_address(group);
    if (get_extension_setting(agent, "num_acds") == "1") {
        int other = find_acd_of_agent(agent);
        if (other && other != group) {
            str other_address = user_address(other);
            log_line(log_app, level_event, "Agent %s is allowed to login to only 1 ACD & already logged into ACD %s",
                     &agent_address, &other_address);
            return false;
        }
    }
    int r = acd_row_of(group);
    if (words_of(acds.get(r, "jump")).empty()) {
        log_line(log_app, level_trace, "Users are not allowed to jump in or out of %s", &group_address);
        return false;
    }
    if (!jump_admits(group, agent)) {
        log_line(log_app, level_trace, "Agent %s is not part of jump in-out setting of %s", &agent_address,
                 &group_address);
        return false;
    }
    str agents = acds.get(r, "agents");
    bool listed = listed_in(agents, agent, user_domain(agent));
    track_availability(agent, group, str(), str("login"));
    if (!listed) {
        str name = user_name(agent);
        str rest = agents.trim(str(" \t\r\n"));
        str list = acds.cell_is(r, "ipos", "false") ? joined_list(rest, name) : joined_list(name, rest);
        write_agents(group, list);
        str group_name = user_name(group);
        log_line(log_app, level_trace, "Agents %s are in the ACD %s", &list, &group_name);
        account_state_listeners.notify(agent);
        log_line(log_app, level_trace, "Agent %s is logged into %s", &agent_address, &group_address);
    }
    return true;
}

bool agent_logout(int agent, int group) {
    str agent_address = user_address(agent), group_address = user_address(group);
    int r = acd_row_of(group);
    if (words_of(acds.get(r, "jump")).empty()) {
        log_line(log_app, level_trace, "Users are not allowed to jump in or out of %s", &group_address);
        return false;
    }
    if (!jump_admits(group, agent)) {
        log_line(log_app, level_detail, "Agent %s is not part of jump in-out setting of %s, ignore logout operation",
                 &agent_address, &group_address);
        return false;
    }
    int domain = user_domain(agent);
    str kept;
    int kept_count = 0;
    bool found = false;
    for (const str& name : words_of(acds.get(r, "agents"))) {
        if (find_user(domain, name, false, false) == agent) {
            found = true;
            continue;
        }
        kept = joined_list(kept, name);
        kept_count++;
    }
    if (!found) {
        log_line(log_app, level_detail, "Agent %s is not logged out of %s (was not logged in)", &agent_address,
                 &group_address);
        return false;
    }
    int minimum = acds.get_int(r, "minstaff");
    if (kept_count < minimum) {
        log_line(log_app, level_detail,
                 "Agent %s attempted to to log out from %s, but the minimum number of %d agents in the queue does "
                 "not allow that",
                 &agent_address, &group_address, minimum);
        return false;
    }
    track_availability(agent, group, str("logout"), str("logout"));
    write_agents(group, kept);
    str group_name = user_name(group);
    if (kept.empty())
        log_line(log_app, level_trace, "No agents will be in the ACD %s", &group_name);
    else
        log_line(log_app, level_trace, "Agents %s are in the ACD %s", &kept, &group_name);
    account_state_listeners.notify(agent);
    log_line(log_app, level_trace, "Agent %s is logged out of %s", &agent_address, &group_address);
    return true;
}

bool agent_login_all(int agent) {
    if (get_extension_setting(agent, "num_acds") == "1") {
        if (int other = find_acd_of_agent(agent)) {
            str agent_address = user_address(agent), other_address = user_address(other);
            log_line(log_app, level_event, "Agent %s is allowed to login to only 1 ACD & already logged into ACD %s",
                     &agent_address, &other_address);
            return false;
        }
    }
    bool any = false;
    for (int g : groups_of_domain(user_domain(agent))) any = agent_login(agent, g) || any;
    return any;
}

bool agent_logout_all(int agent) {
    bool any = false;
    for (int g : groups_of_domain(user_domain(agent))) any = agent_logout(agent, g) || any;
    return any;
}

void agent_login_command(int account, const str& setting, const str&, const str& value) {
    if (!setting.equals("agent_login")) return;
    if (value.equals_nocase("true"))
        agent_login_all(account);
    else
        agent_logout_all(account);
}

void logout_agents_not_answering(const acd_cobj& view) {
    if (view.setting("logout") == "false") return;
    for (int l : legs.search("ref", number(view.cobj), db_table::no_limit, 0, false)) {
        if (l == view.leg) continue;
        int agent = legs.get_int(l, "ext");
        if (!agent) continue;
        str name = user_name(agent);
        if (agent_logout_all(agent))
            log_line(log_app, level_event, "Logout Agent %s who did not answer the call", &name);
        else
            log_line(log_app, level_event, "Could not logout Agent %s. Check agent group settings", &name);
    }
}

void track_availability(int agent, int group, const str& reason, const str& action) {
    str agent_name = user_name(agent), group_name = user_name(group);
    str now = ms_timestamp().to_text();
    str e = number(agent), g = number(group);
    int newest = login.find_last("e", e, "g", g);
    if (action == "login") {
        log_line(log_app, level_trace, "track_availability: Agent %s is logged in to %s", &agent_name, &group_name);
        if (!newest || !login.get(newest, "n").empty()) {
            int r = login.new_row(false);
            login.set(r, "e", e, db_table::in_memory, db_table::notify);
            login.set(r, "g", g, db_table::in_memory, db_table::notify);
            login.set(r, "s", now, db_table::to_file, db_table::notify);
        }
    } else {
        log_line(log_app, level_trace, "track_availability: Agent %s is logged out of %s", &agent_name, &group_name);
        if (newest && login.get(newest, "n").empty()) {
            login.set(newest, "n", now, db_table::in_memory, db_table::notify);
            login.set(newest, "r", reason, db_table::to_file, db_table::notify);
        } else if (!newest) {
            int r = login.new_row(false);
            login.set(r, "e", e, db_table::in_memory, db_table::notify);
            login.set(r, "g", g, db_table::in_memory, db_table::notify);
            login.set(r, "n", now, db_table::in_memory, db_table::notify);
            login.set(r, "r", reason, db_table::to_file, db_table::notify);
        }
    }
    int year = 0, month = 0, day = 0;
    ms_timestamp midnight = local_day_start(static_cast<int64_t>(std::time(nullptr)),
                                            domain_timezone(user_domain(agent)), year, month, day);
    for (int r : login.search("e", e, "g", g, db_table::no_limit, 0, false)) {
        str end = login.get(r, "n");
        if (end.empty()) break;
        if (ms_timestamp(end).value <= midnight.value) login.delete_row(r);
    }
}

void track_availability_all_acds(int agent, const str& reason, const str& action) {
    for (int g : groups_of_domain(user_domain(agent))) track_availability(agent, g, reason, action);
}

int next_waiting_call(int group, int excluded) {
    std::set<int> calls = cobjs.search("iu", number(group), db_table::no_limit, 0, false);
    for (const char* head : {acd_state::next, acd_state::ringing}) {
        for (int c : calls) {
            if (!(cobjs.get(c, "is") == head)) continue;
            if (c != excluded) return 0;
            break;
        }
    }
    // Calls that began waiting in the same millisecond are all kept, the
    // earlier row first.
    std::map<std::pair<uint64_t, int>, int> by_start, preferred;
    bool same = acds.cell_is(acd_row_of(group), "policy", "same");
    int domain = user_domain(group);
    for (int c : calls) {
        if (c == excluded || !(cobjs.get(c, "is") == acd_state::waiting)) continue;
        std::pair<uint64_t, int> key(ms_timestamp(cobjs.get(c, "ss")).value, c);
        by_start[key] = c;
        if (!same) continue;
        int book = cobjs.get_int(c, "i4");
        str recorded = book ? adrbook.get(book, "agent") : str();
        if (recorded.empty()) continue;
        int agent = find_user(domain, name_addr(recorded).get_uri().get_user(), false, false);
        if (agent && available_agents(c, group, domain, false).count(agent)) preferred[key] = c;
    }
    if (!preferred.empty()) return preferred.begin()->second;
    return by_start.empty() ? 0 : by_start.begin()->second;
}

std::set<int> select_agents(const acd_cobj& view, int acd_row, const std::set<int>& available) {
    int limit = acds.get(acd_row, "speed_limit").field(0, '/').to_int();
    if (limit < 1) limit = 1;
    str algorithm = acds.get(acd_row, "algorithm");
    std::set<int> out;
    if (algorithm == "idle") {
        std::vector<int> order;
        for (const str& w : words_of(acds.get(acd_row, "usage"))) {
            int id = w.to_int();
            if (id >= 1 && available.count(id)) {
                bool seen = false;
                for (int o : order) seen = seen || o == id;
                if (!seen) order.push_back(id);
            }
        }
        for (int a : available) {
            bool seen = false;
            for (int o : order) seen = seen || o == a;
            if (!seen) order.insert(order.begin(), a);
        }
        for (int a : order) {
            if (static_cast<int>(out.size()) >= limit) break;
            out.insert(a);
        }
    } else if (algorithm == "list") {
        for (const str& name : words_of(joined_list(acds.get(acd_row, "all_agents"), acds.get(acd_row, "escagents")))) {
            if (static_cast<int>(out.size()) >= limit) break;
            int account = find_user(view.domain, name, false, false);
            if (!account) {
                log_line(log_app, level_notice, "ACD: User %s not found", &name);
                continue;
            }
            if (available.count(account)) out.insert(account);
        }
    } else {
        std::map<int, int> by_key;
        for (int a : available) {
            int key = get_random();
            while (by_key.count(key)) key = get_random();
            by_key[key] = a;
        }
        for (const auto& [key, a] : by_key) {
            if (static_cast<int>(out.size()) >= limit) break;
            out.insert(a);
        }
    }
    return out;
}

void record_agent_usage(int acd_row, int agent) {
    str id = number(agent), list;
    for (const str& w : words_of(acds.get(acd_row, "usage")))
        if (!(w == id)) list = joined_list(list, w);
    list = joined_list(list, id);
    acds.set(acd_row, "usage", list, db_table::to_file, db_table::notify);
}

str agent_names_text(const std::set<int>& agents) {
    str out;
    for (int a : agents) {
        if (!out.empty()) out += ", ";
        out += user_name(a);
    }
    return out;
}
