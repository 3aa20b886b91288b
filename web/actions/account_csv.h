// The accounts of a domain as CSV text, the export that the account list's
// page offers (and the bulk import reads back). Control side, under
// ctrl_run_mutex.
#pragma once

#include <map>

#include "core/str.h"

// One line "name;display;label;\"mac\";\"epid\"\r\n" per account of the
// domain, ordered by the name right-aligned in ten characters (a later
// account of the same padded name replaces an earlier one). The label is
// the map's for the account's type (empty when it has none); mac and epid
// are given for extensions only.
str get_users_csv(int domain, const std::map<str, str>& labels);

// A cell for CSV text: in double quotes (inner ones doubled) when it holds
// ";", a double quote, CR or LF. A cell that a spreadsheet would run as a
// formula ("=", "+", "-" or "@" first) gets an apostrophe in front, unless
// it is a plain number such as "+4930123".
str csv_quote(const str& cell);
