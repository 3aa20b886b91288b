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

str format_date_time(const str& stamp, const str& zone, const str& language, bool with_year, bool with_seconds) {
    // local_time_text: "year month day hh:mm:ss weekday", all two-digit.
    str t = local_time_text(stamp.field(0, '.').to_int(), zone);
    str year = t.field(0, ' '), month = t.field(1, ' '), day = t.field(2, ' '), hms = t.field(3, ' ');
    str hh = hms.field(0, ':'), mm = hms.field(1, ':'), ss = hms.field(2, ':');
    str minutes = with_seconds ? mm + str(":") + ss : mm;
    if (get_parameter(zone, str("ampm"), str()) == "12") {
        int hour = hh.to_int();
        str clock;
        if (hour == 0)
            clock = str_format("12:%sA", &minutes);
        else if (hour < 12)
            clock = str_format("%2d:%sA", hour, &minutes);
        else if (hour == 12)
            clock = str_format("12:%sP", &minutes);
        else
            clock = str_format("%d:%sP", hour - 12, &minutes);
        return with_year ? str_format("%s/%s/%s %s", &year, &month, &day, &clock)
                         : str_format("%s/%s %s", &month, &day, &clock);
    }
    if (language == "de")
        return with_year ? str_format("%s.%s.%s %s:%s", &day, &month, &year, &hh, &minutes)
                         : str_format("%s.%s %s:%s", &day, &month, &hh, &minutes);
    return with_year ? str_format("%s/%s/%s %s:%s", &year, &month, &day, &hh, &minutes)
                     : str_format("%s/%s %s:%s", &month, &day, &hh, &minutes);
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
