// Trunks created, changed and deleted on request (the SOAP API): the same
// columns as the trunk edit form, checked before anything is written.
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
