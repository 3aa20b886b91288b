// The start-up check of the hook tables: after the wiring, every entry that
// some layer calls is filled, unless it is marked optional here (a layer
// that copes with the empty entry, or a part not built yet). Run by
// install_hooks in debug builds and the tests; a new entry of a table must
// be listed here, which the check itself notices.
#pragma once

#include <vector>

#include "core/str.h"

// One line for each entry that is called but empty and not optional, and
// for each table whose size the listed entries do not account for.
std::vector<str> unfilled_hook_entries();
