// What follows when the media side has finished writing a recording file:
// the stored message gets its duration, a call recording may be mailed, a
// recorded page is queued for playing, a spoken comment is joined in front
// of its message, and an outside application (the setting
// soap_mailbox_file) is told about the file with a MailboxFile request.
// Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The file as FileWritten reports it.
void handle_written_file(const str& file);

// Queues the MailboxFile POST to soap_mailbox_file; nothing when that is
// empty. purpose: "mailbox" for a message's file, "record" for a file a
// `wipers` row of context "record" announced.
void send_mailbox_file_request(const str& call_id, const str& file, const str& purpose);

// The SOAP envelope of that request.
str mailbox_file_envelope(const str& call_id, const str& file, const str& purpose);
