// The stored voice messages of a mailbox: `messages` rows with their WAV
// files under `recordings`, their copies to other mailboxes, the listing in
// playing order with the counts, the message-waiting text `vm_indicator`,
// the mailbox size rule and the file names of an account's recordings.
// A file shared by several rows goes with the last of them. Control side,
// under ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "db/voicemail_files.h"

// The message types and states the mailbox dialogue writes.
namespace message_type {
inline const char* const recording = "com";  // a caller's message being recorded
inline const char* const vmail = "vmail";    // a stored voice message
inline const char* const unsent = "msg";     // the owner's recording to send
}  // namespace message_type

// A copy of the source row for the new owner, sharing its file; with
// keep_call_id the source's call id, else "<call id>#<owner>".
int copy_message(int owner, int source, bool keep_call_id);
// Sends the row to the destination account (an extension, or every agent of
// an agent group or member of a hunt group, each once) as a new message
// with a file of its own; false when there was nobody to send to.
bool copy_message_to_account(int destination, int owner, int source, const str& dialled);
// Removes the row, and its file when no other row names it (unless the row
// is "permanent").
void delete_message(int row);
// Removes the file when no row names it any more.
void check_references(const str& path);
// Every row of the SIP Call-ID (all mailboxes) deleted or marked heard,
// with each owner's message waiting refreshed; an empty id selects none.
void delete_messages_of_call(const str& call_id);
void save_messages_of_call(const str& call_id);
// The owner's unsent recordings ("msg") deleted.
void delete_unsent_messages(int owner);

struct message_counts {
    int new_count = 0, saved = 0, urgent_new = 0, urgent_saved = 0, private_new = 0, private_saved = 0;
};
// The owner's voice messages in playing order, new ones first, as
// "row:number" items (number: the place in the mailbox in row order); rows
// whose file has been missing for over a minute are dropped on the way.
str mailbox_message_list(int owner, message_counts& counts);
// The owner's `vm_indicator` ("new/saved (urgent new/urgent saved)") and
// message-waiting lamps brought up to date.
void update_mwi(int owner);
// The mailbox size rule for a new caller's message: "announcement" when
// there is room (after removing saved messages as needed), else "full".
str mailbox_room_state(int owner, int call_object);

str comment_file(int row);
str ringback_file(int account);
// The picture the account's `picture` setting names under the web's image
// path, or empty; only a plain file name is taken.
str picture_file(int account);
// Whether the text is an integer text (blanks, a sign, digits), and its value.
bool is_integer_text(const str& text);
int signed_value(const str& text);
