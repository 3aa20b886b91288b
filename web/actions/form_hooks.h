// What the database asks of the web form actions: re-linking the accounts
// named by a domain's buttons, and the console content of a changed
// extension setting. Called under ctrl_run_mutex. Until the actions are
// built the re-linking is only recorded in form_hook_calls.
#pragma once

#include <vector>

#include "core/str.h"
#include "core/str_format.h"
#include "core/xml.h"

inline std::vector<str> form_hook_calls;

inline void refresh_button_users(int domain) {
    form_hook_calls.push_back(str_format("refresh_button_users %d", domain));
}

// The console's XML for dnd, the call-forward columns and the registration
// state ("REGISTER"); empty otherwise.
inline str make_extension_content(int account, const str& column, const str& value) {
    bool watched = false;
    for (const char* c : {"dnd", "cfa", "cfb", "cfn", "cfn_timeout", "REGISTER"})
        if (column.equals(c)) watched = true;
    if (!watched) return str();
    return str_format("<extension id=\"%d\"><%s>", account, &column) + xml_escape(value) +
           str_format("</%s></extension>", &column);
}
