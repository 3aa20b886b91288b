#include "db/party_display.h"

#include "core/str_format.h"
#include "db/account_lookup.h"
#include "db/number_forms.h"
#include "sip/name_addr.h"

str append_parenthesized(const str& text, const str& note) {
    if (note.empty()) return text;
    return str_format("%s (%s)", &text, &note);
}

str format_party_for_display(const str& party, int domain, const str& note) {
    name_addr parsed(party);
    const sip_uri& uri = parsed.get_uri();
    str host = uri.get_host().to_lower();
    int host_domain = find_domain(host);
    str number = number_to_display(domain, uri.get_user());
    str display = parsed.get_display_name();
    if (!display.empty()) {
        str ident = host_domain == domain && domain ? number : str_format("%s@%s", &number, &host);
        if (display == ident) return display;
        return str_format("%s (%s)", &display, &ident);
    }
    if (uri.get_param(str("user")).equals_nocase("phone") || host_domain == domain)
        return append_parenthesized(number, note);
    return str_format("%s@%s", &number, &host);
}
