// The domain status report: counts of the users table and of the current
// registrations, as a text part of a plain mail to each recipient.
#include "email/report_emails.h"

#include "core/clock.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "email/email_client.h"
#include "email/mime_builder.h"
#include "net/text_list.h"

namespace {

// The domain as the report names it: "display (name)", or the name alone.
str shown_domain_name(int domain) {
    str name = domain_name(domain);
    str display = domains.get(domain, str("display"));
    return display.empty() ? name : str_format("%s (%s)", &display, &name);
}

// The local date, in the domain's zone, of the day the report covers: the
// one of twelve hours ago, so that a report sent at midnight names the day
// that has just ended.
str report_date(int domain) {
    int64_t t = static_cast<int64_t>(ms_timestamp().seconds()) - 43200;
    str text = local_time_text(t, domain_timezone(domain));
    str year = text.field(0, ' '), month = text.field(1, ' '), day = text.field(2, ' ');
    return str_format("%s/%s/%s", &year, &month, &day);
}

}  // namespace

str domain_status_text(int domain, const str& date) {
    str id(domain, 0);
    auto count_type = [&id](const char* type) { return users.count(str("domain"), id, str("type"), str(type)); };
    str name = shown_domain_name(domain);
    str subject = str_format("Status of %s", &name);
    str text = str_format("%s on %s\n\n", &subject, &date);
    text += str_format("Domain Name: %s\r\n\r\n", &name);
    text += str_format("Total: %d\r\n\r\n", users.count(str("domain"), id));
    const struct {
        const char* label;
        const char* type;
    } lines[] = {{"Extensions", "extensions"},     {"Attendants", "attendants"}, {"Conferences", "conferences"},
                 {"Park Orbits", "orbits"},        {"HuntGroups", "hunts"},      {"ACDs", "acds"},
                 {"CallingCards", "callingcards"}, {"Paging", "hoots"},          {"ServiceFlags", "srvflags"},
                 {"IVRnodes", "ivrnodes"}};
    for (const auto& line : lines) text += str_format("%S: %d\r\n", line.label, count_type(line.type));
    text += str_format("COlines: %d\r\n\r\n", count_type("colines"));
    text += str_format("Registrations: %d\r\n", count_domain_registrations(domain));
    return text;
}

void send_domain_status_email(int domain, const str& recipients) {
    str date = report_date(domain);
    str name = shown_domain_name(domain);
    str subject = str_format("Status of %s", &name);
    str body = str_format("Please find the attached text file for the accounts & registration status on %s", &date);
    str status = domain_status_text(domain, date);
    for (const str& item : split_to_list(recipients, ';')) {
        str display_name, address;
        if (!parse_mail_address(item, display_name, address)) continue;
        str recipient = format_mail_address(display_name, address);
        log_line(log_email, level_detail, "Sending CDR email to %s", &recipient);
        send_text_email(recipient, subject, body, status);
    }
}
