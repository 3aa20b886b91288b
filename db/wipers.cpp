// The start-up wipe of the files listed in `wipers`. Called by the database
// tidying under ctrl_run_mutex; it removes only files below the root
// directory that the rows name.
#include "db/wipers.h"

#include "core/file.h"
#include "db/tables.h"

bool path_inside_root(const str& path) {
    str p = to_forward_slashes(path);
    if (p.empty() || p.at(0) == '/') return false;
    int from = 0;
    for (int i = 0; i <= p.length(); i++) {
        if (i < p.length() && p.at(i) != '/') continue;
        if (p.substr(from, i - from).equals("..")) return false;
        from = i + 1;
    }
    return true;
}

void wipe_files_at_start() {
    const str context("context"), name("name");
    for (int row : wipers.list_rows(db_table::no_limit, 0, false))
        if (!wipers.get(row, context).equals("record")) {
            str file = wipers.get(row, name);
            if (path_inside_root(file)) remove_file(file, 0);
        }
    wipers.delete_all();
}
