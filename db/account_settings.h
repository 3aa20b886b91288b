// Account questions of the administration pages that the database code
// also asks: whether a type names an account table, and one setting of an
// extension. Control side, under ctrl_run_mutex; reads only.
#pragma once

#include "core/str.h"
#include "db/account_types.h"
#include "db/tables.h"

// Whether the name is one of the account-type tables (db/account_types.def).
inline bool is_account_table(const str& type) { return find_account_type(type) != nullptr; }

// The column of the `extensions` row named by the account's `users`.`id`;
// empty when there is no such row or column, and for an account of
// another type, whose `id` numbers a row of its own type's table.
// A literal column name comes with its hash: no text is made for it.
inline str get_extension_setting(int account, column_name column) {
    if (!users.get(account, "type").equals("extensions")) return str();
    return extensions.get(users.get_int(account, "id"), column);
}
