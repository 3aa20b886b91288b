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

// Not constexpr: reached while compiling, it makes the compiler name the
// misspelt or undeclared column at the call that passed it.
void no_table_declares_this_column();

inline constexpr int size = static_cast<int>(sizeof all / sizeof all[0]);

// The name's number in the catalogue: the place of its first entry (a name
// that several tables declare has one number), -1 for a name no table
// declares. A cell access's literal carries it, so that a table finds the
// column's position by number.
consteval int number_of(const char* name) {
    for (int i = 0; i < size; i++)
        if (same_text(all[i], name)) return i;
    return -1;
}

consteval bool declared(const char* name) { return number_of(name) >= 0; }

consteval int checked_length(const char* name) {
    if (!declared(name)) no_table_declares_this_column();
    int n = 0;
    while (name[n]) ++n;
    return n;
}

// The same at run time (a table declaring its columns): -1 for a name the
// catalogue does not hold.
int number_at_run_time(const char* bytes, int length);

}  // namespace column_catalogue
