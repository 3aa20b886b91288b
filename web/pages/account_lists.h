// The domain, account and address book lists of the administration and
// user pages, and the rows of an account's lists on its pages: its call
// recordings, its scheduled outbound calls, the recorded messages of a
// paging account and the telephone-number aliases of the system. Control
// side, under ctrl_run_mutex.
#pragma once

#include <map>

#include "core/str.h"

struct http_session;

// One highlighted row per domain name (`domain_alias`, in name order; only
// the primary names unless the setting hide_dom_alias is "false"): a
// check box, the escaped name, the domain's primary name linked to the
// goto page, its accounts and registrations and the edit link; then the
// two footer rows with the totals, each domain counted once.
str html_domain_list(const str& page, const str& goto_page, const str& edit_page, const str& language = str());
str html_domain_totals(int domain_count, int account_count, int registration_count, const str& language = str());

// The account list of the session's domain (variables domain, skip): one
// highlighted row per account name in byte order, at most 5000, from the
// position skip of the view (view_type: "" or "all", "a_extensions",
// "r_extensions", "u_extensions" or an account type). Link pages ("-" for
// none) and labels by account type; an account of a type without a link
// page is left out (logged). While it builds the rows, threads that wait
// for ctrl_run_mutex take it in turn: the session may end meanwhile.
str html_account_list(const http_session& session, const str& page, const std::map<str, str>& link_pages,
                      const std::map<str, str>& labels, const str& view_type);
// The same selection as one <Accounts> element, built the same way; empty
// without an account order for the domain.
str accounts_xml(const http_session& session, const str& page, const str& view_type);
// Links to the blocks of 5000 names ("first...last").
str html_user_index(const http_session& session, const str& page);
// The previous and next links, stepping by the domain's acct_list_size
// (25 when outside 25..5000); the last word is not used.
str html_accounts_nav(const http_session& session, const str& page, const str& type);

// The account's call recordings (`messages` of type "record"), newest
// first, with check boxes rec_<row> and play links captioned in the
// language; empty for a table name that is not one (logged).
str html_recording_list(const str& table, int account, const str& language);
// The account's scheduled outbound calls, oldest first, with check boxes
// ob_<row>; the time in the domain's zone and language.
str html_outbound_list(const str& table, int account, int domain, const str& language = str());
// The aliases of the system that are telephone numbers (at least seven
// characters, a signed integer), numbered, by domain and number.
str html_did_list(const str& page);
// One row per recorded message of the account, in row order: the caller,
// the duration and a delete link to the page ("?pagedel=" and the row);
// a message without a duration has no row.
str html_recorded_hoots(int account, const str& page, const str& language);
