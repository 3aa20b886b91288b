// What the files of the table store share among themselves
// (db_table_storage.cpp, db_column_index.cpp, db_table_files.cpp,
// db_table_rows.cpp); nothing outside the store includes it. Under the
// caller's hold of ctrl_run_mutex.
#pragma once

#include <set>
#include <utility>

#include "core/str.h"

class db_table;

namespace table_storage {

// A line in the general log at that level.
void log_text(int level, const str& message);

// Whether this thread's writes of loaded rows are deferred, and the rows
// deferred (under ctrl_run_mutex), table by table in row order. Immortal:
// the global tables' destructors at exit look at it.
extern thread_local bool deferring_row_writes;
extern std::set<std::pair<db_table*, int>>& deferred_rows;

}  // namespace table_storage
