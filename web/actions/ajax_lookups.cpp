#include "web/actions/ajax_lookups.h"

#include <map>
#include <tuple>

#include "apps/groups/acd_tables.h"
#include "core/clock.h"
#include "core/log_helpers.h"
#include "core/mutex.h"
#include "core/pattern.h"
#include "core/side_locks.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_types.h"
#include "db/tables.h"
#include "presence/notification_sessions.h"
#include "routing/dial_patterns.h"
#include "web/actions/ajax_actions.h"
#include "webfiles/dictionary.h"

namespace {

str number(int n) { return str(n, 0); }

str element(const char* name, const str& value) {
    str tag(name);
    return str("<") + tag + str(">") + value + str("</") + tag + str(">");
}

// Lower case of A-Z only.
str folded(const str& text) {
    str out = text;
    for (int i = 0; i < out.length(); i++) {
        char c = static_cast<char>(out.at(i));
        if (c >= 'A' && c <= 'Z') out.set_char(i, static_cast<char>(c - 'A' + 'a'));
    }
    return out;
}

bool begins_with(const str& value, const str& typed) {
    return value.length() >= typed.length() && value.left(typed.length()) == typed;
}

bool begins_without_case(const str& value, const str& typed) { return begins_with(folded(value), folded(typed)); }

str alias_of(int account, const char* column) { return user_alias.get(users.get_int(account, "alias"), str(column)); }

// The accounts of a type whose alias name begins with the typed text.
template <typename item_writer>
str suggest_of_type(const str& typed, const str& domain, const char* type, item_writer write) {
    str items;
    int count = 0;
    for (int account : users.search("domain", domain, "type", str(type), db_table::no_limit, 0, false)) {
        if (!begins_with(alias_of(account, "name"), typed)) continue;
        items += write(account);
        if (++count >= max_suggestions) break;
    }
    return ajax_result_set(items);
}

str display_item(int account) {
    return str("<L>") + element("N", xml_escape(alias_of(account, "display"))) + str("</L>");
}

}  // namespace

str ajax_suggest_extensions(const str& typed, const str& domain) {
    return suggest_of_type(typed, domain, "extensions", [](int account) {
        int row = users.get_int(account, "id");
        return str("<L>") + element("N", xml_escape(alias_of(account, "display"))) +
               element("F", xml_escape(extensions.get(row, "first_name"))) +
               element("D", xml_escape(extensions.get(row, "display_name"))) + str("</L>");
    });
}

str ajax_suggest_attendants(const str& typed, const str& domain) {
    return suggest_of_type(typed, domain, "attendants", display_item);
}

str ajax_suggest_conferences(const str& typed, const str& domain) {
    return suggest_of_type(typed, domain, "conferences", display_item);
}

str ajax_suggest_ivr_nodes(const str& typed, const str& domain) {
    return suggest_of_type(typed, domain, "ivrnodes", display_item);
}

str ajax_suggest_service_flags(const str& typed, const str& domain) {
    return suggest_of_type(typed, domain, "srvflags", [](int account) {
        int row = users.get_int(account, "id");
        return str("<L>") + element("N", xml_escape(alias_of(account, "display"))) +
               element("D", xml_escape(srvflags.get(row, "display"))) + str("</L>");
    });
}

str ajax_suggest_speed_dials(const str& typed, const str& domain) {
    str items("<L><code>Codes in Use</code></L>");
    int count = 0;
    for (int row : adrbook.search("domain", domain, db_table::no_limit, 0, false)) {
        str code = adrbook.get(row, "speed");
        if (code.empty()) continue;
        bool match = typed == "8" ? code.at(0) == '*' : begins_with(code, typed);
        if (!match) continue;
        items += str("<L>") + element("code", xml_escape(code)) + str("</L>");
        if (++count >= max_suggestions) break;
    }
    return ajax_result_set(items);
}

str ajax_suggest_address_book(const str& typed, const str& domain, const str& user) {
    int account = user.to_int();
    str owner = account ? alias_of(account, "user") : str();
    str items;
    int count = 0;
    for (int row : adrbook.search("domain", domain, "user", owner, db_table::no_limit, 0, false)) {
        str first = adrbook.get(row, "first"), name = adrbook.get(row, "name");
        if (!begins_without_case(first, typed) && !begins_without_case(name, typed)) continue;
        items += str("<L>") + element("N", xml_escape(adrbook.get(row, "number"))) + element("F", xml_escape(first)) +
                 element("D", xml_escape(name)) + str("</L>");
        if (++count >= max_suggestions) break;
    }
    return ajax_result_set(items);
}

str ajax_suggest_accounts(const str& typed, const str& domain) {
    if (typed.empty()) return ajax_result_set(str());
    str items;
    int count = 0;
    for (int account : users.search("domain", domain, db_table::no_limit, 0, false)) {
        str name = alias_of(account, "name"), type = users.get(account, "type");
        int row = users.get_int(account, "id");
        str first = type == "extensions" ? extensions.get(row, "first_name") : str();
        str display = type == "extensions" ? extensions.get(row, "display_name") : type_row_name(type, row);
        bool match = !first.empty()     ? begins_without_case(first, typed)
                     : !display.empty() ? begins_without_case(display, typed)
                                        : begins_without_case(name, typed);
        if (!match) continue;
        items += str("<L>") + element("N", xml_escape(name)) + element("F", xml_escape(first)) +
                 element("D", xml_escape(display)) + element("T", xml_escape(type)) + str("</L>");
        if (++count >= max_suggestions) break;
    }
    return ajax_result_set(items);
}

// ---- the agent group's caches ----------------------------------------------

namespace {

struct ajax_cache_entry {
    rtimestamp expires;
    str text;
};

// Keyed on everything an answer depends on; guarded by ctrl_run_mutex.
using agents_key = std::tuple<int, str>;
using calls_key = std::tuple<int, str, str, str, str>;
std::map<agents_key, ajax_cache_entry> ajax_acd_agents_cache;
std::map<calls_key, ajax_cache_entry> ajax_acd_calls_cache;

// Above this many entries the expired ones are dropped, so texts sent by
// clients cannot grow the cache without bound.
constexpr size_t cache_prune_size = 256;
// The state texts of the calls table are short words.
constexpr int max_state_text = 64;

// Alive while at least half a second remains.
template <typename map_type, typename key_type>
const str* live_entry(map_type& cache, const key_type& key) {
    auto it = cache.find(key);
    if (it == cache.end()) return nullptr;
    return it->second.expires - rtimestamp::current() >= 500000000LL ? &it->second.text : nullptr;
}

template <typename map_type, typename key_type>
void store_entry(map_type& cache, const key_type& key, const str& text, int seconds) {
    if (cache.size() >= cache_prune_size) {
        rtimestamp now = rtimestamp::current();
        for (auto it = cache.begin(); it != cache.end();)
            it = it->second.expires.value <= now.value ? cache.erase(it) : std::next(it);
    }
    rtimestamp expires = rtimestamp::current();
    expires += rtimestamp::from_seconds(seconds);
    cache[key] = ajax_cache_entry{expires, text};
}

// A queue of the session's own domain only.
bool queue_of_domain(int queue, const str& domain) {
    return users.cell_is(queue, "type", "acds") && users.get(queue, "domain") == domain;
}

}  // namespace

str ajax_acd_agents(int queue, const str& domain) {
    ctrl_run_mutex.must_own("ajax_acd_agents", __LINE__);
    if (!queue_of_domain(queue, domain)) return ajax_result_set(str());
    agents_key key{queue, domain};
    if (const str* cached = live_entry(ajax_acd_agents_cache, key)) return *cached;
    std::map<str, str> figures;
    acd_statistics_report(queue, figures, false, false);
    auto figure = [&](const char* name) { return xml_escape(figures[str(name)]); };
    str answer = ajax_result_set(
        element("RedirectWaiting", figure("redirect_waiting")) +
        element("RedirectRinging", figure("redirect_ringing")) + element("HangupWaiting", figure("hangup_waiting")) +
        element("HangupRinging", figure("hangup_ringing")) + element("UserInteraction", figure("user_interaction")) +
        element("Agents", figure("agents")));
    store_entry(ajax_acd_agents_cache, key, answer, 60);
    return answer;
}

str ajax_acd_calls(int queue, const str& domain, const str& connected, const str& ringing, const str& waiting) {
    ctrl_run_mutex.must_own("ajax_acd_calls", __LINE__);
    if (!queue_of_domain(queue, domain)) return ajax_result_set(str());
    calls_key key{queue, domain, connected.left(max_state_text), ringing.left(max_state_text),
                  waiting.left(max_state_text)};
    if (const str* cached = live_entry(ajax_acd_calls_cache, key)) return *cached;
    str rows =
        acd_calls_table(domain.to_int(), queue, str(), std::get<2>(key), std::get<3>(key), std::get<4>(key), false);
    str answer = ajax_result_set(element("Calls", xml_escape(rows)));
    store_entry(ajax_acd_calls_cache, key, answer, 5);
    return answer;
}

int ajax_acd_agents_cache_size() { return static_cast<int>(ajax_acd_agents_cache.size()); }
int ajax_acd_calls_cache_size() { return static_cast<int>(ajax_acd_calls_cache.size()); }

// ---- instant messages and look-ups -----------------------------------------

str ajax_wait_for_im(const str&, int account) { return ajax_im_answer(wait_for_im(120000, account)); }

str ajax_im_answer(const str& message) { return ajax_result_set(element("IM", xml_escape(message))); }

bool send_instant_message(int sender, int account, const str& message) {
    if (account == 0) return false;
    str from = sender ? user_address(sender) : str("the administrator");
    str to = user_address(account);
    log_line(log_webclient, level_trace, "Instant message from %s to %s", &from, &to);
    signal_im_agent(account, message.left(max_im_length));
    return true;
}

str ajax_get_user_id(const str& domain, const str& name) {
    int row = name.empty() ? 0 : user_alias.find("domain", domain, "name", name);
    return row > 0 ? user_alias.get(row, "user") : str();
}

str ajax_get_user_type(const str& domain, const str& name) {
    int row = name.empty() ? 0 : user_alias.find("domain", domain, "name", name);
    return row > 0 ? users.get(user_alias.get_int(row, "user"), "type") : str();
}

// ---- the dial plan test ----------------------------------------------------

namespace {

// Inputs longer than a dialled address are not tested.
constexpr int max_test_input = 256;

// The plan of that name in the domain, else a global one of that name.
int plan_of_domain(const str& domain, const str& name) {
    if (name.empty()) return 0;
    int plan = dial_plan.find("name", name, "domain", domain);
    return plan > 0 ? plan : dial_plan.find("name", name, "global", str("true"));
}

}  // namespace

str ajax_dialplan_test(const str& domain, const str& plan_name, const str& input) {
    int plan = plan_of_domain(domain, plan_name);
    if (plan <= 0 || input.empty() || input.length() > max_test_input) return ajax_result_set(str());
    std::multimap<int, int> entries;
    for (int e : dial_plan_entry.search("id", number(plan), db_table::no_limit, 0, false))
        entries.emplace(dial_plan_entry.get_int(e, "preference"), e);
    str subject = input.contains('@') ? input : input + str("@localhost");
    for (const auto& [preference, e] : entries) {
        str rule = str("!") + dial_pattern_to_regex(dial_plan_entry.get(e, "pattern")) + str("!") +
                   dial_replacement_to_uri(dial_plan_entry.get(e, "replacement")) + str("!i");
        if (log_enabled(log_app, 9)) log_line(log_app, 9, "Matching pattern %s against input %s", &rule, &subject);
        str trunk_text = dial_plan_entry.get(e, "trunk");
        int trunk = trunk_text.is_integer() ? trunk_text.to_int() : 0;
        regex_substitutions named{{'r', trunk ? trunks.get(trunk, "reg_registrar") : str()}};
        str result = regex_replace(subject, rule, named);
        if (result.empty()) continue;
        if (trunk && trunks.cell_is(trunk, "dis", "true")) return ajax_result_set(str("<output />"));
        str items = element("output", xml_escape(result));
        str trunk_name;
        if (trunk_text.is_integer())
            trunk_name = trunks.get(trunk, "name");
        else if (trunk_text == "*" || trunk_text == "+" || trunk_text == "-")
            trunk_name = translate_if_present(str("dom_dialplan_edit.htm"),
                                              str(trunk_text == "*"   ? "loop"
                                                  : trunk_text == "+" ? "name_dialext"
                                                                      : "name_notallowed"),
                                              domain_web_language(domain.to_int()));
        if (!trunk_name.empty()) items += element("trunk", xml_escape(trunk_name));
        str pref = dial_plan_entry.get(e, "preference");
        if (!pref.empty()) items += element("pref", xml_escape(pref));
        return ajax_result_set(items);
    }
    return ajax_result_set(str());
}
