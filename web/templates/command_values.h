// What the template commands read of the session and the settings in the
// same way: a session variable by name, as text or as a number, and the
// length of the call lists. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "db/http_session.h"
#include "settings/settings_registry.h"
#include "web/templates/template_commands.h"

// The variable's text; reading by name leaves it behind, empty, as the
// value commands do.
inline str& session_variable(const ssi_call& call, const str& name) { return call.session.variables[name]; }
inline str session_variable(const ssi_call& call, const char* name) { return session_variable(call, str(name)); }
// The variable's leading digits; 0 without any (an absent variable is not
// created).
inline int session_number(const ssi_call& call, const char* name) { return call.session.get(str(name)).to_int(); }

// The setting cdr_list_size when it is a number, else 30.
inline int call_list_length() {
    str size = ctrl_read_registry(setting::cdr_list_size);
    return size.is_integer() ? size.to_int() : 30;
}

// The end of the command chain, for a command that is known only in an
// administrator's session and was met in another one.
int unknown_command(const ssi_call& call);
