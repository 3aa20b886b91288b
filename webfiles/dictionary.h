// The translation dictionary: every user-visible text of the pages and many
// of the e-mails, prompts and tables, by area, item and language, loaded
// from dict.txt of the web file store. Control side: callers hold
// ctrl_run_mutex (or run at start-up before the worker threads).
#pragma once

#include <cstdint>

#include "core/constant_strings.h"
#include "core/str.h"

// lang_en ("en") and lang_empty_str ("{}", an empty translation) are
// constant strings of core.

// Reads dict.txt, replaces the dictionary and writes languages_web.
void load_dictionary();
// The same from a given text (the file's content).
void load_dictionary_text(const str& text);
// 0 in look-up mode when a name is not numbered yet.
uint32_t make_dictionary_key(const str& area, const str& item, const str& language, bool lookup_only);
// The look-up with its fallbacks (empty area, English, "page#item").
str dictionary_lookup(const str& area, const str& item, const str& language);
// dictionary_lookup with "en" for an empty language.
str translate(const str& area, const str& item, const str& language);
// Only the exact entry ("en" for an empty language); empty for "{}".
str translate_if_present(const str& area, const str& item, const str& language);
// An empty text removes the entry.
void set_dictionary_item(const str& area, const str& item, const str& language, const str& text);
