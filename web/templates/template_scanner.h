// The template scanner: fills a page, script or CSV template into the
// connection's body, handing "{ssi" commands to handle_ssi, "{lng" items
// to the dictionary and "{loop start" bodies to the loops. Everything else
// is copied as it is. Control side, under ctrl_run_mutex.
#pragma once

#include <map>

#include "core/str.h"

class http_connection;

// Nested scans (included files, loop rows) deeper than this append nothing:
// a file that includes itself ends here instead of never.
constexpr int template_depth_limit = 8;

// Appends the filled template to the body; stops once a command set a
// status other than 200. page: the dictionary area of one-word items.
void expand_template(http_connection& connection, const str& text, const str& page);

// The item of a "{lng" marker in the session's language ("en" without one).
// An item with more words takes the further words as session variables
// for the placeholders {0}, {1}, ...
str translate_item(http_connection& connection, const str& page, const str& item);
// The placeholders {0}, {1}, ... of the item's text replaced, each once and
// in order, by the named variables, escaped for the page: a variable may
// hold what a user typed.
str translate_with_arguments(const str& page, const str& item, const str& language,
                             const std::map<str, str>& variables);
