// Request checks and login choices. Control side, under ctrl_run_mutex.
#include "web/server/login_checks.h"

#include "core/log_helpers.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/http_session.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "settings/settings_registry.h"
#include "web/server/session_tests.h"
#include "web/server/web_sessions.h"

namespace {

// The decimal value of a text of digits only; 0 for anything else.
int row_number(const str& text) {
    if (text.empty() || text.length() > 9) return 0;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) < '0' || text.at(i) > '9') return 0;
    return text.to_int();
}

// Letters, digits, "_", "-" and "." only (words such as "all" or a view's name).
bool plain_word(const str& text) {
    for (int i = 0; i < text.length(); i++) {
        char ch = static_cast<char>(text.at(i));
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                  ch == '-' || ch == '.';
        if (!ok) return false;
    }
    return true;
}

struct owned_argument {
    const char* name;
    db_table* table;
    const char* what;  // in the warning
    bool user_owned;   // a user's session may name only its own rows
};

const owned_argument owned_arguments[] = {
    {"id", &users, "user", false},
    {"trunk", &trunks, "trunk", false},
    {"dialplan", &dial_plan, "dial plan", false},
    {"delalias", &user_alias, "alias", false},
    {"button", &button_lists, "button profile", false},
    {"adrbook", &adrbook, "address book entry", true},
};

}  // namespace

bool check_session_domain(const std::map<str, str>& arguments, const http_session& s, const str& name) {
    auto argument = arguments.find(name);
    if (argument == arguments.end()) return false;
    if (name == "skip") return argument->second == "0" || row_number(argument->second) > 0;
    if (name == "registered" || name == "view_type") return plain_word(argument->second);
    const owned_argument* owned = nullptr;
    for (const owned_argument& o : owned_arguments)
        if (name == o.name) owned = &o;
    if (!owned) return false;
    int domain = row_number(s.get(str("domain")));
    if (s.level == level_administrator && domain == 0) return true;
    if (domain == 0) return false;
    int row = row_number(argument->second);
    if (row == 0) return false;
    int owner = owned->table->get(row, "domain").to_int();
    if (owner == 0) return false;
    if (owner != domain) {
        if (log_enabled(log_webserver, level_notice)) {
            str own = domain_name(domain), other = domain_name(owner), what(owned->what);
            log_line(log_webserver, level_notice, "Warning: someone from %s trying to access %s domain %s", &own,
                     &other, &what);
        }
        return false;
    }
    // A user or console session reaches only rows of its own account.
    if (s.level == level_user || s.level == level_console) {
        if (!owned->user_owned) return false;
        return owned->table->get(row, "user").to_int() == row_number(s.get(str("id")));
    }
    return true;
}

void remember_argument(const std::map<str, str>& arguments, http_session& s, const str& name) {
    auto argument = arguments.find(name);
    if (argument != arguments.end())
        s.set(name, argument->second);
    else if (name == "skip")
        s.set(name, "0");
    else if (name == "registered")
        s.set(name, "all");
}

void remember_request_arguments(const std::map<str, str>& arguments, http_session& s) {
    auto remember = [&](const char* name) {
        str key(name);
        // An absent argument takes its default; a present one only when
        // it passes the checks.
        if (arguments.count(key) == 0 || check_session_domain(arguments, s, key)) remember_argument(arguments, s, key);
    };
    if (is_admin_or_domain_session(s))
        for (const char* name : {"id", "delalias", "trunk", "dialplan", "skip", "button", "registered", "view_type"})
            remember(name);
    remember("adrbook");
}

str complete_login_name(const str& name, const str& host) {
    if (name.empty() || name.contains('@')) return name;
    if (name.length() > 5) {
        for (int domain : domains.list_rows(db_table::no_limit, 0, false)) {
            str number = normalize_number(domain, name);
            if (number.left(1) != "+") continue;
            int account = find_user(domain, number, false, false);
            if (account > 0) return user_address(account);
        }
    }
    return name + str("@") + host;
}

str admin_login_page(http_session& s, const str& language, const str& login_type) {
    s.level = level_administrator;
    s.set(str("lang"), language.empty() ? system_web_language() : language);
    s.set(str("langsel"), choose_web_language(ctrl_read_registry(setting::languages_web), s.get(str("lang"))));
    if (login_type == "auto" && domains.size() == 1) {
        s.set(str("domain"), str(domains.first_row(), 0));
        return str("dom_index.htm");
    }
    return str("reg_index.htm");
}

str if_modified_since(const str& headers) {
    return get_header_value(headers, str("If-Modified-Since"), ':', str(" \t\r\n"));
}
