// The extended message summary and the CSTA feature events.
#include "apps/voicemail/extension_information.h"

#include <climits>
#include <vector>

#include "apps/voicemail/mwi_notifications.h"
#include "apps/voicemail/voicemail_hooks.h"
#include "core/clock.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/account_types.h"
#include "db/party_display.h"
#include "db/registrations.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "email/mime_builder.h"
#include "email/report_emails.h"
#include "registrar/subscription_rights.h"
#include "routing/call_records.h"
#include "routing/cdr_mail.h"
#include "settings/settings_registry.h"

namespace {

const char* const extended_event = "extended-message-summary";
const char* const extended_type = "application/extended-message-summary";
const char* const feature_event = "as-feature-event";
const char* const feature_type = "application/x-as-feature-event+xml";
const char* const csta_namespace = "http://www.ecma-international.org/standards/ecma-323/csta/ed3";

str x(const str& value) { return xml_escape(value); }

// A time as the tables keep it (seconds, perhaps with a point and the
// milliseconds) as an RFC 1123 date.
str seconds_date(const str& seconds) { return rfc1123_date(static_cast<int64_t>(ms_timestamp(seconds).seconds())); }

// Seconds as "m:ss" or, from an hour on, "h:mm:ss"; a text that is no
// number stays as it is.
str duration_text(const str& seconds) {
    if (!seconds.is_integer()) return seconds;
    return format_seconds_hms(seconds.to_int());
}

str party_for_display(const str& party, int domain) { return format_party_for_display(party, domain, str()); }

void add_messages(str& out, int account) {
    int domain = user_domain(account);
    str to = x(user_name_addr(account, str()));
    str code = domains.get(domain, "code_readvm");
    out += " <messages>\r\n";
    for (int row : messages.search("user", str(account, 0), "type", str("vmail"), INT_MAX, 0, false)) {
        str timestamp = x(seconds_date(messages.get(row, "start")));
        str from = x(party_for_display(messages.get(row, "from"), domain));
        str duration = x(duration_text(messages.get(row, "duration")));
        str fresh = x(messages.get(row, "new"));
        str attribute = x(messages.get(row, "urgent"));
        str retrieve = code.empty() ? str() : x(code + str(row, 0));
        out += str_format(
            "  <message>\r\n   <timestamp>%s</timestamp>\r\n   <from>%s</from>\r\n   <to>%s</to>\r\n"
            "   <duration>%s</duration>\r\n   <new>%s</new>\r\n   <attribute>%s</attribute>\r\n"
            "   <retrieve>%s</retrieve>\r\n  </message>\r\n",
            &timestamp, &from, &to, &duration, &fresh, &attribute, &retrieve);
    }
    out += " </messages>\r\n";
}

// The newest records the call lists show, oldest of them first: a phone's
// list need not be longer than the web page's, and an account with years of
// records must not make one NOTIFY of them all.
void add_calls(str& out, int account) {
    str size = ctrl_read_registry(setting::cdr_list_size);
    int limit = size.is_integer() ? size.to_int() : 30;
    if (limit < 0) limit = 0;
    out += " <calls>\r\n";
    std::set<int> rows;
    if (limit > 0) rows = cdre.search("u", str(account, 0), limit, 0, true);
    for (int row : rows) {
        str timestamp = x(seconds_date(cdre.get(row, "s")));
        str from = x(cdre.get(row, "f"));
        str to = x(cdre.get(row, "t"));
        str direction = x(cdre.get(row, "o"));
        str connect = cdre.get(row, "c");
        str duration;
        if (!connect.empty()) {
            // Unsigned, as the call records keep their times.
            unsigned seconds = static_cast<unsigned>(cdre.get_int(row, "e")) - static_cast<unsigned>(connect.to_int());
            duration = str_format("%u", seconds);
        }
        out += str_format(
            "  <call>\r\n   <timestamp>%s</timestamp>\r\n   <from>%s</from>\r\n   <to>%s</to>\r\n"
            "   <direction>%s</direction>\r\n   <duration>%s</duration>\r\n  </call>\r\n",
            &timestamp, &from, &to, &direction, &duration);
    }
    out += " </calls>\r\n";
}

// The accounts of the domain whose calls this one may watch.
void add_accounts(str& out, int account) {
    int domain = user_domain(account);
    out += " <accounts>\r\n";
    for (int row = users.first_row(); row; row = users.next_row(row)) {
        if (user_domain(row) != domain || !dialog_subscribe_allowed(row, account)) continue;
        str name = x(user_name(row));
        str type = users.get(row, "type");
        str shown = x(display_name(row));
        str type_text = x(type);
        out += str_format("<account-state name=\"%s\">\r\n<type>%s</type>\r\n<name>%s</name>\r\n", &name, &type_text,
                          &shown);
        if (type == "extensions") {
            str tag = x(get_extension_setting(row, "tagline"));
            out += str_format("<tag>%s</tag>\r\n", &tag);
        }
        if (voicemail_hooks.account_state_xml) out += voicemail_hooks.account_state_xml(row);
        out += "</account-state>\r\n";
    }
    out += " </accounts>\r\n";
}

str csta_start(const char* element) {
    return str_format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<%S xmlns=\"%S\">\r\n", element, csta_namespace);
}

int cfn_seconds(int account) { return voicemail_hooks.cfn_timeout ? voicemail_hooks.cfn_timeout(account) : 20; }

}  // namespace

str extension_information_xml(int account, bool with_messages, bool with_calls, bool with_accounts) {
    str out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    out += "<extension-information xmlns=\"http://xml.tarvelo.org/xml/extension-information\">\r\n";
    if (with_messages) add_messages(out, account);
    if (with_calls) add_calls(out, account);
    if (with_accounts) add_accounts(out, account);
    out += "</extension-information>\r\n";
    return out;
}

void send_extended_mwi(int account, int subscription) {
    bool one = subscription != 0;
    send_event_to_subscribers(account, subscription, str(extended_event), str(extended_type),
                              extension_information_xml(account, true, one, one));
}

void send_call_list_event(int account) {
    // Built only for phones that asked for it: most accounts have none, and
    // the list walks every call of the account.
    if (registrations_of_user(account, str(extended_event)).empty()) return;
    send_event_to_subscribers(account, 0, str(extended_event), str(extended_type),
                              extension_information_xml(account, false, true, false));
}

str dnd_feature_body(int account) {
    str device = x(user_address(account));
    // With no calling user to let through, do-not-disturb is the setting.
    const char* on = get_extension_setting(account, "dnd") == "true" ? "true" : "false";
    return csta_start("DoNotDisturbEvent") + str_format(
                                                 "<device>%s</device>\r\n<doNotDisturbOn>%S</doNotDisturbOn>\r\n"
                                                 "</DoNotDisturbEvent>\r\n",
                                                 &device, on);
}

str forwarding_feature_body(int account, const char* kind) {
    str column(kind);
    str type(column == "cfa" ? "forwardImmediate" : column == "cfb" ? "forwardBusy" : "forwardNoAns");
    str target = get_extension_setting(account, column);
    str device = x(user_address(account));
    str to = x(target);
    str body = csta_start("ForwardingEvent") + str_format(
                                                   "<device>%s</device>\r\n<forwardingType>%s</forwardingType>\r\n"
                                                   "<forwardStatus>%S</forwardStatus>\r\n<forwardTo>%s</forwardTo>\r\n",
                                                   &device, &type, target.empty() ? "false" : "true", &to);
    if (type == "forwardNoAns") body += str_format("<ringCount>%d</ringCount>\r\n", (cfn_seconds(account) + 2) / 5);
    return body + str("</ForwardingEvent>\r\n");
}

void send_feature_events(int account, bool dnd, bool cfa, bool cfb, bool cfn, int subscription) {
    if (!is_extension(account)) return;
    std::vector<str> bodies;
    if (dnd) bodies.push_back(dnd_feature_body(account));
    if (cfa) bodies.push_back(forwarding_feature_body(account, "cfa"));
    if (cfb) bodies.push_back(forwarding_feature_body(account, "cfb"));
    if (cfn) bodies.push_back(forwarding_feature_body(account, "cfn"));
    if (bodies.empty()) return;
    if (bodies.size() == 1)
        return send_event_to_subscribers(account, subscription, str(feature_event), str(feature_type), bodies[0]);
    str boundary = mime_make_boundary();
    str body("This is a multi-part message in MIME format.\r\n\r\n");
    for (const str& part : bodies) {
        mime_add_boundary(body, boundary);
        mime_add_part_body(body, str(feature_type), part, true);
    }
    mime_add_final_boundary(body, boundary);
    send_event_to_subscribers(account, subscription, str(feature_event),
                              str_format("multipart/mixed;boundary=\"%s\"", &boundary), body);
}

int last_call_record(int account) {
    std::set<int> rows = cdre.search("u", str(account, 0), 1, 0, true);
    return rows.empty() ? 0 : *rows.begin();
}

bool mail_last_call_record(int account) {
    int row = last_call_record(account);
    if (!row) return false;
    mail_extension_cdr(row);
    return true;
}
