// The plug-and-play template engine: the tag scanner, the output switch,
// the keywords of the system, the account, the loops, the address book and
// the buttons.
#include "provisioning/pnp_template.h"

#include <set>
#include <string>

#include "core/html_text.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/dialplans.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "net/ip_port.h"
#include "net/ip_routing.h"
#include "net/web_address.h"
#include "provisioning/definitions.h"
#include "security/hash.h"
#include "settings/settings_registry.h"
#include "sip/sip_ports.h"
#include "sip/sip_printer.h"

pnp_hook_table pnp_hooks;

namespace {

// Words of a tag: spaces separate them, a line break ends one; tabs do not.
const str word_delimiters(" \r\n");

str word_of(const str& inner, int n) { return inner.word(n, word_delimiters); }

str variable(const pnp_context& c, const char* name) {
    if (!c.variables) return str();
    auto it = c.variables->find(str(name));
    return it == c.variables->end() ? str() : it->second;
}

// The pnp_parms row of that name, 0 when there is none.
int parameter_row(const str& name) { return name.empty() ? 0 : pnp_parms.find("name", name); }

void log_missing_parameter(const str& name) { log_line(log_tftp, level_verbose, "PnP parameter %s not found", &name); }

// The system's own address as the phone sees it.
str own_address(const pnp_context& c) {
    str local = get_ip_adr(variable(c, "ip"));
    if (local.empty()) return str();
    return sip_address_representation(ip_adr_to_text(local, true));
}

str own_sip_port(const pnp_context& c, int transport) {
    ip_port own = sip_identity(str(), transport, variable(c, "ip"));
    return own.port ? str(own.port, 0) : str();
}

// 1 udp, 2 tcp, 3 tls by the text of a parameter value.
int transport_of(const str& name) {
    if (name.equals_nocase("tls")) return 3;
    if (name.equals_nocase("tcp")) return 2;
    return 1;
}

str web_url(const pnp_context& c, bool https, const str& path) {
    str local = get_ip_adr(variable(c, "ip"));
    str port = http_port_for(local, https ? 1 : 0);
    str where = path.empty() ? str("prov") : path;
    str address = own_address(c);
    return str_format("%S://%s:%s/%s", https ? "https" : "http", &address, &port, &where);
}

str http_resource(const pnp_context& c, const str& name, const str& path) {
    int row = parameter_row(name);
    str value = row ? pnp_parms.get(row, "value") : str();
    if (value.empty()) return str();
    if (value.left(7) == "http://" || value.left(8) == "https://") return value;
    str where = path.empty() ? str("prov") : path;
    str port = http_port_for(get_ip_adr(variable(c, "ip")), 0);
    str address = own_address(c);
    if (port.to_int() == 80) return str_format("http://%s/%s/%s", &address, &where, &value);
    return str_format("http://%s:%s/%s/%s", &address, &port, &where, &value);
}

str outbound_proxy(const pnp_context& c, int account, const str& name) {
    if (ctrl_read_registry(setting::provision_domain_name) == "true")
        return str("sip:") + domain_name(user_domain(account));
    int transport;
    int row = parameter_row(name);
    if (row)
        transport = transport_of(pnp_parms.get(row, "value"));
    else if (!ctrl_read_registry(setting::ip_sip_tls_port).empty())
        transport = 3;
    else if (!ctrl_read_registry(setting::ip_sip_tcp_port).empty())
        transport = 2;
    else
        transport = 1;
    ip_port own = sip_identity(str(), transport, variable(c, "ip"));
    str text = sip_address_representation(own.to_text());
    if (transport == 3) return str_format("sip:%s;transport=tls", &text);
    if (transport == 2) return str_format("sip:%s;transport=tcp", &text);
    return str("sip:") + text;
}

str buddy_uri(int account, const char* column, int n) {
    if (n <= 0) return str();
    str name = get_extension_setting(account, str(column)).word(n - 1, str(" "));
    if (name.empty()) return str();
    return str("sip:") + name + str("@") + domain_name(user_domain(account));
}

// A KEY=TEXT pair: runs of "=" count as one separator.
void split_pair(const str& pair, str& key, str& text) {
    int equal = pair.find("=");
    if (equal < 0) {
        key = pair;
        text = str();
        return;
    }
    key = pair.left(equal);
    text = pair.substr(equal).trim_left('=').field(0, '=');
}

str enum_value(int account, const str& inner) {
    if (!account) return str();
    str scope = word_of(inner, 1).to_lower(), name = word_of(inner, 2).to_lower();
    str value;
    if (scope == "extension") {
        if (name == "lang_web")
            value = user_web_language(account);
        else if (name == "lang_audio")
            value = get_audio_language(account, user_domain(account));
        else
            value = get_extension_setting(account, name);
    } else if (scope == "domain") {
        int domain = user_domain(account);
        if (name == "lang_web")
            value = domain_web_language(domain);
        else if (name == "lang_audio")
            value = get_domain_audio_language(domain);
        else if (name == "lang_tones")
            value = get_domain_tone_language(domain);
        else
            value = domains.get(domain, name);
    } else {
        return str();
    }
    for (int i = 4;; i++) {
        str pair = word_of(inner, i);
        if (pair.empty()) break;
        str key, text;
        split_pair(pair, key, text);
        if (form_decode(key) == value) return form_decode(text);
    }
    return word_of(inner, 3);
}

// The types of the account's button N, in row order.
std::vector<str> button_types(int account, const str& number) {
    std::vector<str> types;
    int profile = pnp_hooks.user_button_profile ? pnp_hooks.user_button_profile(account) : 0;
    if (!profile) return types;
    int domain = user_domain(account);
    for (int row : buttons.search("number", number, db_table::no_limit, 0, false)) {
        if (buttons.get_int(row, "profile") != profile) continue;
        if (button_lists.get_int(profile, "domain") != domain) continue;
        types.push_back(buttons.get(row, "type"));
    }
    return types;
}

str button_type(int account, const str& number) {
    std::vector<str> types = button_types(account, number);
    return types.empty() ? str() : types.back();
}

str enum_button(int account, const str& inner) {
    str result = form_decode(word_of(inner, 2));
    for (const str& type : button_types(account, word_of(inner, 1))) {
        for (int i = 3;; i++) {
            str pair = word_of(inner, i);
            if (pair.empty()) break;
            str key, text;
            split_pair(pair, key, text);
            if (key == type) {
                result = form_decode(text);
                break;
            }
        }
    }
    return result;
}

// The body of a loop block from the rest of the template: the tags' inner
// texts trimmed, up to the end word; rest becomes what follows the block.
str collect_body(str& rest, const char* end_word) {
    str body, before, inner, after;
    while (find_pnp_tag(rest, before, inner, after)) {
        rest = after;
        if (inner == end_word) {
            body += before;
            return body;
        }
        body += before + str("{") + inner + str("}");
    }
    return body;
}

// The address-book rows of the accounts: their own and their domains'.
std::set<int> address_book_rows(const std::vector<int>& accounts) {
    std::set<int> rows;
    for (int account : accounts) {
        str domain(user_domain(account), 0);
        for (int row : adrbook.search("domain", domain, "user", str(account, 0), db_table::no_limit, 0, false))
            rows.insert(row);
        for (int row : adrbook.search("domain", domain, "user", str(), db_table::no_limit, 0, false)) rows.insert(row);
    }
    return rows;
}

// Expands the body once per id, the index starting at FIRST, at most
// LIMIT - FIRST times; the enclosing index becomes the number of passes.
str run_loop(const str& body, const std::vector<int>& ids, const str& inner, bool on, bool address_book,
             pnp_context& c) {
    str first_text = word_of(inner, 1), limit_text = word_of(inner, 2);
    int first = first_text.empty() ? 1 : first_text.to_int();
    int limit = limit_text.empty() ? 9999 : limit_text.to_int();
    str out;
    int i = 0;
    for (int id : ids) {
        if (first + i >= limit) break;
        if (on) {
            pnp_context pass = c;
            pass.accounts = {id};
            pass.index = first + i;
            if (address_book) {
                pass.address_book = true;
                pass.with_credentials = false;
            }
            out += expand_pnp_template(body, pass);
        }
        i++;
    }
    c.index = i;
    return out;
}

// Keywords that read the current account, recognised only with one.
bool needs_account(const str& k) {
    static const char* const names[] = {"account",
                                        "domain",
                                        "id",
                                        "display-name",
                                        "mwicallback",
                                        "webhash",
                                        "password",
                                        "sip-pass",
                                        "web-pass",
                                        "pin",
                                        "admin-user",
                                        "admin-pass",
                                        "admin-pin",
                                        "outbound-proxy",
                                        "parameter1",
                                        "parameter2",
                                        "parameter3",
                                        "lines",
                                        "dialplan",
                                        "starcode",
                                        "buddy",
                                        "presence",
                                        "language",
                                        "multicast-adr",
                                        "multicast-port",
                                        "multicast-adrport",
                                        "multicast-size",
                                        "if_button",
                                        "ifn_button",
                                        "fi_button",
                                        "fin_button",
                                        "enum_button"};
    for (const char* name : names)
        if (k == name) return true;
    return false;
}

// The value of a keyword that produces text; escaped is set when the value
// is to pass through escape_for_encoding.
str keyword_value(const str& k, const str& inner, int account, pnp_context& c, bool& escaped) {
    escaped = true;
    if (k == "mac") {
        escaped = false;
        str mac = variable(c, "mac");
        return mac.empty() ? str("000000000000") : mac;
    }
    if (k == "ip-adr") return own_address(c);
    if (k == "sip-udp-port") return own_sip_port(c, 1);
    if (k == "sip-tcp-port") return own_sip_port(c, 2);
    if (k == "sip-tls-port") return own_sip_port(c, 3);
    if (k == "sip-port") {
        int row = parameter_row(word_of(inner, 1));
        if (!row) {
            log_missing_parameter(word_of(inner, 1));
            return str();
        }
        return own_sip_port(c, transport_of(pnp_parms.get(row, "value")));
    }
    if (k == "http-url") return web_url(c, false, word_of(inner, 1));
    if (k == "https-url") return web_url(c, true, word_of(inner, 1));
    if (k == "http-resource") return http_resource(c, word_of(inner, 1), word_of(inner, 2));
    if (k == "ldap-port") return ldap_port_for(get_ip_adr(variable(c, "ip")));
    if (k == "attribute") {
        // Request arguments come from the phone: escaped like every value,
        // and without line breaks, which would add lines to a key=value file.
        str name = word_of(inner, 1);
        if (!c.variables || name == "ip") return str();
        auto it = c.variables->find(name);
        if (it == c.variables->end()) return str();
        str value;
        for (int i = 0; i < it->second.length(); i++)
            if (it->second.at(i) != '\r' && it->second.at(i) != '\n') value += it->second.at(i);
        return value;
    }
    if (k == "global") {
        str name = word_of(inner, 1).to_lower();
        if (!is_phone_setting(name)) return str();
        int id = find_setting(name);
        return id == no_setting ? str() : ctrl_read_registry(id);
    }
    if (k == "loop-count" || k == "lc") {
        escaped = false;
        // Both the index (a loop's first number) and the offset come from
        // the template and may be any number: their sum is made where it
        // cannot overflow.
        std::string count = std::to_string(static_cast<long long>(c.index) + word_of(inner, 1).to_int());
        return str(count.data(), static_cast<int>(count.size()));
    }
    if (k == "adrbook-first-name") return adrbook.get(account, "first");
    if (k == "adrbook-last-name") return adrbook.get(account, "name");
    if (k == "adrbook-name") {
        str first = adrbook.get(account, "first"), last = adrbook.get(account, "name");
        return first + (!first.empty() && !last.empty() ? str(" ") : str()) + last;
    }
    if (k == "adrbook-number") return adrbook.get(account, "number");
    if (k == "adrbook-speed") return adrbook.get(account, "speed").substr(1);
    if (k == "enum") return enum_value(account, inner);
    if (!account) return str();

    // The current account's values.
    if (k == "account") return user_name(account);
    if (k == "domain") return domain_name(user_domain(account));
    if (k == "id") return str(account, 0);
    if (k == "display-name") return display_name(account);
    if (k == "mwicallback") return domains.get(user_domain(account), "mb_prefix") + user_name(account);
    if (k == "webhash") {
        if (!c.with_credentials) return str();
        return md5_hex(user_name(account) + str(":") + get_extension_setting(account, "web_pass"));
    }
    if (k == "password" || k == "sip-pass")
        return c.with_credentials ? get_extension_setting(account, "password") : str();
    if (k == "web-pass") return c.with_credentials ? get_extension_setting(account, "web_pass") : str();
    if (k == "pin") return c.with_credentials ? get_extension_setting(account, "mb_pin") : str();
    // The domain's provisioning credentials open every phone of the
    // domain: they never go into a phone's file.
    if (k == "admin-user" || k == "admin-pass" || k == "admin-pin") return str();
    if (k == "outbound-proxy") return outbound_proxy(c, account, word_of(inner, 1));
    if (k == "parameter1") return users.get(account, "param1");
    if (k == "parameter2") return users.get(account, "param2");
    if (k == "parameter3") return users.get(account, "param3");
    if (k == "lines") return get_extension_setting(account, "lines");
    if (k == "dialplan") {
        int domain = user_domain(account);
        str plan = domain ? domains.get(domain, "dp") : str();
        return plan.empty() ? str() : get_dialplan(plan, word_of(inner, 1));
    }
    escaped = false;
    if (k == "starcode") {
        // Star codes only: the domain's row also holds its provisioning
        // and mail passwords, and a phone file may go out anonymously.
        str column = word_of(inner, 1);
        if (!(column.left(5) == "code_")) return str();
        return domains.get(user_domain(account), column);
    }
    if (k == "buddy") return buddy_uri(account, "buddies", word_of(inner, 1).to_int());
    if (k == "presence") return buddy_uri(account, "presence", word_of(inner, 1).to_int());
    if (k == "multicast-adr") return multicast_paging_value(account, word_of(inner, 1).to_int(), 0);
    if (k == "multicast-port") return multicast_paging_value(account, word_of(inner, 1).to_int(), 1);
    if (k == "multicast-adrport") return multicast_paging_value(account, word_of(inner, 1).to_int(), 2);
    if (k == "multicast-size") return multicast_paging_value(account, word_of(inner, 1).to_int(), 3);
    if (k == "enum_button") return enum_button(account, inner);
    escaped = true;
    if (k == "language") return user_web_language(account);
    return str();
}

}  // namespace

bool is_phone_setting(const str& name) {
    static const char* const names[] = {"ip_sip_udp_port",  "ip_sip_tcp_port", "ip_sip_tls_port", "packet_size",
                                        "codec_preference", "language_audio",  "language_tones",  "language_web",
                                        "timezone",         "ntp_host",        "port_begin",      "port_end"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

str escape_for_encoding(const str& value, const str& encoding) { return encoding == "xml" ? xml_escape(value) : value; }

str multicast_paging_value(int account, int n, int kind) {
    str domain(user_domain(account), 0);
    for (int row : users.search("domain", domain, "type", str("hoots"), db_table::no_limit, 0, false)) {
        int group = users.get_int(row, "id");
        if (!(hoots.cell_is(group, "mode", "multicast"))) continue;
        if (n != 0) {
            n--;
            continue;
        }
        str members = hoots.get(group, "ext");
        if (!members.empty()) {
            bool member = false;
            str name = user_name(account);
            for (int i = 0;; i++) {
                str word = members.word(i, str(" ,;\t\r\n"));
                if (word.empty()) break;
                if (word == name || word == "*") member = true;
            }
            if (!member) return str();
        }
        str address = hoots.get(group, "ip");
        if (kind == 0) return address.field(0, ':');
        if (kind == 1) return address.field(1, ':');
        if (kind == 2) return address;
        return ctrl_read_registry(setting::packet_size);
    }
    return str();
}

str expand_pnp_template(const str& text, const pnp_context& context) {
    if (!pnp_entries.count(context.entry_name)) return str();
    pnp_context c = context;
    int account = c.accounts.empty() ? 0 : c.accounts.front();
    str rest = text, out, before, inner, after;
    bool on = true;
    while (find_pnp_tag(rest, before, inner, after)) {
        if (on) out += before;
        rest = after;
        str k = word_of(inner, 0).to_lower();
        if ((needs_account(k) || (c.address_book && k == "enum")) && (!account || c.address_book)) continue;
        if (k == "if_gt") {
            str name = word_of(inner, 1);
            int row = parameter_row(name);
            if (!row) {
                log_missing_parameter(name);
                on = false;
            } else if (pnp_parms.get_int(row, "value") <= word_of(inner, 2).to_int()) {
                on = false;
            }
        } else if (k == "if_parm") {
            str name = word_of(inner, 1);
            str value;
            if (c.variables) {
                auto it = c.variables->find(name);
                if (it != c.variables->end()) value = it->second;
            }
            if (value != word_of(inner, 2)) on = false;
        } else if (k == "fi_gt" || k == "fi_parm" || k == "fi_button" || k == "fin_button") {
            on = true;
        } else if (k == "if_button" || k == "ifn_button") {
            str type = button_type(account, word_of(inner, 1)), wanted = word_of(inner, 2);
            bool set = !type.empty();
            if (k == "if_button" ? (!set || type == wanted) : (set && type != wanted)) on = false;
        } else if (k == "loop-start") {
            str body = collect_body(rest, "loop-end");
            str passes = run_loop(body, c.accounts, inner, on, false, c);
            if (on) out += passes;
        } else if (k == "adrbook-start") {
            str body = collect_body(rest, "adrbook-end");
            std::set<int> rows = address_book_rows(c.accounts);
            str passes = run_loop(body, std::vector<int>(rows.begin(), rows.end()), inner, on, true, c);
            if (on) out += passes;
        } else if (k == "tz") {
            str zone = c.accounts.empty() || c.address_book ? str() : user_timezone(account);
            if (on)
                out +=
                    get_parameter(zone, inner.words_from(1, word_delimiters).trim(str(" \t\r\n")), variable(c, "ip"));
        } else if (k == "parameter") {
            if (!on) continue;
            str name = word_of(inner, 1);
            int row = parameter_row(name);
            if (!row) {
                log_missing_parameter(name);
                continue;
            }
            // A value that names itself, directly or through others, stops
            // at the depth cap.
            if (c.depth >= max_parameter_depth) continue;
            pnp_context nested = c;
            nested.index = 0;
            nested.depth = c.depth + 1;
            out += expand_pnp_template(pnp_parms.get(row, "value"), nested);
        } else if (on) {
            bool escaped = true;
            str value = keyword_value(k, inner, account, c, escaped);
            out += escaped ? escape_for_encoding(value, c.encoding) : value;
        }
    }
    if (on) out += rest;
    return out;
}

str expand_pnp_template(const str& text, const str& entry_name, const str& encoding, const std::vector<int>& accounts,
                        const std::map<str, str>& variables, int index, bool with_credentials) {
    pnp_context c;
    c.entry_name = entry_name;
    c.encoding = encoding;
    c.accounts = accounts;
    c.variables = &variables;
    c.index = index;
    c.with_credentials = with_credentials;
    return expand_pnp_template(text, c);
}
