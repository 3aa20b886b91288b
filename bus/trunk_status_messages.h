// Trunk status and service messages: TrunkStatus, AdminEmail, BlackListAdr,
// ReportRejectedCertificate, DNSResponse and the two failover builders.
// Server-side builders run under srv_run_mutex (post_blacklist_adr also on
// web threads), the handlers on the control thread under ctrl_run_mutex;
// no credential ever reaches a message body, a mail or the log.
#pragma once

#include "core/str.h"

class trunk;

// The value last written to the status LED's trigger file.
extern str led_trigger_written;
extern int media_timeout_event_count;
extern int call_timeout_event_count;
// Most rejected certificates kept waiting for approval; a peer that
// presents ever new certificates cannot grow the table beyond this.
constexpr int max_rejected_certificates = 64;

void post_trunk_status(const trunk& t, const str& message, const str& minor, const str& report);
// An e-mail to the administrator; empty text and attachment are left out.
void post_admin_email(const str& type, const str& subject, const str& text, const str& attachment);
void post_blacklist_adr(const str& address, bool blocked, const str& reason, const str& body);
// Reports a refused TLS peer certificate ("rc" as server, "rs" as client).
void post_report_rejected_certificate(const str& subject, const str& type, const str& certificate);
void post_failover_request(const str& server, const str& expires);
void post_failover_response(int code, const str& explanation, const str& duration);

void soap_trunk_status(const str& body);
void soap_admin_email(const str& body);
void soap_blacklist_adr(const str& body);
void soap_report_rejected_certificate(const str& body);
void soap_dns_response(const str& body);

// The text without its Authorization and Proxy-Authorization header lines.
str without_credentials(const str& text);
// The LED value the trunk statuses call for: "default-on", or "none" when
// there are no trunks or a registering trunk's status code is above 299.
str trunk_led_value();

// Enters the control side's handlers and the blacklist report hook.
void install_trunk_status_message_handlers();
