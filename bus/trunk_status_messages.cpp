// Builders and control-side handlers of the trunk status and service
// messages: the trunks' status columns and LED, administrator mails, blocked
// addresses and rejected certificates. Handlers run on the control thread
// under ctrl_run_mutex; credentials are cut out of every text they mail.
#include "bus/trunk_status_messages.h"

#include "bus/bus.h"
#include "bus/trunk_messages.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/str_format.h"
#include "db/settings_registry.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "net/text_list.h"
#include "registrar/trunk.h"
#include "server/board.h"
#include "server/log_helpers.h"
#include "server/side_locks.h"
#include "sip/sdp.h"
#include "sip/sip_trace.h"

str led_trigger_written;
int media_timeout_event_count = 0;
int call_timeout_event_count = 0;

namespace {

// The page that tells more about an address; "%s" is the address.
constexpr const char* address_lookup_page = "https://rdap.org/ip/%s";

void update_status_led() {
    str value = trunk_led_value();
    if (value == led_trigger_written) return;
    if (!board_led_file(board_led::red).file_exists()) return;
    led_trigger_written = value;
    set_board_led(board_led::red, value);
}

}  // namespace

str without_credentials(const str& text) {
    str out;
    int at = 0;
    int n = text.length();
    while (at < n) {
        int end = at;
        while (end < n && text.at(end) != '\n') end++;
        if (end < n) end++;  // the line feed belongs to the line
        str line = text.substr(at, end - at);
        int colon = line.find(str(":"));
        str header = colon < 0 ? str() : line.left(colon).trim(str(" \t"));
        if (!header.equals_nocase("Authorization") && !header.equals_nocase("Proxy-Authorization")) out += line;
        at = end;
    }
    return out;
}

str trunk_led_value() {
    str value(trunks.size() > 0 ? "default-on" : "none");
    for (int row : trunks.list_rows(db_table::no_limit, 0, false)) {
        if (!trunks.get(row, str("type")).equals("register")) continue;
        str code = trunks.get(row, str("status")).word(0, str(" "));
        if (code.is_integer() && code.to_int() > 299) value = str("none");
    }
    return value;
}

void post_trunk_status(const trunk& t, const str& message, const str& minor, const str& report) {
    str body("<sns:TrunkStatus>");
    append_bus_element(body, "Trunk", t.name);
    append_bus_element(body, "Message", message);
    append_bus_element_if(body, "Minor", minor);
    append_bus_element_if(body, "Report", report);
    body += "</sns:TrunkStatus>";
    post_control_message(body);
}

void post_admin_email(const str& type, const str& subject, const str& text, const str& attachment) {
    str body("<sns:AdminEmail>");
    append_bus_element(body, "Type", type);
    append_bus_element(body, "Subject", subject);
    append_bus_element_if(body, "Body", text);
    append_bus_element_if(body, "Attachment", attachment);
    body += "</sns:AdminEmail>";
    post_control_message(body);
}

void post_blacklist_adr(const str& address, bool blocked, const str& reason, const str& body_text) {
    str body("<sns:BlackListAdr>");
    append_bus_element(body, "Adr", address);
    append_bus_element(body, "State", bool_text(blocked));
    append_bus_element_if(body, "Reason", reason);
    str request = without_credentials(body_text);
    append_bus_element_if(body, "Body", request);
    body += "</sns:BlackListAdr>";
    post_control_message(body);
}

void post_report_rejected_certificate(const str& subject, const str& type, const str& certificate) {
    str body("<sns:ReportRejectedCertificate>");
    append_bus_element(body, "Subject", subject);
    append_bus_element(body, "Type", type);
    append_bus_element(body, "Certificate", certificate);
    body += "</sns:ReportRejectedCertificate>";
    post_control_message(body);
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

void soap_trunk_status(const str& body) {
    ctrl_run_mutex.must_own("soap_trunk_status", __LINE__);
    std::map<str, str> e = read_bus_elements(body);
    str trunk_text = element_value(e, "Trunk");
    str message = element_value(e, "Message");
    str minor = element_value(e, "Minor");
    str report = element_value(e, "Report");
    if (!trunk_text.is_integer()) return;
    int row = trunk_text.to_int();
    if (row <= 0 || !trunks.has_row(row)) return;
    str send_email = trunks.get(row, str("send_email"));
    str status = trunks.get(row, str("status"));
    str name = trunks.get(row, str("name"));
    if (message != status) {
        str change = minor.empty() ? str_format("%s (%d) changed to \"%s\"", &name, row, &message)
                                   : str_format("%s (%d) changed to \"%s\" (%s)", &name, row, &message, &minor);
        log_line(log_trunk, 2, "Trunk status %s", &change);
        // Written without notification: a status is no new configuration.
        trunks.set(row, str("status"), message, false, false);
        trunks.set(row, str("minor"), minor, true, false);
        update_status_led();
        if (send_email == "true" || send_email == "all") {
            str text = wrap_text_lines(str_format("Trunk %s. This is a notification email. Do not reply.", &change), 72);
            send_admin_event_email(setting::email_trunk_change, str_format("Status change on trunk %s", &name), text,
                                   str());
        }
    } else if (trunks.get(row, str("minor")) != minor) {
        trunks.set(row, str("minor"), minor, true, false);
    }
    if (!report.empty() && (send_email == "metrics" || send_email == "all"))
        send_admin_event_email(setting::email_trunk_change, str_format("Registration Metrics for trunk %s", &name),
                               report, str());
}

void soap_admin_email(const str& body) {
    std::map<str, str> e = read_bus_elements(body);
    str subject = element_value(e, "Subject");
    if (subject.empty()) return;
    int id = find_setting(element_value(e, "Type"));
    if (id == no_setting || setting_name(id).empty()) return;
    // A REGISTER or INVITE attached to a notice keeps its routing headers
    // but never the caller's credentials.
    send_admin_event_email(id, subject, without_credentials(element_value(e, "Body")),
                           without_credentials(element_value(e, "Attachment")));
    ctrl_run_mutex.must_own("soap_admin_email", __LINE__);
    if (id == setting::email_rtp_timeout && media_timeout_event_count < 0x7fffffff) media_timeout_event_count++;
    if (id == setting::email_call_timeout && call_timeout_event_count < 0x7fffffff) call_timeout_event_count++;
}

void soap_blacklist_adr(const str& body) {
    ctrl_run_mutex.must_own("soap_blacklist_adr", __LINE__);
    std::map<str, str> e = read_bus_elements(body);
    str adr = element_value(e, "Adr");
    str reason = element_value(e, "Reason");
    str request = without_credentials(element_value(e, "Body"));
    bool state = !e.count(str("State")) || element_value(e, "State").equals_nocase("true");
    if (!state) return;
    int attempts = ctrl_read_registry(setting::blacklist_attempts).to_int();
    long long expires = ctrl_read_registry(setting::blacklist_expires).to_int();
    int minutes = static_cast<int>((expires + 30) / 60);
    str text = str_format(
        "The IP address %s has been blacklisted for %d minutes because there were %d unsuccessful authentication "
        "attempts (%s).",
        &adr, minutes, attempts, &reason);
    log_line(log_app, 4, "%s\n%s", &text, &request);
    str bare = adr.trim(str("[]"));
    str link = str_format(address_lookup_page, &bare);
    send_admin_event_email(setting::email_blacklist_ip, str_format("Address %s has been blacklisted", &adr),
                           str_format("%s\nPlease click on %s if you wish to know the details about this IP address.",
                                      &text, &link),
                           request);
    str bytes = parse_ip_adr(bare);
    if (bytes.length() != 4 && bytes.length() != 16) return;  // no address to block
    int prefix = bytes.length() == 4 ? 32 : 128;
    str mask(prefix, 0);
    int row = accesslist.find(str("adr"), adr, str("mask"), mask, str("reason"), reason);
    if (row <= 0) {
        row = accesslist.new_row(false);
        if (row <= 0) return;
        accesslist.set(row, str("adr"), adr, false, false);
        accesslist.set(row, str("mask"), mask, false, false);
    }
    bw_add_source(bytes, prefix, false, reason == "sip");
    accesslist.set(row, str("expires"), ms_timestamp().to_text(), false, false);
    accesslist.set(row, str("reason"), reason, false, false);
    accesslist.set(row, str("type"), str("false"), true, true);
}

void soap_report_rejected_certificate(const str& body) {
    ctrl_run_mutex.must_own("soap_report_rejected_certificate", __LINE__);
    std::map<str, str> e = read_bus_elements(body);
    str subject = element_value(e, "Subject");
    str type = element_value(e, "Type");
    str certificate = element_value(e, "Certificate");
    if (certificates.find(str("subject"), subject, str("type"), type) > 0) return;
    int waiting = certificates.count(str("type"), str("rc")) + certificates.count(str("type"), str("rs"));
    if (waiting >= max_rejected_certificates) {
        log_line(log_tls, 2, "Not adding rejected certificate for %s: %d certificates already wait for approval",
                 &subject, waiting);
        return;
    }
    log_line(log_tls, 6, "Adding rejected certificate for %s to the certificate list for manual approval", &subject);
    int row = certificates.new_row(false);
    if (row <= 0) return;
    certificates.set(row, str("public"), certificate, false, false);
    certificates.set(row, str("subject"), subject, false, false);
    certificates.set(row, str("type"), type, true, true);
}

void soap_dns_response(const str& body) { (void)read_bus_elements(body); }

namespace {
// The request text arrives raw: masking it here, only for the rare report,
// spares every received request the two passes.
void report_blacklist(const str& address, bool blocked, const str& reason, const str& body) {
    post_blacklist_adr(address, blocked, reason, mask_credentials(mask_srtp_keys(body)));
}
}  // namespace

void install_trunk_status_message_handlers() {
    set_ctrl_handler("TrunkStatus", soap_trunk_status);
    set_ctrl_handler("AdminEmail", soap_admin_email);
    set_ctrl_handler("BlackListAdr", soap_blacklist_adr);
    set_ctrl_handler("ReportRejectedCertificate", soap_report_rejected_certificate);
    set_ctrl_handler("DNSResponse", soap_dns_response);
    post_blacklist_adr_function = report_blacklist;
}
