// The caller naming of incoming calls. Called by call control and the auto
// attendant under ctrl_run_mutex; a library of its own because it parses
// From values with the SIP stack, which itself depends on the database.
#include "db/caller_names.h"

#include "core/log.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_types.h"
#include "db/caller_identity.h"
#include "db/cell_phones.h"
#include "db/number_forms.h"
#include "db/tables.h"
#include "sip/name_addr.h"

namespace {

void application_log(const str& message) {
    if (log_enabled(log_app, level_trace)) log_add_message(log_app, level_trace, message, str::null);
}

}  // namespace

str caller_name_from_adrbook(const str& from, int call_domain, int account, str& cmc) {
    name_addr value(from);
    value.set_tag(str());
    sip_uri uri = value.get_uri();
    int domain =
        uri.get_param(str("user")).equals_nocase("phone") ? call_domain : find_domain(uri.get_host().to_lower());
    if (domain != 0) {
        uri.set_host(domain_name(domain));
        value.set_uri(uri);
        if (domains.get(domain, "canon").equals("false")) return value.text();
    }
    str number = to_global_number(domain, uri.get_user());
    if (number.empty()) return value.text();
    uri.set_user(number);
    value.set_uri(uri);
    str id(account, 0);
    int entry = adrbook.find("number", number, "user", id);
    str scope;
    if (entry) {
        str address = user_address(account);
        scope = str_format("Found %s in address book of user %s", &number, &address);
    } else {
        entry = adrbook.find("number", number, "domain", str(domain, 0), "user", str());
        if (entry) {
            str name = domain_name(domain);
            scope = str_format("Found %s in address book of domain %s", &number, &name);
        }
    }
    if (entry) {
        str name = adrbook_entry_name(entry);
        if (!name.empty()) {
            value.set_display_name(name);
            application_log(scope);
        }
        cmc = adrbook.get(entry, "cmc");
        return value.text();
    }
    int owner = find_user_by_cell_number(domain, number);
    if (owner != 0 && is_extension(owner)) {
        str name = display_name(owner);
        str address = user_address(owner);
        application_log(str_format("From number %s is configured as cell phone for extension %s, display name %s",
                                   &number, &address, &name));
        if (!name.empty()) value.set_display_name(name);
    }
    return value.text();
}
