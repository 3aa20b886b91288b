// Recordings of calls as voicemail keeps them: each one a `messages` row of
// the account that names the file. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// A new message of the type for the account (call recordings: "record"),
// naming the file, with the call's parties and SIP Call-ID, received now
// and new; false when no account is given or no row could be made.
bool allocate_message(int account, const str& type, const str& file, const str& from, const str& to,
                      const str& call_id);

// A new message of the type for the account, for a recording of the call
// (its parties), with the file name "recordings/msg<row>.wav"; the row,
// or 0 when no account is given or no row could be made.
int create_message(int call_object, int account, const str& type);
