// Small pieces the application views of call objects share: whether a
// state is one of a list, and words of a blank-separated list. Control
// side, under ctrl_run_mutex.
#pragma once

#include <initializer_list>

#include "core/str.h"
#include "db/tables.h"

inline bool state_is_one_of(const str& state, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (state == n) return true;
    return false;
}

inline bool has_word(const str& list, const str& word) {
    str blanks(" ");
    for (int i = 0;; i++) {
        str w = list.word(i, blanks);
        if (w.empty()) return false;
        if (w == word) return true;
    }
}
