// What the domain export and import share about account rows: the table
// behind each account type, and the removal of columns that must not
// travel between systems. Under ctrl_run_mutex, like the tables.
#pragma once

#include <initializer_list>
#include <map>

#include "core/str.h"
#include "db/tables.h"

// The table whose rows the accounts of that `users` type point at;
// nullptr for a type without one.
inline db_table* table_of_type(const str& type) {
    struct type_table {
        const char* name;
        db_table* table;
    };
    static const type_table types[] = {
        {"extensions", &extensions}, {"acds", &acds},
        {"attendants", &attendants}, {"callingcards", &callingcards},
        {"colines", &colines},       {"conferences", &conferences},
        {"orbits", &orbits},         {"hoots", &hoots},
        {"hunts", &hunts},           {"ivrnodes", &ivrnodes},
        {"srvflags", &srvflags},
    };
    for (const type_table& t : types)
        if (type == t.name) return t.table;
    return nullptr;
}

// Removes the columns from the row.
inline void drop_columns(std::map<str, str>& row, std::initializer_list<const char*> columns) {
    for (const char* c : columns) row.erase(str(c));
}
