#include "apps/conference/conference_invitations.h"

#include <ctime>
#include <list>

#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_lookup.h"
#include "db/account_settings.h"
#include "db/caller_identity.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "email/email_template.h"
#include "email/mime_builder.h"
#include "net/text_list.h"
#include "security/hash.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "webfiles/web_file_store.h"

namespace {

constexpr int fold_octets = 75;
const char* const template_name = "email_conference.txt";

str column(int schedule, const char* name) { return schedules.get(schedule, str(name)); }

// The address of the first entry of the account's e-mail list; empty when
// it holds none.
str first_address(int account) {
    str list = get_extension_setting(account, "email_address");
    str display, address;
    if (!parse_mail_address(list.field(0, ';').trim(str::lws), display, address)) return str();
    return address;
}

// The organiser the REQUEST names: the moderator's address, else the
// sender of the domain's mails, else the system's.
str organizer_address(int moderator, int domain) {
    str address = first_address(moderator);
    if (!address.empty()) return address;
    str display;
    for (const str& sender : {domains.get(domain, "email_from"), ctrl_read_registry(setting::email_from)})
        if (parse_mail_address(sender.trim(str::lws), display, address)) return address;
    return str();
}

int room_row(int schedule) { return users.get_int(column(schedule, "id").to_int(), "id"); }

str dial_in_number(int room, bool invitation) {
    str number = invitation ? user_ani(room) : outbound_caller_id(room, 0, false);
    return number.empty() ? user_name(room) : number;
}

// The same for every sending of the schedule and its download: it names
// the event in the invitees' calendars.
str event_uid(int schedule, int domain) {
    str number = dial_in_number(column(schedule, "id").to_int(), true);
    str text = domain_name(domain) + str(":") + number + str(":") + column(schedule, "mpin");
    return md5_hex(text).to_upper();
}

str template_value(const str& expanded, const char* name) {
    return get_header_value(expanded, str(name), ':', str::lws);
}

str current_time_text() { return str(static_cast<unsigned>(std::time(nullptr)), 0); }

// The lines of the event both texts share, from DTSTART to the alarm's end.
str event_lines(int schedule, const str& expanded, const str& uid, int sequence) {
    str out = ical_line(str("DTSTART"), ical_utc_time(column(schedule, "start")));
    out += ical_line(str("DTEND"), ical_utc_time(column(schedule, "end")));
    out += ical_line(str("DTSTAMP"), ical_utc_time(current_time_text()));
    out += ical_line(str("SUMMARY"), ical_text(template_value(expanded, "SUMMARY")));
    out += ical_line(str("DESCRIPTION"), ical_text(template_value(expanded, "DESCRIPTION")));
    out += ical_line(str("LOCATION"), ical_text(template_value(expanded, "LOCATION")));
    out += ical_line(str("UID"), uid);
    out += str("STATUS:CONFIRMED\r\n");
    out += str_format("SEQUENCE:%d\r\n", sequence);
    out += str("TRANSP:OPAQUE\r\nCLASS:PUBLIC\r\nPRIORITY:5\r\n");
    out += str("BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n");
    out += str("END:VEVENT\r\nEND:VCALENDAR\r\n");
    return out;
}

str calendar_head(const char* method) {
    str head = str_format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:%S\r\n", method);
    head += ical_line(str("PRODID"), str_format("-//PBX/%S//EN", version_text));
    head += str("BEGIN:VEVENT\r\n");
    return head;
}

email_variables base_variables(int schedule) {
    email_variables v;
    v[str("name")] = column(schedule, "name");
    v[str("room")] = conferences.get(room_row(schedule), "name");
    v[str("pin")] = column(schedule, "upin");
    v[str("role")] = str("user");
    return v;
}

bool times_and_moderator(int schedule, int& moderator) {
    if (column(schedule, "start").empty() || column(schedule, "end").empty()) return false;
    moderator = column(schedule, "moderator").to_int();
    if (moderator > 0) return true;
    log_line(log_app, level_event, str("Cannot send conference invitation because there is no moderator"));
    return false;
}

}  // namespace

str ical_utc_time(const str& seconds) {
    time_t t = static_cast<time_t>(seconds.to_unsigned());
    std::tm utc{};
    gmtime_r(&t, &utc);
    return str_format("%04d%02d%02dT%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                      utc.tm_min, utc.tm_sec);
}

str ical_text(const str& value) {
    str out;
    for (int i = 0; i < value.length(); i++) {
        char c = static_cast<char>(value.at(i));
        if (c == '\\' || c == ';' || c == ',') {
            out.append_char('\\');
            out.append_char(c);
        } else if (c == '\r' || c == '\n') {
            // CR LF, a lone LF or a lone CR: one line break.
            if (c == '\r' && i + 1 < value.length() && value.at(i + 1) == '\n') i++;
            out += "\\n";
        } else {
            out.append_char(c);
        }
    }
    return out;
}

str ical_line(const str& name, const str& value) {
    str line = name + str(":") + value;
    str out;
    int start = 0, room = fold_octets;
    while (line.length() - start > room) {
        int cut = start + room;
        // Back off a UTF-8 continuation byte so a character stays whole.
        while (cut > start + 1 && (static_cast<unsigned char>(line.at(cut)) & 0xC0) == 0x80) cut--;
        out += line.substr(start, cut - start) + str("\r\n ");
        start = cut;
        room = fold_octets - 1;  // the leading space counts
    }
    out += line.substr(start) + str("\r\n");
    return out;
}

void send_conference_invitations(int schedule) {
    std::list<str> invitees = split_to_list(column(schedule, "emails"), ';');
    if (invitees.empty()) return;
    int moderator = 0;
    if (!times_and_moderator(schedule, moderator)) return;
    int domain = user_domain(moderator);
    str organizer = organizer_address(moderator, domain);
    if (organizer.empty()) {
        log_line(log_email, level_event, str("Conference invitation: no organizer address, not sending it"));
        return;
    }
    int room = column(schedule, "id").to_int();
    str number = dial_in_number(room, true);
    str language = conferences.get(room_row(schedule), "language");
    if (language.empty()) language = domain_web_language(domain);
    str uid = event_uid(schedule, domain);
    int sequence = column(schedule, "sequence").to_int() + 1;
    schedules.set(schedule, "sequence", str(sequence, 0), db_table::to_file, db_table::notify);

    // Each invitee as an address with its language; "" where none.
    struct invitee {
        str item, address, language;
    };
    std::list<invitee> resolved;
    str attendees;
    for (const str& entry : invitees) {
        invitee i{entry.trim(str::lws), str(), language};
        if (i.item.empty()) continue;
        int account = find_user(domain, i.item, false, false);
        if (account) {
            i.language = user_web_language(account);
            i.address = first_address(account);
            if (i.address.empty())
                log_line(log_email, level_event,
                         "%s does not have a valid email address. Not sending the conf invitation", &i.item);
        } else if (contains_at_sign(i.item)) {
            str display;
            if (!parse_mail_address(i.item, display, i.address)) i.address = str();
        } else {
            log_line(log_email, level_event,
                     "%s is neither a user nor a valid email address. Not sending the conf invitation", &i.item);
        }
        // Invitees who are reached by telephone only are no calendar
        // attendees: a number is no address.
        if (!i.address.empty()) {
            bool chair = i.address.equals_nocase(organizer);
            attendees += ical_line(str_format("ATTENDEE;ROLE=%S;RSVP=FALSE", chair ? "CHAIR" : "REQ-PARTICIPANT"),
                                   str("MAILTO:") + i.address);
        }
        resolved.push_back(i);
    }
    str last_modified;
    str text = get_web_file(str(template_name), last_modified, domain, moderator);
    // One line: the spool keeps a header's first line only.
    str content_type("text/calendar; method=REQUEST; charset=\"utf-8\"");
    for (invitee& i : resolved) {
        if (i.address.empty()) continue;
        bool chair = i.address.equals_nocase(organizer);
        email_variables v = base_variables(schedule);
        v[str("number")] = number;
        v[str("lang")] = i.language;
        if (chair) {
            v[str("pin")] = column(schedule, "mpin");
            v[str("role")] = str("moderator");
        }
        str expanded = expand_email_template(text, v, str(template_name));
        str subject = template_value(expanded, "SUBJECT");
        str body = calendar_head("REQUEST") + ical_line(str("ORGANIZER"), str("MAILTO:") + organizer) + attendees +
                   event_lines(schedule, expanded, uid, sequence);
        send_email_to_address(domain, i.address, subject, content_type, str("8bit"), body);
    }
}

str conference_calendar_text(int schedule) {
    int moderator = 0;
    if (!times_and_moderator(schedule, moderator)) return str();
    int domain = user_domain(moderator);
    str last_modified;
    str text = get_web_file(str(template_name), last_modified, domain, moderator);
    email_variables v = base_variables(schedule);
    v[str("number")] = dial_in_number(column(schedule, "id").to_int(), false);
    str expanded = expand_email_template(text, v, str(template_name));
    int sequence = column(schedule, "sequence").to_int();
    return calendar_head("PUBLISH") +
           event_lines(schedule, expanded, event_uid(schedule, domain), sequence > 0 ? sequence : 1);
}
