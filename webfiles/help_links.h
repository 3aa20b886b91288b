// The help links of the pages and the welcome mail, from helplinks.txt of
// the web file store. Control side.
#pragma once

#include "core/str.h"

void load_help_links(const str& language);
// The same from a given text (the file's content).
void load_help_links_text(const str& text);
// full: reload the file and prefix the language's base path; otherwise the
// link as last loaded, without base path.
str get_help_link(const str& key, const str& language, bool full);
str help_base_path(const str& language);
