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
str html_domain_list(const str& page, const str& goto_page, const str& edit_page);
str html_domain_totals(int domain_count, int account_count, int registration_count);

// Not built yet: each list below gives the empty text, so the pages show
// empty lists until the administration pages fill them in.
// The account list of the session's domain; link pages and labels by
// account type.
str html_account_list(const http_session& session, const str& page, const std::map<str, str>& link_pages,
                      const std::map<str, str>& labels, const str& view_type);
str accounts_xml(const http_session& session, const str& page, const str& view_type);
str html_user_index(const http_session& session, const str& page);
str html_accounts_nav(const http_session& session, const str& page, const str& type);

// The HTML rows of the account's call recordings from the record table.
// Not built yet: empty.
str html_recording_list(const str& table, int account);
// The HTML rows of the account's scheduled outbound calls. Not built yet:
// empty.
str html_outbound_list(const str& table, int account, int domain);
// The telephone-number aliases for the administrator's page. Not built
// yet: empty.
str html_did_list(const str& page);
// One row per recorded message of the account, in row order: the caller,
// the duration and a delete link to the page ("?pagedel=" and the row);
// a message without a duration has no row.
str html_recorded_hoots(int account, const str& page);
