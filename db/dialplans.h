// The dial-plan definitions of "dialplans.xml": named plans with one
// dial-plan text per phone vendor, for the provisioning templates and the
// select box of the web pages. Control side, under ctrl_run_mutex (the map's
// only guard); a page never gets a name from the file without HTML escaping.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "core/str.h"

struct http_session;

struct dialplan_def {
    std::vector<std::pair<str, str>> vendors;  // (vendor pattern, dial-plan text) in file order
    int index = 0;                             // position in load order
};

// Plans by lower-case name, the default plan's name as the file gives it,
// and the load counter shared by all loads.
extern std::map<str, dialplan_def> dialplan_defs;
extern str default_dialplan_name;
extern int dialplan_load_counter;

// Merges the plans of a document whose root is exactly "dialplans" into the
// map; any other text changes nothing. Plans the text does not name stay.
void load_dialplans(const str& text);
// The text of the plan (exact name, else the default plan) for the vendor
// (compared without case); empty when neither plan or no vendor entry exists.
str get_dialplan(const str& plan, const str& vendor);
// A select box of the loaded plans in load order, the current value taken
// from the table reference ("table:column[:variable]"); labels come from
// the dictionary area "dialplans.xml". Every name and label is HTML-escaped.
str html_select_dialplan(const http_session& session, const str& reference, const str& empty_label,
                         const str& language);
