// The page and translation editors: a page's text loaded for editing (the
// AJAX action load_template), the texts of one page area in one language
// (load_translation), and the stores behind their forms. Customised pages
// are rows of webpages (a user's, a domain's or the system's copy);
// the dictionary is "dict.txt" of the web file store. Control side, under
// ctrl_run_mutex.
#pragma once

#include "core/str.h"

struct ajax_call;

// The responders: the answer text, or the empty text when the session may
// not see the page or the language is not in the dictionary.
str ajax_load_template(const ajax_call& call);
str ajax_load_translation(const ajax_call& call);

// The same with the arguments taken apart (level: the session's).
str load_template_text(int domain, int user, const str& page, bool default_copy, int level, bool remove,
                       int session_domain);
str load_translation_text(const str& page, bool default_copy, const str& language, int level);

// Sets the dictionary's texts of the page area in the language from
// "item: text" lines, and stores the whole dictionary as the system's copy
// of "dict.txt" (and in the file dict.txt with write_dict "true"). Every
// other language column and every other line is kept. False when the
// dictionary has no column of the language (nothing stored then; the
// texts in memory stay set).
bool save_translation(const str& content, const str& page, const str& language);

// Stores the content as the copy of the page: the user's (domain and user
// given), the domain's (user 0) or the system's (domain 0). False when the
// row could not be made.
bool store_page_copy(const str& page, int domain, int user, const str& content);
