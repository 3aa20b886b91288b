// The system's tables: one global db_table per table of the database, with
// its columns, indexes, persistence and row-file form, their loading at
// start-up and in the background, and the look-up by table name. Control
// side only; a name from outside must pass is_table_name before use.
#pragma once

#include "db/db_table.h"
#include "db/session_level.h"

// Every table bears its name from its creation on (the name is also its
// directory). All are persisted unless db/tables.def marks them memory-only.
#define TABLE(t, persisted, reach) extern db_table t;
#define COLUMN(c, indexed)
#define END_TABLE(t)
#include "db/tables.def"
#undef TABLE
#undef COLUMN
#undef END_TABLE

// Stands for every name the system has no table of: no name, no columns,
// so reads give the empty text and writes are ignored.
extern db_table unknown_table;

// ---- declaring and loading --------------------------------------------------
// Start-up, after the settings registry is filled: declares every table but
// cdrt, cdre, cdri, rates and outbounds and loads 38 of them. adrbook is only
// declared and made ready for rows (see declare_cdr_tables). The root
// directory is made private (0700) first: the row files hold credentials.
// When it runs again after a restore, the six background tables are read
// again if their load is done, else they keep waiting for it.
void load_tables();
// The main loop's preamble: the call-record tables, rates and outbounds get
// their columns. A table loaded in the background reads its "index.txt" at
// declaration, so that a row made before the load gets a number no row file
// bears; until the load, a write to a row not in memory is refused, so that
// it cannot replace the row's file with a partial row.
void declare_cdr_tables();
void declare_rates_table();
void declare_outbounds_table();
// The midnight thread, once: loads cdrt, cdre, cdri, rates, adrbook and
// outbounds, yielding ctrl_run_mutex for 10 ms after every 100 row files.
// Rows made before the load are kept. Takes ctrl_run_mutex itself.
void load_cdr_tables();
// Whether the table still waits for its background load.
bool awaits_background_load(const db_table& table);
// Removes every row (and row file) of the 40 configuration and record
// tables; macs, cells, legs and audiofiles keep theirs. Caller holds
// ctrl_run_mutex.
void delete_all_tables();

// ---- by name ----------------------------------------------------------------
// The table whose name equals the name exactly; unknown_table, logged as
// "Table %s not found", otherwise. Knows every table but audiofiles.
db_table& table_by_name(const str& name);
// Whether a name from outside names a table: the names table_by_name knows,
// without webpages (the tables whose line in db/tables.def reaches
// further than reach_none).
bool is_table_name(const str& name);

// is_table_name narrowed to what a caller of that level may reach (the
// reach of the table's line in db/tables.def): all of them for the
// administrator; the tables of accounts, dial plans, trunks,
// messages, address books and records for a domain administrator; the
// account and per-account tables for users and consoles; none at login
// level or any other level. Which rows a caller may see is still its own
// check.
bool is_table_name(const str& name, int level);
// Whether a column of a named table may be handed out to a caller of that
// level: never the private keys of certificates; no password or PIN column
// to a console; nothing of a table the level may not reach, except the
// columns of `domains` other than passwords and PINs for users and
// consoles (whose rows session_may_read_row narrows to their own domain).
bool is_readable_column(const str& table, const str& column, int level);
