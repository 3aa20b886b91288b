// The directory an extension sees over LDAP: its personal address-book
// entries, the domain-wide ones and the domain's accounts, searched by
// number, by name prefix, browsed, or through an and/or/not filter, and
// sent as searchResultEntry messages with cn, telephoneNumber and
// mobileTelephoneNumber. Control side: called under ctrl_run_mutex, it
// copies what the answer needs from the tables and releases the lock while
// it goes through the address book's copy and builds the answer. Reads only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/str.h"
#include "ldap/ldap_filter.h"
#include "ldap/ldap_server.h"

// One entry found: kind 1 an address-book row, 0 an account (users row).
struct ldap_candidate {
    int kind = 0;
    int row = 0;
};
// The entries found by their sort key (lower case, trimmed), each with the
// content of its searchResultEntry: empty when its cn is, which still
// counts toward the limit but is not sent. The first one in for a key stays.
using ldap_result_map = std::map<str, str>;

// What a search of one extension looks through.
struct ldap_scope {
    int domain = 0;      // D
    int user = 0;        // U
    str adrbook_pref;    // "personal", "domain", "both" or anything else
    bool include_local;  // the domain's accounts take part
    int limit = 0;       // most candidates kept
};

// The address book's copy the searches read without the lock (defined in
// ldap_search.cpp).
struct ldap_book;

// The sources of a name-prefix, browse or filter search, in their order,
// as far as the tables were read under the lock: lists of the address
// book's copy, gone through later without the lock, then the accounts
// already found.
struct ldap_sources {
    std::shared_ptr<const ldap_book> book;
    std::vector<const std::vector<int>*> lists;  // the copy's entries, list by list
    bool by_prefix = false;                      // only entries whose first or last name
    str prefix;                                  // begins with the prefix
    // Only entries the filter holds true for, its numbers already in the
    // global form the entries are compared in; the lists are then gone
    // through together, in row order.
    bool by_filter = false;
    ldap_filter filter;
    std::vector<std::pair<str, str>> accounts;  // sort key and entry content, in order
};

// The searchRequest of one message; answers into x.output: the entries and
// searchResultDone, or searchResultDone alone with the reason a search is
// not served (no bind as an extension, a filter that does not decode or
// is not supported). Called holding ctrl_run_mutex once; releases it while
// it builds the answer and holds it again when it returns.
void ldap_search(ldap_exchange& x, int64_t message_id, const str& request);

// The look-ups behind the filters, under ctrl_run_mutex.
void ldap_find_by_number(const ldap_scope& scope, const str& value, ldap_result_map& result);
void ldap_find_by_prefix(const ldap_scope& scope, const str& prefix, ldap_sources& sources);
void ldap_browse(const ldap_scope& scope, ldap_sources& sources);
// The entries of the directory, in the order of the sources, that the
// and/or/not filter holds true for, up to the limit.
void ldap_find_by_filter(const ldap_scope& scope, const ldap_filter& filter, ldap_sources& sources);
// Adds the entries of the sources to the result, in their order, until it
// holds the limit. Needs no lock: it reads only what the sources hold.
void ldap_collect(const ldap_sources& sources, int limit, ldap_result_map& result);

// The content of one candidate's searchResultEntry (empty when its cn is
// empty), under ctrl_run_mutex.
str ldap_entry_content(const ldap_candidate& candidate);
