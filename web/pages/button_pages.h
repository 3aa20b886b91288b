// The button profile pages: the domain's shared profiles as rows, the key
// editor of one profile and its keys as text for the export box. They only
// read the tables: showing a page changes no key (the derived columns of a
// key are written when the profile is saved). Control side, under
// ctrl_run_mutex.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

// The shared profiles of the session's domain (no `user`), one highlighted
// row per name with edit ("?button="), copy ("?bc=") and delete ("?bd=")
// links; logs "Missing session variables" and gives nothing without the
// variables "domain" and "filename".
str html_button_profile_list(const std::map<str, str>& variables, const str& edit_page);

// The editor rows of the profile: the row for a new key first, then one
// row per key ordered by number; each type selection offers the choices
// ("value caption" texts) in list order.
str html_button_editor(const str& profile, const std::vector<str>& choices);

// The cells of one key's editor row.
str html_button_row(int row, const str& number, const str& type, const str& parameter, const str& label,
                    const std::vector<str>& choices);

// The profile's keys ordered by number as lines "number;type;parameter;
// label" ended by LF, made safe for a script string.
str button_profile_csv(int domain, const str& profile);
