// What the domain export and import share about account rows: the table
// behind each account type, and the removal of columns that must not
// travel between systems. Under ctrl_run_mutex, like the tables.
#pragma once

#include <initializer_list>
#include <map>

#include "core/str.h"
#include "db/account_types.h"
#include "db/tables.h"

// The table whose rows the accounts of that `users` type point at;
// nullptr for a type without one.
inline db_table* table_of_type(const str& type) {
    const account_type* t = find_account_type(type);
    return t ? t->table : nullptr;
}

// Removes the columns from the row.
inline void drop_columns(std::map<str, str>& row, std::initializer_list<const char*> columns) {
    for (const char* c : columns) row.erase(str(c));
}
