// The trunk set-up message of a `trunks` row, the change callback that keeps
// the server side in step with the table, the start-up of the trunks and
// the trunk list of the web templates. Control side, under ctrl_run_mutex
// (init_trunks takes it itself); status columns must never be written with
// notification, or every status report would re-register the trunk.
#pragma once

#include "core/str.h"

class db_table;

// The names of the domain's `domain_alias` rows in row order, blank-joined.
str domain_names_text(int domain);
// The distinct alias names of the domain in byte order, blank-joined; only
// the "+" names when the domain has a country code.
str trunk_did_list(int domain);
// Builds and posts the trunk's whole set-up.
void send_trunk_setup(int trunk);
// The change callback of `trunks`: the deletion when the row's name reads
// empty, otherwise the set-up again.
void trunks_changed(db_table& table, int row);
// Start-up: clears every trunk's status, sends every set-up, then installs
// the change callback.
void init_trunks();
// Writes a state column of a trunk (`status`, `minor`, ...) through to its
// file without the change notification, so no new set-up follows.
void set_trunk_state(int trunk, const str& column, const str& value);
// The rows of "trunk_link_list": the template per trunk of the domain with
// "$1" the row id and "$2" the HTML-escaped name, one row per name.
str trunk_options(const str& domain, const str& tmpl);
