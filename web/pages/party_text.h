// How the pages show a call's parties (format_party_for_display, from
// db/party_display.h; dates and times are db/time_zones.h's
// format_date_time) and durations, and the text under which a party is
// dialled from a domain. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "db/party_display.h"
#include "db/time_zones.h"

// A party (SIP URI or name-addr) of the domain, or with user=phone, in the
// form the domain's users dial it; any other as its user part, "@" and the
// given domain's name.
str uri_to_dial_string(const str& party, int domain);

// A count of seconds (decimal text) as minutes and seconds ("01:01"), with
// the hours in front from an hour on ("1:00:00"); empty for an empty text.
str format_duration(const str& seconds);

// The extension's picture address with the first "{x-pre-http}" replaced
// by the host the request was sent to (the session variable "host"), and
// the img tag that shows it (empty without a picture).
str picture_url(const str& host, int account);
str picture_img_tag(const str& host, int account);
