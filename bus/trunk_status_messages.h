// Trunk status and service messages: TrunkStatus, AdminEmail, BlackListAdr,
// ReportRejectedCertificate, DNSResponse and the two failover builders.
// Server-side builders run under srv_run_mutex (post_blacklist_adr also on
// web threads), the handlers on the control thread under ctrl_run_mutex;
// no credential ever reaches a message body, a mail or the log.
#pragma once

#include "bus/message_fields.h"
#include "core/str.h"

// What TrunkStatus, AdminEmail, BlackListAdr and ReportRejectedCertificate
// carry (bus/messages.def).
struct trunk_status_args {
    TRUNK_STATUS_FIELDS(BUS_MEMBER)
};
struct admin_email_args {
    ADMIN_EMAIL_FIELDS(BUS_MEMBER)
};
struct blacklist_adr_args {
    BLACKLIST_ADR_FIELDS(BUS_MEMBER)
};
struct rejected_certificate_args {
    REJECTED_CERTIFICATE_FIELDS(BUS_MEMBER)
};

void post_trunk_status(const str& trunk_name, const str& message, const str& minor, const str& report);
// An e-mail to the administrator; empty text and attachment are left out.
void post_admin_email(const str& type, const str& subject, const str& text, const str& attachment);
// A blocked (or no longer counted) source or account: see block_report of
// net/access_list.h for what address, account and others hold.
void post_blacklist_adr(const str& address, bool blocked, const str& reason, const str& body,
                        const str& account = str(), const str& others = str());
// Reports a refused TLS peer certificate ("rc" as server, "rs" as client)
// from its DER bytes, as the text rejected_certificate_text makes of them.
void post_report_rejected_certificate(const str& subject, const str& type, const str& der);
// The certificate as the certificate table keeps it, so that an approved
// row imports as it stands: the DER bytes in base64, 72 characters a line,
// between BEGIN and END CERTIFICATE marker lines, every line ended by CR LF.
str rejected_certificate_text(const str& der);
void post_failover_request(const str& server, const str& expires);
void post_failover_response(int code, const str& explanation, const str& duration);

// The text without its Authorization and Proxy-Authorization header lines.
str without_credentials(const str& text);
