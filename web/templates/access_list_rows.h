// The rows of the access list page: each entry of the `accesslist` table
// (an address prefix that is blocked or allowed, why, and until when) as a
// table row with a delete link back to the page. Control side, under
// ctrl_run_mutex.
#pragma once

#include "core/str.h"

// "<tr>...</tr>\r\n" per entry, ordered by the prefix length (two digits
// at least, compared as text) and then the address; of two entries with
// the same address and length only the later row is shown. The kind of
// each entry is translated in the page's area for the language.
str access_list_rows(const str& page, const str& language);
