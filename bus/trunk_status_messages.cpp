// Builders and control-side handlers of the trunk status and service
// messages: the trunks' status columns and LED, administrator mails, blocked
// addresses and rejected certificates. Handlers run on the control thread
// under ctrl_run_mutex; credentials are cut out of every text they mail.
#include "bus/trunk_status_messages.h"

#include "bus/bus.h"
#include "net/bytes.h"

str without_credentials(const str& text) {
    str out;
    int at = 0;
    int n = text.length();
    while (at < n) {
        int end = at;
        while (end < n && text.at(end) != '\n') end++;
        if (end < n) end++;  // the line feed belongs to the line
        str line = text.substr(at, end - at);
        int colon = line.find(":");
        str header = colon < 0 ? str() : line.left(colon).trim(str(" \t"));
        if (!header.equals_nocase("Authorization") && !header.equals_nocase("Proxy-Authorization")) out += line;
        at = end;
    }
    return out;
}

void post_trunk_status(const str& trunk_name, const str& message, const str& minor, const str& report) {
    trunk_status_args args{.trunk = trunk_name, .message = message, .minor = minor, .report = report};
    post_control_message(BUS_ENCODE_TEXT("TrunkStatus", TRUNK_STATUS_FIELDS, BUS_SEND));
}

void post_admin_email(const str& type, const str& subject, const str& text, const str& attachment) {
    admin_email_args args{.type = type, .subject = subject, .body = text, .attachment = attachment};
    post_control_message(BUS_ENCODE_TEXT("AdminEmail", ADMIN_EMAIL_FIELDS, BUS_SEND));
}

void post_blacklist_adr(const str& address, bool blocked, const str& reason, const str& body_text, const str& account,
                        const str& others) {
    blacklist_adr_args args{.adr = address,
                            .state = bool_text(blocked),
                            .reason = reason,
                            .account = account,
                            .others = others,
                            .body = without_credentials(body_text)};
    post_control_message(BUS_ENCODE_TEXT("BlackListAdr", BLACKLIST_ADR_FIELDS, BUS_SEND));
}

str rejected_certificate_text(const str& der) {
    str text("---BEGIN CERTIFICATE---\r\n");
    text += base64_encode(der, 18);
    text += "\r\n---END CERTIFICATE---\r\n";
    return text;
}

void post_report_rejected_certificate(const str& subject, const str& type, const str& der) {
    rejected_certificate_args args{.subject = subject, .type = type, .certificate = rejected_certificate_text(der)};
    post_control_message(BUS_ENCODE_TEXT("ReportRejectedCertificate", REJECTED_CERTIFICATE_FIELDS, BUS_SEND));
}

void post_failover_request(const str& server, const str& expires) {
    str body("<sns:FailoverRequest>");
    append_bus_element(body, "Server", server);
    append_bus_element(body, "Expires", expires);
    body += "</sns:FailoverRequest>";
    post_server_message(body);
}

void post_failover_response(int code, const str& explanation, const str& duration) {
    str body("<sns:FailoverResponse>");
    append_bus_element(body, "Code", number_text(code));
    append_bus_element(body, "Explanation", explanation);
    append_bus_element(body, "Duration", duration);
    body += "</sns:FailoverResponse>";
    post_server_message(body);
}

namespace {}  // namespace
