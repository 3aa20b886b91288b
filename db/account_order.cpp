// The account-order cache of every domain and its rebuilding. Called after
// accounts, aliases and domains change and at start-up, under
// ctrl_run_mutex; it reads the tables and never writes them.
#include "db/account_order.h"

#include "core/str.h"
#include "db/tables.h"

std::map<int, std::vector<int>> account_order;

void refresh_account_order(int domain) {
    std::vector<int>& entry = account_order[domain];
    std::map<str, int> by_name;
    const str name("name");
    for (int row : user_alias.search(str("domain"), str(domain, 0), db_table::no_limit, 0, false))
        by_name[user_alias.get(row, name)] = row;
    entry.clear();
    entry.reserve(by_name.size());
    for (const auto& n : by_name) entry.push_back(n.second);
}

void rebuild_domain_caches() {
    account_order.clear();
    // The buttons of each domain's profiles are re-linked here too once the
    // button code exists.
    for (int domain : domains.list_rows(db_table::no_limit, 0, false)) refresh_account_order(domain);
}

int forget_account_order(int domain) { return static_cast<int>(account_order.erase(domain)); }
