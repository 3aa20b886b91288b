// Account creation and renaming, the account-order cache of every domain
// and its rebuilding. Called by the web, SOAP, CO-line and import code and
// at start-up, under ctrl_run_mutex; a refused request writes nothing.
#include "db/account_order.h"

#include "core/log.h"
#include "core/str.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/db_hooks.h"
#include "db/http_session.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "db/trunk_setup.h"

std::map<int, std::vector<int>> account_order;

void refresh_account_order(int domain) {
    std::vector<int>& entry = account_order[domain];
    std::map<str, int> by_name;
    const str name("name");
    for (int row : user_alias.search("domain", str(domain, 0), db_table::no_limit, 0, false))
        by_name[user_alias.get(row, name)] = row;
    entry.clear();
    entry.reserve(by_name.size());
    for (const auto& n : by_name) entry.push_back(n.second);
}

void rebuild_domain_caches() {
    account_order.clear();
    for (int domain : domains.list_rows(db_table::no_limit, 0, false)) {
        refresh_account_order(domain);
        call_hook(db_hooks.refresh_button_users, domain);
    }
}

int forget_account_order(int domain) { return static_cast<int>(account_order.erase(domain)); }

namespace {

void config_log(int level, const str& message) {
    if (log_enabled(log_config, level)) log_add_message(log_config, level, message, str::null);
}

// count >= limit as unsigned numbers; a limit that is no integer is none.
bool limit_reached(const str& limit, int count) {
    if (!limit.is_integer()) return false;
    return static_cast<unsigned>(count) >= static_cast<unsigned>(limit.to_int());
}

}  // namespace

int create_user(http_session& session, const std::vector<str>& names, const str& type) {
    if (!is_account_table(type)) {
        config_log(0, str_format("Create User: Trying to create invalid type(%s)", &type));
        session.set(str("invalid_user_type"), "true");
        return 0;
    }
    str level = session_level_name(session);
    str ip = session.get(str("ip"));
    // An ordinary step of the administration, no failure.
    config_log(level_event, str_format("Create User: %s from %s is trying to create %s", &level, &ip, &type));
    int id = session.get(str("id")).to_int();
    int domain = session.get(str("domain")).to_int();
    // The account whose names are replaced must exist and be of this domain;
    // otherwise a request could take over any account by its number.
    if (id != 0 && (id < 0 || !users.has_row(id) || users.get_int(id, "domain") != domain)) {
        config_log(0, str_format("Create User: Account %d does not belong to the domain", id));
        session.set(str("user_exists"), "true");
        return 0;
    }
    if (domain != 0) {
        str dom(domain, 0);
        str shown = domain_name(domain);
        if (limit_reached(domains.get(domain, "max_accounts"), users.count("domain", dom))) {
            config_log(0, str_format("Create User: Domain %s does not permit more accounts", &shown));
            session.set(str("no_more_dom_accounts"), "true");
            return 0;
        }
        if (type.equals("extensions") && limit_reached(domains.get(domain, "max_extensions"),
                                                       users.count("domain", dom, "type", str("extensions")))) {
            config_log(0, str_format("Create User: Domain %s does not permit more extensions", &shown));
            session.set(str("no_more_dom_extensions"), "true");
            return 0;
        }
    }
    std::vector<std::pair<str, str>> pairs;
    for (const str& n : names) {
        str stored = normalize_number(domain, n);
        if (!stored.empty()) pairs.emplace_back(stored, n);
    }
    if (pairs.empty()) {
        config_log(5, str("No username provided"));
        return 0;
    }
    for (const auto& p : pairs) {
        const str& stored = p.first;
        const str& entered = p.second;
        if (!valid_account_name(stored)) config_log(5, str_format("Create User: Invalid username %s", &entered));
        bool global = stored.at(0) == '+';
        int owner = global ? find_alias_owner(stored, true) : find_user(domain, stored, false, true);
        bool exists = alias_name_exists(stored);
        if ((exists || owner != 0) && owner != id) {
            config_log(5, str_format("Create User: The name %s is already in use", &entered));
            session.set(str("user_exists"), "true");
            return 0;
        }
        if (global && session.level != level_administrator && owner != id) {
            config_log(5, str_format("No permission to setup %s", &entered));
            session.set(str("user_exists"), "true");
            return 0;
        }
    }
    if (id != 0) {
        for (int alias : user_alias.search("user", str(id, 0), db_table::no_limit, 0, false)) {
            user_alias.delete_row(alias);
            config_log(5, str_format("Deleting existing alias %d of user %d", alias, id));
        }
    } else {
        id = users.new_row(false);
        if (id == 0) return 0;
        config_log(5, str_format("Creating new user with id %d", id));
    }
    str dom(domain, 0), uid(id, 0);
    bool first = true;
    for (const auto& p : pairs) {
        int alias = user_alias.new_row(false);
        if (alias == 0) break;
        config_log(3, str_format("Add user alias with id %d", alias));
        if (first) {
            users.set(id, "type", type, db_table::in_memory, db_table::silently);
            config_log(5, str_format("Set type %s for user id %d", &type, id));
            users.set(id, "alias", str(alias, 0), db_table::in_memory, db_table::silently);
            users.set(id, "domain", dom, db_table::to_file, db_table::notify);
            first = false;
        }
        user_alias.set(alias, "user", uid, db_table::in_memory, db_table::silently);
        user_alias.set(alias, "domain", dom, db_table::in_memory, db_table::silently);
        user_alias.set(alias, "name", p.first, db_table::in_memory, db_table::silently);
        user_alias.set(alias, "display", p.second, db_table::to_file, db_table::notify);
    }
    refresh_account_order(domain);
    call_hook(db_hooks.refresh_button_users, domain);
    for (int trunk : trunks.search("domain", dom, db_table::no_limit, 0, false)) send_trunk_setup(trunk);
    session.set(str("user_created"), "true");
    session.set(str("user_primary"), pairs.front().first);
    return id;
}
