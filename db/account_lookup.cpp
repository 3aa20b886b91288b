// Look-ups of domains and accounts by name through `domain_alias` and
// `user_alias`, and the name rules of domains and aliases. Called from all
// over the control side under ctrl_run_mutex; they only read the tables.
#include "db/account_lookup.h"

#include <cstring>

#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/number_forms.h"
#include "db/tables.h"

namespace {

bool is_lower_or_digit(int c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Texts of the look-ups every registration makes, made once.
const str c_percent("%"), c_close_angle(">"), c_colon(":"), c_at("@"), c_close_bracket("]"), c_disabled("disabled");

// Every %XX with two hex digits replaced by its byte.
str percent_decoded(const str& text) {
    if (text.find(c_percent) < 0) return text;
    str out;
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c == '%' && hex_value(text.at(i + 1)) >= 0 && hex_value(text.at(i + 2)) >= 0) {
            out += static_cast<char>(hex_value(text.at(i + 1)) * 16 + hex_value(text.at(i + 2)));
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The user part (unescaped) and the host of a SIP URI, or of the URI of a
// name-addr ("Name" <sip:user@host;...>).
// Where a name-addr's URI opens: its first "<" outside quotes; -1 when
// there is none.
int uri_open_angle(const str& text) {
    bool quoted = false;
    // Read through a pointer: the policy question of every REGISTER passes
    // its From and To through here.
    const char* p = text.data();
    for (int i = 0, n = text.length(); i < n; i++) {
        char c = p[i];
        if (c == '"' && (i == 0 || p[i - 1] != '\\')) quoted = !quoted;
        if (c == '<' && !quoted) return i;
    }
    return -1;
}

void uri_user_host(const str& text, str& user, str& host) {
    user.clear();
    host.clear();
    str uri = text;
    int open = uri_open_angle(text);
    if (open >= 0) {
        uri = text.substr(open + 1);
        int close = uri.find(c_close_angle);
        if (close >= 0) uri = uri.left(close);
    }
    uri = uri.trim(str::lws);
    // The scheme: letters before the first ":".
    int colon = uri.find(c_colon);
    if (colon > 0) {
        bool scheme = true;
        for (int i = 0; i < colon; i++) {
            int c = uri.at(i) | 0x20;
            if (c < 'a' || c > 'z') scheme = false;
        }
        if (scheme) uri = uri.substr(colon + 1);
    }
    int at = uri.find(c_at);
    str rest = uri;
    if (at >= 0) {
        str user_part = uri.left(at);
        int password = user_part.find(c_colon);
        if (password >= 0) user_part = user_part.left(password);
        user = percent_decoded(user_part);
        rest = uri.substr(at + 1);
    }
    int end = 0;
    if (rest.at(0) == '[') {
        int close = rest.find(c_close_bracket);
        end = close < 0 ? rest.length() : close + 1;
    } else {
        const char* r = rest.data();
        for (int n = rest.length(); end < n; end++) {
            char c = r[end];
            if (c == ':' || c == ';' || c == '?' || c == '>' || c == ' ') break;
        }
    }
    host = rest.left(end);
}

}  // namespace

bool valid_domain_name(const str& name) {
    int n = name.length();
    if (n == 0) return false;
    for (int i = 0; i < n; i++) {
        int c = name.at(i);
        if (is_lower_or_digit(c)) continue;
        if (i == 0) return false;
        int before = name.at(i - 1);
        if (c == '.' && before != '.') continue;
        if (c == '-' && i + 1 < n && before != '.' && name.at(i + 1) != '.') continue;
        return false;
    }
    return true;
}

bool valid_account_name(const str& name) {
    int n = name.length();
    if (n == 0) return false;
    if (n > 4 && name.left(4).equals("tel:")) {
        for (int i = 4; i < n; i++)
            if (name.at(i) < '0' || name.at(i) > '9') return false;
        return true;
    }
    for (int i = 0; i < n; i++) {
        int c = name.at(i);
        if (!is_lower_or_digit(c) && c != '_' && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

int find_domain_exact(const str& name) {
    int row = domain_alias.find("name", name.to_lower());
    return row ? domain_alias.get_int(row, "domain") : 0;
}

int find_domain(const str& name) {
    if (name.empty()) return 0;
    int row = domain_alias.find("name", name.to_lower());
    if (!row) row = domain_alias.find("name", str("localhost"));
    return row ? domain_alias.get_int(row, "domain") : 0;
}

bool is_user_disabled(int account) { return users.get(account, c_disabled).equals("true"); }

int find_alias_any_domain(const str& name, bool include_disabled) {
    int row = user_alias.find("name", name);
    if (!row) return 0;
    int account = user_alias.get_int(row, "user");
    if (!include_disabled && is_user_disabled(account)) return 0;
    return account;
}

int find_user_by_alias(const str& name) { return find_alias_any_domain(name, false); }

namespace {

// The alias of that name in the domain: its account through *account;
// false when the domain has no such alias.
bool alias_in_domain(int domain, const str& name, bool include_disabled, int& account) {
    int row = user_alias.find("domain", str(domain, 0), "name", name);
    if (!row) return false;
    account = user_alias.get_int(row, "user");
    if (!include_disabled && is_user_disabled(account)) account = 0;
    return true;
}

}  // namespace

int find_user(int domain, const str& name, bool search_elsewhere, bool include_disabled) {
    int account = 0;
    if (alias_in_domain(domain, name, include_disabled, account)) return account;
    if (!search_elsewhere) return 0;
    if (!domains.get(domain, "country_code").empty() && name.left(4).equals("tel:"))
        return find_alias_any_domain(name, include_disabled);
    return find_user_by_alias(name);
}

int find_user_in_domain(int domain, const str& name, bool search_elsewhere) {
    int account = 0;
    if (alias_in_domain(domain, name, false, account)) return account;
    return search_elsewhere ? find_user_by_alias(name) : 0;
}

int find_user_by_address(const str& address, bool fallback) {
    str user = address.field(0, '@');
    str domain_part = address.field(1, '@');
    if (user.empty() || domain_part.empty()) return 0;
    int domain = find_domain(domain_part);
    int account = 0;
    if (domain && alias_in_domain(domain, user, false, account)) return account;
    return fallback ? find_alias_any_domain(user, false) : 0;
}

bool find_user_by_uri(const str& uri, int& account, int& domain) {
    str user, host;
    uri_user_host(uri, user, host);
    domain = find_domain(host.to_lower());
    account = 0;
    if (!domain) return false;
    account = find_user(domain, to_global_number(domain, user), false, false);
    return account != 0;
}

bool same_user_and_host(const str& first, const str& second) {
    // Texts alike up to the ">" that closes the first one's URI hold the
    // same URI, whatever follows (the From's tag): uri_user_host reads
    // nothing beyond it, so they are not taken apart.
    int open = uri_open_angle(first);
    if (open >= 0) {
        int close = first.substr(open + 1).find(c_close_angle);
        int end = open + 1 + close;
        if (close >= 0 && second.length() > end && std::memcmp(first.data(), second.data(), end + 1) == 0) return true;
    }
    str user1, host1, user2, host2;
    uri_user_host(first, user1, host1);
    uri_user_host(second, user2, host2);
    return user1 == user2 && host1.equals_nocase(host2);
}

bool alias_exists(const str& name) { return user_alias.find("name", name) != 0; }

str address_domain(const str& address) {
    int at = address.find("@");
    if (at >= 0) return address.substr(at + 1);
    str common;
    bool first = true;
    for (int row : domain_alias.list_rows(db_table::no_limit, 0, false)) {
        str name = domain_alias.get(row, "name");
        if (first) {
            common = name;
            first = false;
        } else if (name != common) {
            return str();
        }
    }
    return common;
}

str sip_address_of(const str& user, int domain) {
    str name = domain_name(domain);
    return str_format("<sip:%s@%s>", &user, &name);
}
