// Party texts of the pages. Control side, under ctrl_run_mutex.
#include "web/pages/party_text.h"

#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/number_forms.h"
#include "sip/name_addr.h"

str uri_to_dial_string(const str& party, int domain) {
    name_addr parsed(party);
    const sip_uri& uri = parsed.get_uri();
    str user = uri.get_user();
    bool local = uri.get_param(str("user")).equals_nocase("phone") || find_domain(uri.get_host().to_lower()) == domain;
    if (local) return number_to_local(domain, user);
    str name = domain_name(domain);
    return str_format("%s@%s", &user, &name);
}
