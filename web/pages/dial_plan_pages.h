// The dial plan pages: the domain's dial plans as rows, the editor rows of
// one plan and its entries as text for the export box. They only read the
// tables. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// One highlighted row per dial plan of the domain (its `domain` equal to
// the text), ordered by name, one row per name (the highest row id): a
// check box "dialplan_" and the id, and the escaped name linked to the edit
// page with "?dialplan=" and the id.
str html_dial_plan_list(const str& domain, const str& page, const str& edit_page);
// The same selection, each row the template with "$1" the row id and "$2"
// the name escaped for the page.
str html_dial_plan_link_list(const str& domain, const str& tmpl);
// The editor rows of the plan's entries ordered by preference, with the
// row for a new entry among those of preference 0: preference, trunk
// (the domain's and the global usable trunks, "-", "+" and "*"; a trunk
// that is none of them shows as label_none), code and PIN boxes, pattern,
// replacement, service flag, enabled or disabled and the delete link to
// the page, in the language given (the domain's when none is). Stored texts
// are escaped.
str html_dial_plan_editor(int domain, const str& plan, const str& label_minus, const str& label_plus,
                          const str& label_star, const str& label_none, const str& page, const str& language = str());
// The plan's entries, ordered by preference, as lines of seven ";"
// separated cells (preference, trunk name or "-", "+", "*", cmc, pattern,
// replacement, service flag, disabled), each ended by LF, made safe for a
// script string.
str dial_plan_csv(int domain, const str& plan);
