// The renumbering of one domain's aliases, address book and cell phones.
// Called by the start-up tidying and the domain settings form under
// ctrl_run_mutex; an empty stored form never replaces a number.
#include "db/renumber.h"

#include "db/account_order.h"
#include "db/account_settings.h"
#include "db/extension_settings.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "db/trunk_setup.h"

void renumber_domain(int domain, bool full) {
    str id(domain, 0);
    const str c_domain("domain"), name("name"), display("display");
    for (int row : user_alias.search(c_domain, id, db_table::no_limit, 0, false)) {
        str stored = normalize_number(domain, user_alias.get(row, display));
        if (!stored.empty()) user_alias.set(row, name, stored, db_table::to_file, db_table::notify);
    }
    const str number("number"), display_number("display_number");
    for (int row : adrbook.search(c_domain, id, db_table::no_limit, 0, false)) {
        str stored = normalize_number(domain, adrbook.get(row, display_number));
        if (!stored.empty()) adrbook.set(row, number, stored, db_table::to_file, db_table::notify);
    }
    for (int account : users.search(c_domain, id, "type", str("extensions"), db_table::no_limit, 0, false)) {
        str cell = get_extension_setting(account, "cell_dis");
        if (!cell.empty()) set_extension_value(account, str("cell_dis"), cell);
    }
    if (!full) return;
    refresh_account_order(domain);
    for (int trunk : trunks.search(c_domain, id, db_table::no_limit, 0, false)) send_trunk_setup(trunk);
}
