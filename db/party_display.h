// How the pages, notifications, mails and call records show a call's
// party: the one form every layer above uses, so that a caller looks the
// same on a page, in a mail and in a call record. Control side, under
// ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The text alone for an empty note, else "text (note)".
str append_parenthesized(const str& text, const str& note);
// A party as people read it, for the domain: the number in the domain's
// display form, "name (number)" when the display name says more, and user
// "@" host for a party of another domain. The note is added in parentheses
// only to a party without display name of the domain (or user=phone).
str format_party_for_display(const str& party, int domain, const str& note);
