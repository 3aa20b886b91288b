// The identity look-ups of accounts and domains over `users`, `user_alias`,
// `domains` and the account-type tables. Called by call control, the voice
// applications, presence, e-mail and the web under ctrl_run_mutex; nothing
// is cached, and nothing but user_domain's repair is ever written.
#include "db/account_identity.h"

#include <list>

#include "core/str_format.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "settings/settings_registry.h"

namespace {

int primary_alias(int account) { return users.get_int(account, "alias"); }

// The user part of a SIP URI: every byte outside the unreserved and
// user-unreserved characters as %XX.
str escape_uri_user(const str& user) {
    static const char hex[] = "0123456789ABCDEF";
    str out;
    for (int i = 0; i < user.length(); i++) {
        int c = user.at(i);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        for (const char* p = "-_.!~*'()&=+$,;?/"; !plain && *p; p++)
            if (c == *p) plain = true;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A display name in quotes, a backslash before each quote and backslash.
str quoted(const str& text) {
    str out("\"");
    for (int i = 0; i < text.length(); i++) {
        int c = text.at(i);
        if (c == '"' || c == '\\') out += '\\';
        out += static_cast<char>(c);
    }
    out += '"';
    return out;
}

str joined(const str& a, const char* separator, const str& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + str(separator) + b;
}

}  // namespace

int user_domain(int account) {
    if (account == 0) return 0;
    int domain = users.get_int(account, "domain");
    if (domain != 0) return domain;
    domain = user_alias.get_int(primary_alias(account), "domain");
    if (domain != 0) users.set(account, "domain", str(domain, 0), db_table::to_file, db_table::notify);
    return domain;
}

str user_name(int account) { return user_alias.get(primary_alias(account), "name"); }

str domain_name(int domain) { return domains.get(domain, "name"); }

str user_address(int account) {
    int alias = primary_alias(account);
    str name = user_alias.get(alias, "name");
    str domain = domain_name(user_alias.get_int(alias, "domain"));
    return name + str("@") + domain;
}

str user_sip_uri(int account, int alias_row) {
    int alias = alias_row != 0 ? alias_row : primary_alias(account);
    str user = user_alias.get(alias, "name");
    str host = domain_name(user_alias.get_int(alias, "domain"));
    str uri("sip:");
    if (!user.empty()) uri += escape_uri_user(user) + str("@");
    uri += host;
    return uri;
}

str user_name_addr(int account, const str& header) {
    if (!header.empty() && domains.get(user_domain(account), "canon").equals("false")) return header;
    str display;
    if (users.get(account, "type").equals("extensions")) {
        int row = users.get_int(account, "id");
        display = joined(extensions.get(row, "first_name"), " ", extensions.get(row, "display_name"));
    }
    str out;
    if (!display.empty()) out = quoted(display) + str(" ");
    out += str("<") + user_sip_uri(account, 0) + str(">");
    return out;
}

str display_name(int account) {
    str type = users.get(account, "type");
    int row = users.get_int(account, "id");
    if (type.equals("extensions")) {
        str format = domains.get(users.get_int(account, "domain"), "display_format");
        str first = extensions.get(row, "first_name");
        str last = extensions.get(row, "display_name");
        str shown;
        if (format.equals("l_space_f"))
            shown = joined(last, " ", first);
        else if (format.equals("f_comma_l"))
            shown = joined(first, ", ", last);
        else if (format.equals("l_comma_f"))
            shown = joined(last, ", ", first);
        else
            shown = joined(first, " ", last);
        return shown.empty() ? user_name(account) : shown;
    }
    return account_row_name(account);
}

str alias_displays(int account, bool first_only) {
    if (account <= 0) return str();
    str primary = user_name(account);
    std::list<str> list;
    const str display("display");
    for (int row : user_alias.search("user", str(account, 0), db_table::no_limit, 0, false)) {
        if (user_alias.get(row, "name") == primary)
            list.push_front(user_alias.get(row, display));
        else
            list.push_back(user_alias.get(row, display));
    }
    if (first_only && !list.empty()) return list.front();
    str out;
    for (const str& item : list) {
        if (!out.empty()) out += ' ';
        out += item;
    }
    return out;
}

str user_ani(int account) {
    int domain = user_domain(account);
    str list = users.get(account, "ani");
    if (list.empty()) list = domains.get(domain, "ani");
    for (int i = 0;; i++) {
        str word = list.field(i, ' ');
        if (word.empty()) return str();
        int colon = word.find(":");
        if (colon >= 0) {
            int after = colon;
            while (word.at(after) == ':') after++;
            // Text on both sides of the colons: bound to a trunk.
            if (colon > 0 && after < word.length()) continue;
            str bare;
            for (int k = 0; k < word.length(); k++)
                if (word.at(k) != ':') bare += static_cast<char>(word.at(k));
            word = bare;
        }
        return normalize_number(domain, word);
    }
}

int cfr_target(int account) {
    if (!is_extension(account)) return account;
    str cfr = get_extension_setting(account, "cfr");
    if (cfr.empty()) return account;
    int target = find_user(user_domain(account), cfr, false, false);
    return target ? target : account;
}

int find_cfr_user(int domain, const str& name) {
    // Every extension without a redirection has an empty cfr.
    if (name.empty()) return 0;
    const str type("extensions");
    str domain_text(domain, 0);
    for (int row : extensions.search("cfr", name, db_table::no_limit, 0, false)) {
        int account = users.find("id", str(row, 0), "type", type, "domain", domain_text);
        if (account) return account;
    }
    return 0;
}

str system_web_language() {
    str language = ctrl_read_registry(setting::language_web);
    return language.empty() ? str("en") : language;
}

str system_audio_language() {
    str language = ctrl_read_registry(setting::language_audio);
    return language.empty() ? str("en") : language;
}

namespace {

str domain_language(int domain, const char* column, int setting_id) {
    str language = domain != 0 ? domains.get(domain, str(column)) : str();
    if (language.empty()) language = ctrl_read_registry(setting_id);
    return language.empty() ? str("en") : language;
}

}  // namespace

str get_domain_audio_language(int domain) { return domain_language(domain, "lang_audio", setting::language_audio); }

str get_domain_tone_language(int domain) { return domain_language(domain, "lang_tones", setting::language_tones); }

str get_audio_language(int account, int domain) {
    str language = get_extension_setting(account, "lang_audio");
    return language.empty() ? get_domain_audio_language(domain) : language;
}

str get_account_domain_audio_language(int account) { return get_domain_audio_language(user_domain(account)); }

str domain_web_language(int domain) {
    if (domain != 0) {
        str language = domains.get(domain, "lang_web");
        if (!language.empty()) return language;
    }
    return system_web_language();
}

str user_web_language(int account) {
    if (account != 0) {
        str language = get_extension_setting(account, "lang_web");
        if (!language.empty()) return language;
    }
    return domain_web_language(user_domain(account));
}
