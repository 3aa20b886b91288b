// The import of a domain archive ("domain.xml" and its numbered files) into
// one existing domain: new accounts, trunks, dial plans, button lists and
// address-book entries, with their references turned back into row numbers.
// Called by the domain form action under ctrl_run_mutex. It never changes
// or moves a row that existed before, and never writes a file it did not carry.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

struct http_session;

// Imports the archive into the domain (row number of `domains`). The
// session's "id" and "domain" are set aside while the accounts are made.
void import_domain(int domain, const str& archive, http_session& session);
// One `users` element, by its body (what lies between its tags).
// new_colines receives the CO-line rows made, new_accounts the account made
// (when one is).
void import_account(int domain, const str& element_body, const std::map<str, str>& files, std::vector<int>& new_colines,
                    std::vector<int>& new_accounts, http_session& session);

// The children of the element text, by tag, unescaped (a later child of a
// tag replaces an earlier one).
void xml_to_row(const str& text, std::map<str, str>& row);
// The same; children with the list tag go to the list as raw bodies.
void xml_to_row_with_list(const str& text, std::map<str, str>& row, const str& tag, std::vector<str>& list);
void xml_to_row_with_lists(const str& text, std::map<str, str>& row, const str& first_tag, std::vector<str>& first,
                           const str& second_tag, std::vector<str>& second);

// When the column names a carried file with content, writes it to path
// (below the root) and sets the column to path; otherwise clears the
// column, so that a number or foreign path never stands for a file.
bool restore_carried_file(const str& column, std::map<str, str>& row, const std::map<str, str>& files, const str& path);
