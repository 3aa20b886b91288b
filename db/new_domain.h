// Creating or renaming a domain with its defaults (star codes, provisioning
// credentials, mailbox settings), and creating a dial plan. Control side,
// under ctrl_run_mutex; both report only through the session's variables.
#pragma once

#include "core/str.h"

struct http_session;

// The session's "domain" names the domain to edit (empty or 0: a new one).
// Names are lowered; a name that breaks the name rules sets "dom_name", a
// name another domain bears sets "dom_exists", and nothing changes then.
// Otherwise "dom_created" and "dom_primary" are set, the session's "domain"
// becomes the domain, and its number is returned (0 when refused).
int create_domain(http_session& session, const str& primary, const str& aliases);
// The 47 default star codes of a new domain, then one write of its row.
void set_default_star_codes(int domain);
// A dial plan of the session's "domain": "dom_name" for a bad name,
// "dom_exists" for one the domain already has.
void create_dial_plan(http_session& session, const str& name);
// a-z, A-Z, 0-9, blank, "+", "-", "." and "_": the bytes of dial-plan and
// trunk names.
bool valid_dial_plan_char(int c);
