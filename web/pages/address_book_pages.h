// The address book's web views: the domain's shared book (entries with an
// empty `user`) and each user's own book, as rows of the administration
// and user pages, the console's rows and small-screen blocks, and the
// loading of one entry into its edit form. Control side, under
// ctrl_run_mutex.
//
// The lists show the entries that match the search text (case-insensitive,
// anywhere in the number, the names and, on the web pages, the cmc and the
// speed dial), at most entries_per_page of them (10 when below 1): the
// smallest shown numbers (the console's small screens: the last names), in
// byte order; entries under an equal key show the later one.
#pragma once

#include "core/str.h"

struct http_session;

// With domain_book the domain's shared entries, else the account's own.
// A shared book listed for a user (account not 0) has no check boxes; a
// list for a user has a click-to-dial cell. With a link page the numbers
// link to it with "?adrbook=" and the entry.
str html_address_book(int domain, int account, const str& search, int entries_per_page, bool domain_book,
                      const str& page, const str& link_page);
// The console's rows of the account's own book; with a link page and a
// page also the edit and delete cells, captioned in the language.
str html_pac_address_book(int domain, int account, const str& search, int entries_per_page, const str& page,
                          const str& link_page, const str& language);
// The console's small-screen blocks, grouped under each last name's
// initial ("Unknown", in the language, for an entry without one).
str html_pac_address_book_mobile(int domain, int account, const str& search, int entries_per_page, const str& page,
                                 const str& link_page, const str& language = str());
// Copies the entry into the form's session variables (adrbook, first,
// last, number, speed, type, cmc, comment) when it is of the session's
// domain and shared or the session account's own; else changes nothing.
void load_address_entry_into_session(http_session& session, const str& entry_id);
// Whether the filter (in lower case) is empty or occurs in the field
// taken in lower case.
bool address_entry_matches(const str& filter, const str& field);
