// The directory an extension sees over LDAP: its personal address-book
// entries, the domain-wide ones and the domain's accounts, searched by
// number, by name prefix, browsed, or through an and/or/not filter, and
// sent as searchResultEntry messages with cn, telephoneNumber and
// mobileTelephoneNumber. Control side, under ctrl_run_mutex; reads only.
#pragma once

#include <cstdint>
#include <map>

#include "core/str.h"
#include "ldap/ldap_server.h"

// One entry found: kind 1 an address-book row, 0 an account (users row).
struct ldap_candidate {
    int kind = 0;
    int row = 0;
};
// Candidates by their sort key (lower case, trimmed); the first one in
// for a key stays.
using ldap_result_map = std::map<str, ldap_candidate>;

// What a search of one extension looks through.
struct ldap_scope {
    int domain = 0;      // D
    int user = 0;        // U
    str adrbook_pref;    // "personal", "domain", "both" or anything else
    bool include_local;  // the domain's accounts take part
    int limit = 0;       // most candidates kept
};

// The searchRequest of one message; answers into x.output: the entries and
// searchResultDone, or searchResultDone alone with the reason a search is
// not served (no bind as an extension, a filter that does not decode or
// is not supported).
void ldap_search(ldap_exchange& x, int64_t message_id, const str& request);

// The look-ups behind the filters.
void ldap_find_by_number(const ldap_scope& scope, const str& value, ldap_result_map& result);
void ldap_find_by_prefix(const ldap_scope& scope, const str& prefix, ldap_result_map& result);
void ldap_browse(const ldap_scope& scope, ldap_result_map& result);
// The entries of the directory, in the order of the sources, that the
// and/or/not filter holds true for, up to the limit.
struct ldap_filter;
void ldap_find_by_filter(const ldap_scope& scope, const ldap_filter& filter, ldap_result_map& result);

// The answer of one candidate (empty when its cn is empty).
str ldap_entry_message(int64_t message_id, const ldap_candidate& candidate);
