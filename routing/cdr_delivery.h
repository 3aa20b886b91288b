// Delivery of a call record to the domain's addresses (the domain's
// cdr_adr, else the setting soap_cdr_adr): SOAP posts to http and https
// servers, mails to mailto addresses, lines appended to record files and
// plain lines to TCP receivers. Everything that reaches the network is only
// queued here: the web client and the mail client carry it out on their own
// threads, so a slow receiver never holds up call handling. Control side,
// under ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "routing/call_records.h"

// The last step of write_cdr.
void deliver_cdr(const cdr_values& v);

// The talking seconds as hours (as many digits as needed), minutes and
// seconds: "1:02:05".
str cdr_hms(int seconds);
// (milliseconds + 500) / 1000 of a duration column, empty when it is empty.
str rounded_seconds(const str& ms);

// The sns:CDR element of the SOAP record, before the envelope.
str cdr_soap_body(const cdr_values& v);
// The text of the record mail (before MIME and base64) and its subject.
str cdr_mail_text(const cdr_values& v);
str cdr_mail_subject(const cdr_values& v);
// The whole multipart message of the record mail with its boundary.
str cdr_mail_message(const cdr_values& v, const str& boundary);
// multipart/mixed;boundary="..."
str multipart_content_type(const str& boundary);
