// The lists of the status and diagnostics pages: the registrations of the
// system, the MAC addresses of a domain, the customised web files, the
// scheduled conferences of a room and one column of any table. Control
// side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// One highlighted row per `registrations` row (domain, account, address or
// contact, user agent, Call-ID, all escaped), ordered by domain name, then
// account name, then table order.
str html_registration_list();
// "<tr><td>name</td><td>mac</td></tr>" for each extension of the domain
// that has a MAC address, in row order.
str html_mac_list(int domain);
// The customised web files (`webpages`) of the system (neither flag), of
// the domain (domain_given: its rows without a user) or of the account
// (user_given): name, time stamp and the edit and revert images, in name
// order; one row with the text "no_change" when there is none.
str html_custom_templates_list(bool domain_given, bool user_given, int domain, int account, const str& language);
// The scheduled conferences of the conference room: name, moderator (or
// "Unknown" in the language), start and end in the domain's time zone,
// status and record, ordered by start.
str html_conference_status(int domain, int account, const str& language);
// Exactly count rows "<tr><td></td><td class=\"cText\">value</td></tr>" with
// the escaped column of the rows at positions first to first + count - 1 in
// row order, positions past the last row empty. An unknown table or
// column, or fewer rows than first, is logged and gives nothing.
str html_table_column(const str& table, const str& column, int first, int count);
