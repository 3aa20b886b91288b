// The handlers of AdminEmail, BlackListAdr and ReportRejectedCertificate:
// the service notices of the server side become administrator mails, a
// blocked address in the access list, a certificate waiting for approval.
// Control thread, under ctrl_run_mutex; credentials are cut out of every
// text they mail.
#include "email/admin_messages.h"

#include <map>

#include "bus/bus.h"
#include "bus/trunk_status_messages.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "net/access_list.h"
#include "settings/settings_registry.h"
#include "sip/sip_trace.h"

namespace {

// The page that tells more about an address; "%s" is the address.
constexpr const char* address_lookup_page = "https://rdap.org/ip/%s";

}  // namespace

int media_timeout_event_count = 0;
int call_timeout_event_count = 0;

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
    send_admin_event_email(
        setting::email_blacklist_ip, str_format("Address %s has been blacklisted", &adr),
        str_format("%s\nPlease click on %s if you wish to know the details about this IP address.", &text, &link),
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

void report_blacklist(const str& address, bool blocked, const str& reason, const str& body) {
    post_blacklist_adr(address, blocked, reason, mask_credentials(mask_srtp_keys(body)));
}

void install_admin_message_handlers() {
    set_ctrl_handler("AdminEmail", soap_admin_email);
    set_ctrl_handler("BlackListAdr", soap_blacklist_adr);
    set_ctrl_handler("ReportRejectedCertificate", soap_report_rejected_certificate);
}
