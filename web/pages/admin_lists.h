// Generators of the administration pages that the template commands wrap:
// the select box of the button profiles and the rows of the music-on-hold
// and audio-file lists. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// A select box (name as id and name) of the domain's button profiles in row
// order, the one whose row number is the current value marked; an optional
// first empty choice; a profile without a name is listed (with the nameless
// label) only while it is the current one. Labels are escaped.
str html_select_button_profile(const str& domain, const str& current, const str& name, const str& empty_label,
                               const str& nameless_label);

struct http_session;

// The table rows of every music-on-hold source (its name a link to the
// page's editor) and of every audio file (a link to play it), ordered by
// name and row id, each with its selection check box; the domain column
// says "all" for a row of every domain. Texts are escaped.
str html_moh_list(const str& page, const str& language = str());
// A music-on-hold entry's name as the pages show it: the name the system
// gives an entry of a file ("File " and the file's name, the built-in
// entry's) in the language's words, any other name as stored.
str moh_name_shown(int row, const str& language);
str html_audio_list(const str& page, const str& language = str());
// The editor's session variables moh_id, moh_name, moh_type, moh_file and
// moh_domain from the mohs row; all empty for 0 (a new source).
void load_moh_into_session(http_session& session, int row);
