// The system's tables: one global db_table per table, constructed before
// start-up and alive for the whole process, and the look-up by table name.
// Control side only: every use holds ctrl_run_mutex, as the store requires.
#pragma once

#include "db/db_table.h"

// Persisted configuration and call tables.
inline db_table domains(true);
inline db_table domain_alias(true);
inline db_table users(true);
inline db_table user_alias(true);
inline db_table extensions(true);
inline db_table login(true);
inline db_table attendants(true);
inline db_table callingcards(true);
inline db_table hunts(true);
inline db_table hoots(true);
inline db_table srvflags(true);
inline db_table ivrnodes(true);
inline db_table acds(true);
inline db_table conferences(true);
inline db_table orbits(true);
inline db_table schedules(true);
inline db_table wipers(true);
inline db_table registrations(true);
inline db_table dial_plan(true);
inline db_table dial_plan_entry(true);
inline db_table messages(true);
inline db_table trunks(true);
inline db_table colines(true);
inline db_table mohs(true);
inline db_table audiofiles(true);
inline db_table button_lists(true);
inline db_table buttons(true);
inline db_table pnp_parms(true);
inline db_table accesslist(true);
inline db_table certificates(true);
inline db_table adrbook(true);
inline db_table webpages(true);
inline db_table cdrt(true);
inline db_table cdre(true);
inline db_table cdri(true);
inline db_table rates(true);
inline db_table outbounds(true);

// Memory-only tables (cobjs and legs may be switched to persisted).
inline db_table macs(false);
inline db_table cells(false);
inline db_table autocallback(false);
inline db_table regidx(false);
inline db_table lamps(false);
inline db_table cobjs(false);
inline db_table legs(false);

// Stands for every name the system has no table of: no name, no columns.
inline db_table unknown_table(true);

// The table whose own name is exactly name; unknown_table when none is.
db_table& table_by_name(const str& name);
