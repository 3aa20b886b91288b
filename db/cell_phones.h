// The account whose cell phone is calling, as the caller naming reaches it.
// Called under ctrl_run_mutex; reads the `cells` mirror only.
#pragma once

#include "core/str.h"
#include "db/account_identity.h"
#include "db/tables.h"

// The domain's account whose cell-phone number equals the number; with the
// domain's `seven_digits` set, also one whose last 7 digits match. 0: none.
inline int find_user_by_cell_number(int domain, const str& number) {
    if (number.empty()) return 0;
    const str user("user");
    for (int row : cells.search("number", number, db_table::no_limit, 0, false)) {
        int account = cells.get_int(row, user);
        if (user_domain(account) == domain) return account;
    }
    if (domains.get(domain, "seven_digits").equals("true") && number.length() >= 7) {
        str tail = number.right(7);
        for (int row : cells.list_rows(db_table::no_limit, 0, false)) {
            str n = cells.get(row, "number");
            int account = cells.get_int(row, user);
            if (n.length() >= 7 && n.right(7) == tail && user_domain(account) == domain) return account;
        }
    }
    return 0;
}
