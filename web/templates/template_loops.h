// The loops of the templates: a body repeated once per row, with the row's
// values in session variables: the newest missed, dialled and received
// calls of the session's account, and the keypad directory search over the
// address books and the domain's extensions. Control side, under
// ctrl_run_mutex.
#pragma once

#include <map>
#include <set>

#include "core/str.h"

class http_connection;

// At most this many call records are listed, the newest first.
constexpr int call_list_rows = 25;

// Expands the body through the scanner once per row of the loop type.
void expand_template_loop(http_connection& connection, const str& loop_text, const str& body, const str& page);

// The telephone-keypad digits of a name, byte by byte; "0" for every byte
// that is no letter A to Z (either case). (The attendant's dial by name has
// keypad digits of its own, with other bytes as "1".)
str directory_keypad_digits(const str& text);

// One entry of the directory search.
struct directory_entry {
    str first_name, last_name, name, number, display;
};
// Results by last name, " ", first name, " ", number.
using directory_results = std::map<str, directory_entry>;

// Adds the address-book rows (ascending) whose first or last name starts
// with the typed digits and that have a number, at most limit of them.
void collect_address_book_matches(directory_results& results, const std::set<int>& rows, const str& digits, int limit);
// The domain's book (rows without user) and one user's own book.
void search_domain_address_book(directory_results& results, const str& domain, const str& digits, int limit);
void search_personal_address_book(directory_results& results, const str& user, const str& digits, int limit);
