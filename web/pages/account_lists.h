// The domain, account and address book lists of the administration and
// user pages. Not built yet: each list gives the empty text and the
// address book loader changes nothing, so the pages show empty lists until
// the administration pages fill them in. Control side, under
// ctrl_run_mutex.
#pragma once

#include <map>

#include "core/str.h"

struct http_session;

str html_domain_list(const str& page, const str& link_page, const str& edit_page);
// With domain_book the domain's shared entries, else the account's own;
// entries_per_page below 1 means 10.
str html_address_book(int domain, int account, const str& search, int entries_per_page, bool domain_book,
                      const str& page, const str& link_page);
str html_pac_address_book(int domain, int account, const str& search, int entries_per_page, const str& page,
                          const str& link_page);
str html_pac_address_book_mobile(int domain, int account, const str& search, int entries_per_page, const str& page,
                                 const str& link_page);
void load_address_entry_into_session(http_session& session, const str& entry_id);
// The account list of the session's domain; link pages and labels by
// account type.
str html_account_list(const http_session& session, const str& page, const std::map<str, str>& link_pages,
                      const std::map<str, str>& labels, const str& view_type);
str accounts_xml(const http_session& session, const str& page, const str& view_type);
str html_user_index(const http_session& session, const str& page);
str html_accounts_nav(const http_session& session, const str& page, const str& type);
