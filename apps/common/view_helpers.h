// Small pieces the application views of call objects share: whether a
// state is one of a list, the write-back of one changed column, and words
// of a blank-separated list. Control side, under ctrl_run_mutex.
#pragma once

#include <initializer_list>

#include "core/str.h"
#include "db/tables.h"

inline bool state_is_one_of(const str& state, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (state == n) return true;
    return false;
}

// Writes the column when its text changed and keeps the written text as
// the column's; true when it did.
inline bool write_back_column(int row, const char* column, str& raw, const str& value) {
    if (value == raw) return false;
    cobjs.set(row, str(column), value, db_table::in_memory, db_table::notify);
    raw = value;
    return true;
}

inline bool has_word(const str& list, const str& word) {
    str blanks(" ");
    for (int i = 0;; i++) {
        str w = list.word(i, blanks);
        if (w.empty()) return false;
        if (w == word) return true;
    }
}
