// Every column name of the tables (db/tables.def), for the check that a cell
// access's literal column name is one of them: column_name's constructor
// from a text literal runs declared() while the caller compiles, and a name
// no table declares stops the compile there.
#pragma once

namespace column_catalogue {

inline constexpr const char* all[] = {
#define TABLE(t, persisted, reach)
#define COLUMN(c, indexed) #c,
#define END_TABLE(t)
#include "db/tables.def"
#undef TABLE
#undef COLUMN
#undef END_TABLE
};

consteval bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

consteval bool declared(const char* name) {
    for (const char* c : all)
        if (same_text(c, name)) return true;
    return false;
}

// Not constexpr: reached while compiling, it makes the compiler name the
// misspelt or undeclared column at the call that passed it.
void no_table_declares_this_column();

consteval int checked_length(const char* name) {
    if (!declared(name)) no_table_declares_this_column();
    int n = 0;
    while (name[n]) ++n;
    return n;
}

}  // namespace column_catalogue
