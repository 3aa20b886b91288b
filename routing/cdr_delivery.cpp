// The record's delivery addresses and its SOAP and mail forms.
#include "routing/cdr_delivery.h"

#include "bus/bus.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/account_identity.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "email/mime_builder.h"
#include "net/bytes.h"
#include "provisioning/web_client.h"
#include "routing/cdr_files.h"
#include "routing/cdr_line.h"
#include "settings/settings_registry.h"

namespace {

// The receivers' answers are not used.
void ignore_answer(const str&, const str&, const str&, int, const str&, const str&, bool) {}

void add_element(str& body, const char* name, const str& value) {
    body += str_format("<%S>%s</%S>", name, &value, name);
}

void send_soap_record(const cdr_values& v, const str& address) {
    str envelope = wrap_soap_envelope(cdr_soap_body(v));
    str scheme, host, path;
    split_url(address, scheme, host, path);
    if (log_enabled(log_soap, level_packet))
        log_add_message(log_soap, level_packet, str_format("SOAP: Store CDR in %s", &address), envelope);
    http_client_request(str(v.call_object, 0), scheme, host, path, str("POST"), envelope,
                        str("SOAPAction: Trunk-CDR\r\nContent-Type: text/xml\r\n"), ignore_answer);
}

void mail_record(const cdr_values& v, const str& to) {
    str boundary = mime_make_boundary();
    send_plain_email(to, cdr_mail_subject(v), cdr_mail_message(v, boundary), multipart_content_type(boundary), str());
}

}  // namespace

str cdr_hms(int seconds) {
    if (seconds < 0) seconds = 0;
    return str_format("%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

str rounded_seconds(const str& ms) {
    if (ms.empty()) return str();
    return str((ms.to_int() + 500) / 1000, 0);
}

str cdr_soap_body(const cdr_values& v) {
    bool answered = !v.connect.empty();
    str body("<sns:CDR>");
    auto element = [&body](const char* name, const str& value) { add_element(body, name, xml_escape(value)); };
    auto optional = [&element](const char* name, const str& value) {
        if (!value.empty()) element(name, value);
    };
    element("PrimaryCallID", v.primary_id);
    element("CallID", v.call_id);
    element("From", v.from);
    element("To", v.to);
    element("Direction", v.direction);
    element("Type", v.type);
    if (!v.iu.empty()) element("AccountNumber", user_address(v.iu.to_int()));
    element("RemoteParty", v.remote);
    element("LocalParty", v.local);
    element("TrunkName", v.trunk_name);
    element("TrunkID", v.trunk);
    optional("Cost", v.cost);
    optional("CMC", v.cmc);
    element("Domain", v.domain_name);
    int64_t start = static_cast<int64_t>(ms_timestamp(v.start).seconds());
    element("LocalTime", cdr_time_text(start, v.domain_zone));
    element("TimeStart", cdr_time_text(start, str()));
    optional("RingDuration", rounded_seconds(v.rang));
    optional("HoldDuration", rounded_seconds(v.held));
    if (v.extension) element("Extension", user_address(v.extension));
    if (answered) {
        element("TimeConnected", cdr_time_text(static_cast<int64_t>(ms_timestamp(v.connect).seconds()), str()));
        element("DurationHHMMSS", cdr_hms(v.talk_seconds));
        element("Duration", str(v.talk_seconds, 0));
    }
    element("TimeEnd", cdr_time_text(static_cast<int64_t>(v.end_ms / 1000), str()));
    optional("IPAdr", v.source);
    optional("RecordLocation", v.recording);
    optional("Quality", v.report);
    body += "</sns:CDR>";
    return body;
}

str cdr_mail_subject(const cdr_values& v) { return str_format("Trunk CDR for call with %s", &v.remote); }

str cdr_mail_text(const cdr_values& v) {
    str text;
    int threshold = ctrl_read_registry(setting::mos_threshold).to_int();
    if (v.mos != 127 && v.mos < threshold) text += "Alert: true\r\n";
    int64_t start = static_cast<int64_t>(ms_timestamp(v.start).seconds());
    str local_time = cdr_time_text(start, v.domain_zone), start_time = cdr_time_text(start, str());
    text += str_format(
        "From: %s\r\nTo: %s\r\nPrimary-CID: %s\r\nCall-ID: %s\r\nDirection: %s\r\nType: %s\r\nRemote: %s\r\n"
        "Local: %s\r\nTrunkName: %s\r\nTrunkID: %s\r\nDomain: %s\r\nLocalTime: %s\r\nStart: %s\r\n",
        &v.from, &v.to, &v.primary_id, &v.call_id, &v.direction, &v.type, &v.remote, &v.local, &v.trunk_name, &v.trunk,
        &v.domain_name, &local_time, &start_time);
    if (!v.connect.empty()) {
        str connect = cdr_time_text(static_cast<int64_t>(ms_timestamp(v.connect).seconds()), str());
        str hms = cdr_hms(v.talk_seconds);
        text += str_format("Connect: %s\r\nDurationHHMMSS: %s\r\nDurationSec: %d\r\n", &connect, &hms, v.talk_seconds);
    }
    str end = cdr_time_text(static_cast<int64_t>(v.end_ms / 1000), str());
    text += str_format("End: %s\r\n", &end);
    if (!v.iu.empty()) text += str_format("AccountNumber: %s\r\n", &v.iu);
    if (!v.cost.empty()) text += str_format("Cost: %s\r\n", &v.cost);
    if (!v.source.empty()) text += str_format("IPAdr: %s\r\n", &v.source);
    if (!v.recording.empty()) text += str_format("RecordLocation: %s\r\n", &v.recording);
    if (!v.cmc.empty()) text += str_format("CMC: %s\r\n", &v.cmc);
    return text;
}

str multipart_content_type(const str& boundary) { return str_format("multipart/mixed;boundary=\"%s\"", &boundary); }

str cdr_mail_message(const cdr_values& v, const str& boundary) {
    str message("This is a multi-part message in MIME format.\r\n\r\n");
    mime_add_boundary(message, boundary);
    mime_add_header(message, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_part_body(message, str("text/plain"), base64_encode(cdr_mail_text(v), 18), false);
    mime_add_boundary(message, boundary);
    mime_add_header(message, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_part_body(message, str("text/plain"), base64_encode(v.report, 18), false);
    mime_add_final_boundary(message, boundary);
    return message;
}

void deliver_cdr(const cdr_values& v) {
    str list = domains.get(v.domain, "cdr_adr");
    if (list.empty()) list = ctrl_read_registry(setting::soap_cdr_adr);
    while (!list.empty()) {
        int blank = list.find(" ");
        str address = blank < 0 ? list : list.left(blank);
        list = blank < 0 ? str() : list.substr(blank + 1);
        int colon = address.find(":");
        if (colon < 0) continue;
        str scheme = address.left(colon).to_lower(), rest = address.substr(colon + 1);
        if (scheme == "http" || scheme == "https") {
            // split_url reads the scheme in lower case only.
            send_soap_record(v, scheme + address.substr(colon));
        } else if (scheme == "mailto") {
            mail_record(v, rest);
        } else if (scheme == "file") {
            write_cdr_file_record(v, rest);
        } else if (scheme == "cdr") {
            send_cdr_line(v, rest, address);
        }
    }
}
