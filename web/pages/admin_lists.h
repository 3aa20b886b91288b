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

// The table rows of the music-on-hold sources and of the audio files, with
// links to the page. Not built yet: empty.
str html_moh_list(const str& page);
str html_audio_list(const str& page);
