// The select box of ring tones for a form field. Control side, under
// ctrl_run_mutex.
#pragma once

#include "core/str.h"

struct http_session;

// "<select id name class=cCombo>" for the field, an optional empty first
// choice, then every ring tone that is not an intercom tone in name order,
// labelled from the dictionary area that the setting ring_description
// names (the name when it has no text there); the tone equal to the current
// value is marked. The current value is the setting of the field's name,
// else the table reference's cell. Names and labels are escaped.
str html_select_ringtone(const http_session& session, const str& name, const str& empty_label, const str& language);
