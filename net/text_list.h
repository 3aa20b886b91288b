// Small text operations shared by many subsystems: lists held as text,
// decimal counters, paths, a short XML answer and plain-text line layout.
// Pure functions of their arguments; no state, no lock.
#pragma once

#include <list>
#include <set>

#include "core/str.h"

// The items between delimiters, in order; empty items skipped, items not trimmed.
std::list<str> split_to_list(const str& text, char delimiter);
// The same items as an ordered set (byte order, each once).
std::set<str> split_to_set(const str& text, char delimiter);
// The items in order, separated by single spaces.
str join_list(const std::list<str>& items);
str join_set(const std::set<str>& items);
// Whether the item is (byte for byte) one of the list's items.
bool list_contains(const str& list, const str& item, char delimiter);
// True for an empty list, else whether the word is one of its space-separated words.
bool in_word_list(const str& word, const str& list);

// Milliseconds text to whole seconds, rounded half up (1500 gives 2).
int ms_text_to_seconds(const str& text);
// The text with its trailing decimal number counted up by one: "" -> "1",
// "99" -> "100", "ab41" -> "ab42"; a carry into a non-digit, or a text not
// ending in a digit, returns the text unchanged.
str increment_decimal_text(const str& text);

// Without its last character when that is "/" or a backslash.
str strip_trailing_slash(const str& text);
// The content of the first element whose tag begins with the lower-case
// name, lower-cased; empty when not found.
str xml_element_text(const str& text, const str& name);

// Re-flows every line into lines of at most width characters, each ended
// by CR LF, keeping indents and bullet indents ("- ", "o "); a word longer
// than the room stands alone on an over-long line.
str wrap_text_lines(const str& text, int width);
// Folds a long line into continuation lines of at most width characters
// (each continuation begins with two spaces). Widths below 3 are taken as 3.
str fold_long_line(const str& text, int width);
