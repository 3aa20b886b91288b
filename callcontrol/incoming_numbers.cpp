// The number forms of calls from trunks and the loopback trunk, and the
// mapping of a trunk call to the account it is meant for. Control side,
// under ctrl_run_mutex.
#include "callcontrol/incoming_calls.h"

#include "core/log.h"
#include "core/log_helpers.h"
#include "core/pattern.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/caller_names.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "sip/name_addr.h"
#include "sip/sip_uri.h"

namespace {

str or_not_set(const str& code) { return code.empty() ? str("not set") : code; }

// The user part in global form, written back only when it changed.
str globalise(sip_uri& uri, const str& cc, const str& ac, bool prefix_plus) {
    str user = uri.get_user();
    str n = prefix_plus && !(user.length() > 0 && user.at(0) == '+') ? str("+") + user : user;
    str g = number_to_global(cc, ac, n);
    if (!(g == n)) uri.set_user(g);
    return g;
}

void add_user_phone(sip_uri& uri) {
    if (!uri.has_param(str("user"))) uri.set_param(str("user"), str("phone"));
}

void log_formatted(const incoming_call_info& info) {
    log_line(log_general, level_packet, "Incoming: formatted From is = %s", &info.from);
    log_line(log_general, level_packet, "Incoming: formatted To is = %s", &info.to);
    log_line(log_general, level_packet, "Incoming: formatted URI is = %s", &info.uri);
}

// A rule of dial_extension in its fields; a plain account name otherwise.
struct trunk_rule {
    bool pattern = false;
    str pattern_text, replacement, flags, default_account;
};

trunk_rule read_rule(const str& entry) {
    trunk_rule rule;
    if (valid_account_name(entry) || entry.length() < 4) return rule;
    char delimiter = static_cast<char>(entry.at(0));
    str fields[4];
    int n = 0;
    int i = 1, len = entry.length();
    while (i < len && n < 4) {
        while (i < len && entry.at(i) == delimiter) i++;
        if (i >= len) break;
        int start = i;
        while (i < len && entry.at(i) != delimiter) i++;
        fields[n++] = entry.substr(start, i - start);
    }
    if (fields[0].empty() || fields[1].empty()) return rule;
    rule.pattern = true;
    rule.pattern_text = fields[0];
    rule.replacement = fields[1];
    rule.flags = fields[2];
    rule.default_account = fields[3];
    return rule;
}

str uri_user_of(const str& name_addr_text) { return name_addr(name_addr_text).get_uri().get_user(); }

}  // namespace

namespace {

// The name-addr text with its URI user=phone (unless told not to) and in
// global form; the global form of the user part is returned.
str format_party(str& text, const str& cc, const str& ac, bool user_phone, bool prefix_plus) {
    name_addr party(text);
    sip_uri uri = party.get_uri();
    if (user_phone) add_user_phone(uri);
    str g = globalise(uri, cc, ac, prefix_plus);
    party.set_uri(uri);
    text = party.text();
    return g;
}

}  // namespace

void format_trunk_call(int trunk, incoming_call_info& info) {
    str name = trunks.get(trunk, "name");
    str tel = trunks.get(trunk, "tel");
    str glob = trunks.get(trunk, "glob");
    int domain = trunks.get_int(trunk, "domain");
    str cc = domains.get(domain, "country_code");
    str ac = domains.get(domain, "area_code");
    if (glob == "nanpa" || glob == "nanpa2") {
        cc = str("1");
        ac = str();
    }
    bool noplus = glob == "noplus";
    bool user_phone = !(tel == "false");
    if (log_enabled(log_general, level_trace)) {
        str dn = domain_name(domain), c = or_not_set(cc), a = or_not_set(ac);
        log_line(log_general, level_trace, "Trunk %s@%s has country code %s, area code %s", &name, &dn, &c, &a);
    }
    info.caller_number = format_party(info.from, cc, ac, user_phone, noplus);
    log_line(log_general, level_packet, "Incoming: formatted From is = %s", &info.from);
    format_party(info.to, cc, ac, user_phone, noplus);
    log_line(log_general, level_packet, "Incoming: formatted To is = %s", &info.to);
    sip_uri uri(info.uri);
    add_user_phone(uri);
    info.uri_number = globalise(uri, cc, ac, false);
    uri.set_host(domain_name(domain));
    info.uri = uri.text();
    log_line(log_general, level_packet, "Incoming: formatted URI is = %s", &info.uri);
}

void format_loopback_call(incoming_call_info& info) {
    info.caller_number = uri_user_of(info.from);
    sip_uri uri(info.uri);
    int domain = find_domain(uri.get_host());
    if (!domain) return;
    str cc = domains.get(domain, "country_code");
    str ac = domains.get(domain, "area_code");
    info.caller_number = format_party(info.from, cc, ac, true, false);
    format_party(info.to, cc, ac, true, false);
    add_user_phone(uri);
    globalise(uri, cc, ac, false);
    info.uri = uri.text();
    log_formatted(info);
}

void map_trunk_call(int trunk, incoming_call_info& info) {
    int td = trunks.get_int(trunk, "domain");
    bool global = trunks.cell_is(trunk, "global", "true");
    bool use_epid = trunks.cell_is(trunk, "use_epid", "true");
    str name = trunks.get(trunk, "name");
    str rules = trunks.get(trunk, "dial_extension");
    str scope(global ? "Global" : "Domain");
    int account = 0;
    bool sips = false;
    auto look_up = [&](const str& who) { return who.empty() ? 0 : find_user(td, who, global, false); };
    auto by_epid = [&](const str& n) {
        if (!use_epid || n.empty()) return 0;
        log_line(log_trunk, level_trace, "Looking for EPID %s", &n);
        int row = users.find("epid", n);
        return row;
    };
    sip_uri uri(info.uri);
    if (rules.trim(' ').empty()) {
        str n = uri.get_user();
        str g = to_global_number(td, n);
        log_line(log_trunk, level_trace, "Send call to extension is not set. Route the call based on global number %s",
                 &g);
        uri.set_user(g);
        info.uri = uri.text();
        account = by_epid(n);
        if (!account) account = look_up(g);
    } else {
        for (int k = 0; !account; k++) {
            str entry = rules.word(k, str(" "));
            if (entry.empty()) break;
            trunk_rule rule = read_rule(entry);
            str n, a;
            if (rule.pattern) {
                if (rule.flags.contains('s')) sips = true;
                if (rule.flags.contains('t'))
                    n = uri_user_of(info.message.to);
                else if (rule.flags.contains('f'))
                    n = uri_user_of(info.message.from);
                else
                    n = uri.get_user();
                str g = to_global_number(td, n);
                log_line(log_trunk, level_trace, "Trying to match number %s with ERE %s", &g, &rule.pattern_text);
                a = regex_replace(g, entry);
            } else {
                n = entry;
                a = entry;
            }
            if (a.empty()) continue;
            log_line(log_trunk, level_trace, "Send call to extension ERE returned %s", &a);
            account = by_epid(n);
            if (!account) account = look_up(a);
            if (!account && !rule.default_account.empty()) {
                str dn = domain_name(td);
                log_line(log_trunk, level_trace,
                         "User not found for account %s in domain %s, trying to send the call to default account %s",
                         &a, &dn, &rule.default_account);
                account = look_up(rule.default_account);
            }
        }
    }
    str dn = domain_name(td);
    if (account) {
        sip_uri own(user_sip_uri(account, 0));
        if (sips) own.set_scheme(str("sips"));
        info.uri = own.text();
        info.called = account;
        info.called_domain = user_domain(account);
        str user = own.get_user(), called_name = domain_name(info.called_domain);
        log_line(log_trunk, level_event, "%s trunk %s@%s sends call to %s in domain %s", &scope, &name, &dn, &user,
                 &called_name);
        info.from = caller_name_from_adrbook(info.from, info.called_domain, info.called, info.cmc);
        return;
    }
    str user = sip_uri(info.uri).get_user();
    log_line(log_trunk, level_info, "%s trunk %s@%s could not identify user for %s", &scope, &name, &dn, &user);
    if (!(trunks.cell_is(trunk, "dialplan", "true"))) info.uri = str();
}
