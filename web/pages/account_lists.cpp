// The domain, account and address book lists, not built yet. Control
// side, under ctrl_run_mutex.
#include "web/pages/account_lists.h"

str html_domain_list(const str&, const str&, const str&) { return str(); }

str html_address_book(int, int, const str&, int, bool, const str&, const str&) { return str(); }

str html_pac_address_book(int, int, const str&, int, const str&, const str&) { return str(); }

str html_pac_address_book_mobile(int, int, const str&, int, const str&, const str&) { return str(); }

void load_address_entry_into_session(http_session&, const str&) {}

str html_account_list(const http_session&, const str&, const std::map<str, str>&, const std::map<str, str>&,
                      const str&) {
    return str();
}

str accounts_xml(const http_session&, const str&, const str&) { return str(); }

str html_user_index(const http_session&, const str&) { return str(); }

str html_accounts_nav(const http_session&, const str&, const str&) { return str(); }
