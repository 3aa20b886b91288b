// The extension's record mail: one cdre row mailed to the extension's own
// addresses. It reads only the row, so it works long after the call.
// Control side, under ctrl_run_mutex; the mail client sends it later.
#pragma once

#include "core/str.h"

// The subject and the text (before MIME and base64) of the row's mail.
str extension_cdr_subject(int row);
str extension_cdr_text(int row);
// The whole multipart message with its boundary.
str extension_cdr_message(int row, const str& boundary);
// Queues the mail of the cdre row to the row's extension.
void mail_extension_cdr(int row);
