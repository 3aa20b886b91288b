// The table objects with their catalogue (columns in declaration order and
// index flags), the start-up and background loads, the clearing before a
// restore and the look-up by name. Control side; it never hands a caller a
// table it did not name exactly, nor a certificate's private key.
#include "db/tables.h"
#include "db/secret_columns.h"

#include <sys/stat.h>

#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "settings/settings_registry.h"

// Created in this order during program initialisation.
#define TABLE(t, persisted, reach) db_table t(persisted);
#define COLUMN(c, indexed)
#define END_TABLE(t)
#include "db/tables.def"
#undef TABLE
#undef COLUMN
#undef END_TABLE
db_table unknown_table(true);

namespace {

struct column_def {
    const char* name;
    bool indexed;
};

#define TABLE(t, persisted, reach) const column_def t##_columns[] = {
#define COLUMN(c, indexed) {#c, indexed},
#define END_TABLE(t) \
    }                \
    ;
#include "db/tables.def"
#undef TABLE
#undef COLUMN
#undef END_TABLE

// The lowest login level that may name a table from outside (its line in
// db/tables.def): each level reaches the tables of the levels after it.
enum table_reach { reach_none, reach_admin, reach_domain, reach_user };

struct table_def {
    db_table* table;
    const char* name;
    const column_def* columns;
    int column_count;
    table_reach reach;
};

#define TABLE_DEF(t, reach) \
    { &t, #t, t##_columns, static_cast<int>(sizeof(t##_columns) / sizeof(column_def)), reach }

// Every table in creation order.
const table_def catalogue[] = {
#define TABLE(t, persisted, reach) TABLE_DEF(t, reach),
#define COLUMN(c, indexed)
#define END_TABLE(t)
#include "db/tables.def"
#undef TABLE
#undef COLUMN
#undef END_TABLE
};
#undef TABLE_DEF

// Gives every table its name right after the tables are constructed.
struct table_naming {
    table_naming() {
        for (const table_def& d : catalogue) d.table->name = str(d.name);
        // Every request of a phone looks its account up by domain and name:
        // without this, each look-up walks every alias of the domain.
        user_alias.add_lookup_index(str("name"));
        // Every hang-up asks which legs listened in on the ended one: without
        // this, each asks every leg of every running call.
        legs.add_lookup_index(str("listener"));
        // Every state change of a call counts its extensions' connected
        // legs: without this, each count walks all legs of the extension.
        legs.keep_filled_count(str("ext"), str("connect"));
        // A phone's registration leaves these empty (only subscriptions and
        // phones that name their instance fill them): three index entries
        // for each registration that no look-up of the registrar reads.
        for (const char* column : {"instance", "event", "parameter"})
            registrations.leave_empty_cells_unindexed(str(column));
    }
} naming;

const table_def* def_of(const db_table& table) {
    for (const table_def& d : catalogue)
        if (d.table == &table) return &d;
    return nullptr;
}

void log_text(int level, const str& message) {
    if (log_enabled(log_general, level)) log_add_message(log_general, level, message, str::null);
}

void declare(db_table& table) {
    const table_def* d = def_of(table);
    if (!d) return;
    for (int i = 0; i < d->column_count; i++) table.add_column(str(d->columns[i].name), d->columns[i].indexed, true);
}

void declare_and_load(db_table& table) {
    declare(table);
    table.read_table(str(def_of(table)->name), 0, 0);
}

// ---- the background tables ----------------------------------------------------

db_table* const background_tables[] = {&cdrt, &cdre, &cdri, &rates, &adrbook, &outbounds};
constexpr int background_count = sizeof(background_tables) / sizeof(background_tables[0]);
bool background_pending[background_count];
bool background_loaded[background_count];

int background_slot(const db_table& table) {
    for (int i = 0; i < background_count; i++)
        if (background_tables[i] == &table) return i;
    return -1;
}

// The highest row number among the table directory's row files; 0 for none.
int highest_row_file(const str& directory) {
    str listing = list_directory(directory, false);
    int highest = 0;
    while (!listing.empty()) {
        str file = listing.cut_line();
        str part = file.field(0, '.');
        if (part.empty() || part.length() > 10 || file != part + str(".xml")) continue;
        long long value = 0;
        bool digits = true;
        for (int i = 0; i < part.length(); i++) {
            int c = part.at(i);
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            value = value * 10 + (c - '0');
        }
        if (digits && value > highest && value <= db_table::max_row) highest = static_cast<int>(value);
    }
    return highest;
}

// Numbers new rows above every row the table's directory holds and refuses
// writes to rows not in memory, until finish_background_load.
void hold_until_loaded(db_table& table) {
    int slot = background_slot(table);
    if (slot < 0) return;
    if (!table.read_next_id()) {
        int highest = highest_row_file(table.name);
        table.next_id = highest < db_table::max_row ? highest + 1 : db_table::max_row;
    }
    // Rows already made in memory keep their numbers too.
    if (!table.rows.empty()) {
        int last = table.rows.rbegin()->first;
        if (last >= table.next_id && last < db_table::max_row) table.next_id = last + 1;
    }
    table.create_on_set = false;
    background_pending[slot] = true;
}

// Writes what was made since the declaration, then reads the directory.
void finish_background_load(db_table& table, int pause, int interval) {
    int slot = background_slot(table);
    if (slot >= 0 && background_pending[slot]) {
        std::vector<int> made;
        for (const auto& r : table.rows)
            if (r.second.dirty) made.push_back(r.first);
        for (int row : made) table.write_row(row, false);
    }
    table.read_table(str(def_of(table)->name), pause, interval);
    table.create_on_set = true;
    if (slot >= 0) {
        background_pending[slot] = false;
        background_loaded[slot] = true;
    }
}

// ---- names ----------------------------------------------------------------------

bool name_in(const str& name, const char* const* names, int n) {
    for (int i = 0; i < n; i++)
        if (name.equals(names[i])) return true;
    return false;
}

// How far the table of that name reaches; reach_none for no table.
table_reach reach_of(const str& name) {
    for (const table_def& d : catalogue)
        if (name.equals(d.name)) return d.reach;
    return reach_none;
}

const char* const credential_columns[] = {
    "password", "web_pass", "mb_pin", "reg_pass", "prov_pass", "prov_pin", "email_pass", "pin", "upin", "mpin",
};

template <int n>
bool name_in(const str& name, const char* const (&names)[n]) {
    return name_in(name, names, n);
}

// Restricts the root directory to the process's own user: the row files and
// the settings file under it hold passwords, PINs and private keys.
void secure_root_directory() {
    if (chmod(".", 0700) != 0) log_text(1, str("Could not restrict the permissions of the root directory"));
}

}  // namespace

// ---- declaring and loading --------------------------------------------------

void load_tables() {
    secure_root_directory();
    for (db_table* t : {&domains,   &domain_alias, &users,         &user_alias,   &extensions,   &login,
                        &macs,      &cells,        &attendants,    &autocallback, &callingcards, &hunts,
                        &hoots,     &srvflags,     &ivrnodes,      &acds,         &conferences,  &orbits,
                        &schedules, &wipers,       &registrations, &regidx,       &dial_plan,    &dial_plan_entry})
        declare_and_load(*t);

    // Set both ways: a reload after a restore follows the restored settings.
    cobjs.disable_create_on_set();
    cobjs.set_persistent(ctrl_read_registry(setting::write_cobjs_to_fs).equals("true"));
    declare_and_load(cobjs);
    legs.disable_create_on_set();
    legs.set_persistent(ctrl_read_registry(setting::write_legs_to_fs).equals("true"));
    declare_and_load(legs);

    adrbook.set_binary();
    declare(adrbook);
    // After a restore the address book was loaded long ago and its files
    // were replaced: it is read again like the other tables.
    if (background_loaded[background_slot(adrbook)])
        finish_background_load(adrbook, 0, 0);
    else
        hold_until_loaded(adrbook);

    for (db_table* t :
         {&messages, &trunks, &colines, &lamps, &mohs, &audiofiles, &button_lists, &buttons, &pnp_parms, &accesslist})
        declare_and_load(*t);
    webpages.set_binary();
    declare_and_load(webpages);
    declare_and_load(certificates);

    // Again after a restore: the history tables are read anew when they were
    // loaded, or number new rows above the restored files while they wait.
    for (db_table* t : {&cdrt, &cdre, &cdri, &rates, &outbounds}) {
        int slot = background_slot(*t);
        if (background_loaded[slot])
            finish_background_load(*t, 0, 0);
        else if (background_pending[slot])
            hold_until_loaded(*t);
    }
}

void declare_cdr_tables() {
    for (db_table* t : {&cdrt, &cdre, &cdri}) {
        t->set_binary();
        // A record or two at every call's end: their numbering is written
        // once per hundred records, not before each one.
        t->number_in_blocks(100);
        // Each record trimmed makes room for the next: its file is written
        // into again instead of the file system finding a new one.
        t->reuse_removed_files();
        declare(*t);
        hold_until_loaded(*t);
    }
}

void declare_rates_table() {
    declare(rates);
    hold_until_loaded(rates);
}

void declare_outbounds_table() {
    declare(outbounds);
    hold_until_loaded(outbounds);
}

void load_cdr_tables() {
    ctrl_run_mutex.lock("load_cdr_tables", __LINE__);
    for (db_table* t : background_tables) {
        finish_background_load(*t, 10, 100);
        int n = t->size();
        if (n > 0 && log_enabled(log_general, level_event))
            log_add_message(log_general, level_event, str_format("Table %s: Finished reading %d rows", &t->name, n),
                            str::null);
    }
    ctrl_run_mutex.unlock("load_cdr_tables", __LINE__);
}

bool awaits_background_load(const db_table& table) {
    int slot = background_slot(table);
    return slot >= 0 && background_pending[slot];
}

void delete_all_tables() {
    for (db_table* t :
         {&domains,         &domain_alias, &users,        &user_alias,   &extensions,    &login,      &attendants,
          &autocallback,    &callingcards, &hunts,        &hoots,        &srvflags,      &ivrnodes,   &acds,
          &conferences,     &orbits,       &schedules,    &wipers,       &registrations, &regidx,     &dial_plan,
          &dial_plan_entry, &cobjs,        &cdri,         &adrbook,      &messages,      &trunks,     &colines,
          &lamps,           &mohs,         &button_lists, &buttons,      &pnp_parms,     &accesslist, &webpages,
          &rates,           &cdrt,         &cdre,         &certificates, &outbounds}) {
        // A table still waiting for its load has row files that are not in
        // memory; they are read first so that they go too. It keeps waiting,
        // so that the load later reads what the restore writes.
        int slot = background_slot(*t);
        if (slot >= 0 && background_pending[slot]) {
            std::vector<int> made;
            for (const auto& r : t->rows)
                if (r.second.dirty) made.push_back(r.first);
            for (int row : made) t->write_row(row, false);
            t->read_table(t->name, 0, 0);
        }
        t->delete_all();
    }
}

// ---- by name ----------------------------------------------------------------

db_table& table_by_name(const str& name) {
    if (!name.equals("audiofiles")) {
        for (const table_def& d : catalogue)
            if (name.equals(d.name)) return *d.table;
    }
    log_text(0, str_format("Table %s not found", &name));
    return unknown_table;
}

bool is_table_name(const str& name) { return reach_of(name) != reach_none; }

bool is_table_name(const str& name, int level) {
    table_reach reach = reach_of(name);
    switch (level) {
    case level_administrator: return reach != reach_none;
    case level_domain: return reach == reach_domain || reach == reach_user;
    case level_user:
    case level_console: return reach == reach_user;
    default: return false;
    }
}

bool is_secret_column(const str& table, const str& column) {
    return (table.equals("certificates") && column.equals("private")) || name_in(column, credential_columns);
}

bool is_readable_column(const str& table, const str& column, int level) {
    // The domain's own row, for its users and consoles: never its passwords.
    if (table.equals("domains") && (level == level_user || level == level_console))
        return !is_secret_column(table, column);
    if (!is_table_name(table, level)) return false;
    if (table.equals("certificates") && column.equals("private")) return false;
    if (level >= level_console && name_in(column, credential_columns)) return false;
    return true;
}
