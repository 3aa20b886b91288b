// Party texts of the pages. Control side, under ctrl_run_mutex.
#include "web/pages/party_text.h"

#include "core/html_text.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/number_forms.h"
#include "db/time_zones.h"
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

str format_duration(const str& seconds) {
    if (seconds.empty()) return str();
    // Negative counts do not occur in stored records; they keep their sign.
    long long n = seconds.to_int();
    str sign = n < 0 ? str("-") : str();
    if (n < 0) n = -n;
    int h = static_cast<int>(n / 3600), m = static_cast<int>(n % 3600 / 60), s = static_cast<int>(n % 60);
    return h > 0 ? sign + str_format("%d:%02d:%02d", h, m, s) : sign + str_format("%02d:%02d", m, s);
}

str picture_url(const str& host, int account) {
    str value = get_extension_setting(account, "picture");
    static const str placeholder("{x-pre-http}");
    int at = value.find(placeholder);
    if (at < 0) return value;
    return value.left(at) + host + value.substr(at + placeholder.length());
}

str picture_img_tag(const str& host, int account) {
    str url = picture_url(host, account);
    if (url.empty()) return str();
    str shown = html_escape_numeric(url);
    return str_format(
        "<img src=\"%s\" class=\"tiny\" onMouseOver=\"this.className='thumbnail'\" "
        "onMouseOut=\"this.className='tiny'\">",
        &shown);
}
