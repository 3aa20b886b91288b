// Trunks created, changed and deleted from the trunk form and on request
// (the SOAP API): the same columns, checked before anything is written.
// Control side, under ctrl_run_mutex.
#pragma once

#include <map>

#include "core/str.h"

struct http_session;

// Creates a trunk of the session's "domain", or changes the trunk whose row
// id the parameter "trunk" holds (a trunk of that domain). The name
// ("name", trimmed) may hold letters, digits, blank, "-", "_", "+" and "."
// and no other trunk of the domain may bear it. A new trunk gets a fresh
// "urn:uuid:" identifier and every trunk column from its parameter (empty
// when absent); a change writes only the columns the parameters name. Of
// reg_account, reg_registrar, reg_keep, reg_user, icid and outbound_proxy
// only the first word is kept. "co_lines" and "dialog_permission" set the
// CO lines. The trunk's row id, 0 when refused (nothing written then).
int add_trunk_from_soap(http_session& session, const std::map<str, str>& parameters);
// Deletes the trunk with its CO lines, its rates and the dial-plan entries
// that use it. 1.
int delete_trunk(http_session& session, int trunk);

// The trunk form ("addtrunk"): a new trunk of the session's "domain", or
// the trunk whose row id the field "trunk" holds (for a domain
// administrator only a trunk of the own domain). The name is checked like
// the SOAP name; a bad one sets the session variables "dom_name" and
// "tname", one another trunk of the domain bears "dom_exists" and "name",
// and nothing is written then. Each column takes its field when the form
// has it (even empty); hru, hf and ht get their defaults when absent. The
// password changes only when "pass1" and "pass2" are equal and are not
// the mask the form shows for a stored password. A new trunk's id goes
// into the fields under "trunk". The row is written once, with
// notification; "co_lines" with "dialog_permission" set the CO lines.
void add_trunk_from_form(http_session& session, std::map<str, str>& fields);
// The column takes the field's value when the form has the field, else
// the default when it is not empty; in memory only.
void set_trunk_column_from_form(int trunk, const str& column, const std::map<str, str>& fields, const char* field,
                                const char* fallback);
// "urn:uuid:" and a random version-4 UUID in lower case.
str make_urn_uuid();
// Four lower-case hex digits of a random value, masked, with the bits set.
str random_hex4(unsigned mask, unsigned bits);
