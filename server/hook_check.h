// The start-up check of the hook tables: after the wiring, every entry that
// some layer calls is filled, unless its table's list (the .def file beside
// the table) marks it optional (a layer that copes with the empty entry, or
// a part not built yet). Run by install_hooks in debug builds and the
// tests; the table and the check are made from the same list, and a table
// whose size its list does not account for is named too.
#pragma once

#include <vector>

#include "core/str.h"

// One line for each entry that is called but empty and not optional, and
// for each table whose size the listed entries do not account for.
std::vector<str> unfilled_hook_entries();
