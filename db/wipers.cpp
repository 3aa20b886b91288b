// The list of files that live only as long as their owner: adding a file,
// wiping a context and the start-up wipe. Called by the conferences and the
// database tidying under ctrl_run_mutex; it removes only files inside the
// root directory that the rows name, and never through a symbolic link.
#include "db/wipers.h"

#include <sys/stat.h>

#include <string>

#include "core/file.h"
#include "db/tables.h"

bool path_inside_root(const str& path) {
    str p = to_forward_slashes(path);
    if (p.empty() || p.at(0) == '/') return false;
    int from = 0;
    for (int i = 0; i <= p.length(); i++) {
        if (i < p.length() && p.at(i) != '/') continue;
        str part = p.substr(from, i - from);
        if (part.equals("..")) return false;
        // Every part that exists must be a plain directory or file: a link
        // could lead out of the root.
        if (!part.empty()) {
            std::string prefix(p.data(), static_cast<size_t>(i));
            struct stat st;
            if (lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
        }
        from = i + 1;
    }
    return true;
}

void add_wiper(const str& context, const str& file) {
    int row = wipers.find("name", file);
    if (row == 0) {
        row = wipers.new_row(false);
        if (row == 0) return;
        wipers.set(row, "name", file, db_table::in_memory, db_table::silently);
    }
    wipers.set(row, "context", context, db_table::to_file, db_table::notify);
}

void wipe_context(const str& context) {
    const str name("name");
    for (int row : wipers.search("context", context, db_table::no_limit, 0, false)) {
        str file = wipers.get(row, name);
        if (path_inside_root(file)) remove_file(file, 0);
        wipers.delete_row(row);
    }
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
