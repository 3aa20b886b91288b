// Domain and account look-ups by name: a domain by any of its names (with
// "localhost" as the fallback), an account by its alias in a domain or in
// any domain, and the name rules of new domains and aliases. Control side,
// under ctrl_run_mutex; they never write and return 0 for nothing found.
#pragma once

#include "core/str.h"

// a-z and 0-9 anywhere; a "." not after a "."; a "-" neither last nor next
// to a "."; nothing else, and neither "." nor "-" first.
bool valid_domain_name(const str& name);
// "tel:" and digits, or only a-z, 0-9, "_", "+", "-" and ".".
bool valid_account_name(const str& name);

// The domain of a name (compared in lower case), else the domain of the
// alias "localhost"; 0 for an empty name or when neither exists.
int find_domain(const str& name);
// The same without the fallback.
int find_domain_exact(const str& name);

// The account of the first alias of that name in any domain; 0 when none,
// and 0 for a disabled account unless include_disabled.
int find_alias_any_domain(const str& name, bool include_disabled);
// find_alias_any_domain without disabled accounts.
int find_user_by_alias(const str& name);
// The account of the alias in the domain (0 for a disabled one unless
// include_disabled). With no such alias and search_elsewhere: a "tel:" name
// of a domain with a country code in any domain (include_disabled as
// given), every other name in any domain without disabled accounts.
int find_user(int domain, const str& name, bool search_elsewhere, bool include_disabled);
// find_user with disabled accounts always hidden.
int find_user_in_domain(int domain, const str& name, bool search_elsewhere);
// The account of "user@domain" (the domain through find_domain); without
// such an alias and with fallback, the user part in any domain.
int find_user_by_address(const str& address, bool fallback);
// The account of a SIP URI or of a text holding a name-addr: the domain of
// its host, then its user part in the domain's global number form. Both
// outputs are always written; true when an account was found.
bool find_user_by_uri(const str& uri, int& account, int& domain);
// Whether the two texts name the same user part and host (the host in any
// letter case), so that find_user_by_uri gives both the same answer: a
// device that registers itself names its account in From and To.
bool same_user_and_host(const str& first, const str& second);

// Whether any alias in any domain bears the name.
bool alias_exists(const str& name);
bool is_user_disabled(int account);
// The part after "@"; without one, the name every domain alias bears when
// all bear the same, else empty.
str address_domain(const str& address);
// "<sip:user@domain>" with the domain's primary name.
str sip_address_of(const str& user, int domain);

// The names the account operations use for two of them.
inline int find_alias_owner(const str& name, bool include_disabled) {
    return find_alias_any_domain(name, include_disabled);
}
inline bool alias_name_exists(const str& name) { return alias_exists(name); }
