// The handlers of AdminEmail, BlackListAdr and ReportRejectedCertificate:
// the service notices of the server side become administrator mails, a
// blocked address in the access list, a certificate waiting for approval.
// Control thread, under ctrl_run_mutex; credentials are cut out of every
// text they mail.
#include "email/admin_messages.h"

#include <vector>

#include "bus/bus.h"
#include "bus/trunk_status_messages.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/access_rows.h"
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

void on_admin_email(const str& body) {
    admin_email_args args;
    read_bus_fields(body, {ADMIN_EMAIL_FIELDS(BUS_READ)});
    if (args.subject.empty()) return;
    int id = find_setting(args.type);
    if (id == no_setting || setting_name(id).empty()) return;
    // A REGISTER or INVITE attached to a notice keeps its routing headers
    // but never the caller's credentials.
    send_admin_event_email(id, args.subject, without_credentials(args.body), without_credentials(args.attachment));
    ctrl_run_mutex.must_own("on_admin_email", __LINE__);
    if (id == setting::email_rtp_timeout && media_timeout_event_count < 0x7fffffff) media_timeout_event_count++;
    if (id == setting::email_call_timeout && call_timeout_event_count < 0x7fffffff) call_timeout_event_count++;
}

namespace {

// The row of a block: the address (empty for an account locked everywhere)
// with its full-length mask, the account (empty for a blocked address) and
// the list it was blocked on. A new row when there is none yet.
int block_row(const str& adr, const str& mask, const str& account, const str& reason) {
    for (int row = accesslist.first_row(); row; row = accesslist.next_row(row))
        if (accesslist.get(row, "adr") == adr && accesslist.get(row, "mask") == mask &&
            accesslist.get(row, "account") == account && accesslist.get(row, "reason") == reason)
            return row;
    int row = accesslist.new_row(false);
    if (row <= 0) return 0;
    accesslist.set(row, "adr", adr, db_table::in_memory, db_table::silently);
    accesslist.set(row, "mask", mask, db_table::in_memory, db_table::silently);
    accesslist.set(row, "account", account, db_table::in_memory, db_table::silently);
    return row;
}

}  // namespace

void on_blacklist_adr(const str& body) {
    ctrl_run_mutex.must_own("on_blacklist_adr", __LINE__);
    // A message without State counts as a block: a sentinel tells it from
    // an empty one.
    const str& absent = bus_absent();
    blacklist_adr_args args{.state = absent};
    read_bus_fields(body, {BLACKLIST_ADR_FIELDS(BUS_READ)});
    const str &adr = args.adr, &account = args.account, &others = args.others, &reason = args.reason;
    str request = without_credentials(args.body);
    bool state = args.state == absent || args.state.equals_nocase("true");
    if (!state) return;
    int attempts = ctrl_read_registry(setting::blacklist_attempts).to_int();
    long long expires = ctrl_read_registry(setting::blacklist_expires).to_int();
    int minutes = static_cast<int>((expires + 30) / 60);
    str bare = adr.trim(str("[]"));
    str bytes = bare.empty() ? str() : parse_ip_adr(bare);
    bool has_address = bytes.length() == 4 || bytes.length() == 16;
    str text, subject;
    if (account.empty()) {
        text = str_format(
            "The IP address %s has been blacklisted for %d minutes because there were %d unsuccessful authentication "
            "attempts (%s).",
            &adr, minutes, attempts, &reason);
        if (!others.empty()) text += str_format(" Accounts tried: %s.", &others);
        subject = str_format("Address %s has been blacklisted", &adr);
    } else if (!adr.empty() && !others.empty()) {
        text = str_format(
            "The account %s has been blocked at the IP address %s for %d minutes because there were %d unsuccessful "
            "authentication attempts from several addresses (%s): %s. The account is still served at every other "
            "address.",
            &account, &adr, minutes, attempts, &reason, &others);
        subject = str_format("Account %s has been blocked at address %s", &account, &adr);
    } else if (!adr.empty()) {
        text = str_format(
            "The account %s has been blocked at the IP address %s for %d minutes because there were %d unsuccessful "
            "authentication attempts (%s). Other accounts at that address are still served.",
            &account, &adr, minutes, attempts, &reason);
        subject = str_format("Account %s has been blocked at address %s", &account, &adr);
    } else {
        text = str_format(
            "The account %s has been locked for %d minutes because there were %d unsuccessful authentication "
            "attempts from several addresses (%s): %s.",
            &account, minutes, attempts, &reason, &others);
        subject = str_format("Account %s has been locked", &account);
    }
    log_line(log_app, level_info, "%s\n%s", &text, &request);
    str mail = text;
    if (has_address) {
        str link = str_format(address_lookup_page, &bare);
        mail += str_format("\nPlease click on %s if you wish to know the details about this IP address.", &link);
    }
    send_admin_event_email(setting::email_blacklist_ip, subject, mail, request);
    if (!has_address && !(adr.empty() && !account.empty())) return;  // nothing to block
    str mask = has_address ? str(bytes.length() == 4 ? 32 : 128, 0) : str();
    int row = block_row(adr, mask, account, reason);
    if (row <= 0) return;
    accesslist.set(row, "expires", ms_timestamp().to_text(), db_table::in_memory, db_table::silently);
    accesslist.set(row, "reason", reason, db_table::in_memory, db_table::silently);
    accesslist.set(row, "type", str("false"), db_table::to_file, db_table::notify);
    // The lists take the row as the start-up takes it.
    apply_access_row(row, true);
}

void expire_blocks() {
    ctrl_run_mutex.must_own("expire_blocks", __LINE__);
    long long seconds = ctrl_read_registry(setting::blacklist_expires).to_int();
    ms_timestamp now;
    std::vector<int> due;
    for (int row = accesslist.first_row(); row; row = accesslist.next_row(row)) {
        str expires = accesslist.get(row, "expires");
        // Administered entries carry no time and never expire.
        if (expires.empty() || !accesslist.cell_is(row, "type", "false")) continue;
        ms_timestamp blocked_at(expires);
        if (now.value <= blocked_at.value || static_cast<long long>(now.seconds_since(blocked_at)) <= seconds) continue;
        due.push_back(row);
    }
    for (int row : due) {
        str what = access_row_description(row);
        apply_access_row(row, false);
        log_line(log_app, level_info, "The block of %s has expired", &what);
        accesslist.delete_row(row);
    }
}

void on_report_rejected_certificate(const str& body) {
    ctrl_run_mutex.must_own("on_report_rejected_certificate", __LINE__);
    rejected_certificate_args args;
    read_bus_fields(body, {REJECTED_CERTIFICATE_FIELDS(BUS_READ)});
    if (certificates.find("subject", args.subject, "type", args.type) > 0) return;
    int waiting = certificates.count("type", str("rc")) + certificates.count("type", str("rs"));
    if (waiting >= max_rejected_certificates) {
        log_line(log_tls, level_warning,
                 "Not adding rejected certificate for %s: %d certificates already wait for approval", &args.subject,
                 waiting);
        return;
    }
    log_line(log_tls, level_detail, "Adding rejected certificate for %s to the certificate list for manual approval",
             &args.subject);
    int row = certificates.new_row(false);
    if (row <= 0) return;
    certificates.set(row, "public", args.certificate, db_table::in_memory, db_table::silently);
    certificates.set(row, "subject", args.subject, db_table::in_memory, db_table::silently);
    certificates.set(row, "type", args.type, db_table::to_file, db_table::notify);
}

void report_blacklist(const block_report& report) {
    post_blacklist_adr(report.address, report.blocked, report.reason, mask_credentials(mask_srtp_keys(report.body)),
                       report.account, report.others);
}

void install_admin_message_handlers() {
    set_ctrl_handler("AdminEmail", on_admin_email);
    set_ctrl_handler("BlackListAdr", on_blacklist_adr);
    set_ctrl_handler("ReportRejectedCertificate", on_report_rejected_certificate);
}
