// What the database asks of the voicemail: deleting one message, the
// message-waiting state and the events sent to an account's devices. Called
// under ctrl_run_mutex. Message summaries and plain events are delivered
// (mwi_notifications.h); the extended summary, the feature events and the
// counting of messages are only recorded in voicemail_calls until the
// mailbox is built; delete_message already removes row and file.
#pragma once

#include <vector>

#include "core/file.h"
#include "core/str.h"
#include "core/str_format.h"
#include "apps/voicemail/mwi_notifications.h"
#include "db/tables.h"

// One line per call: the operation's name and its arguments.
inline std::vector<str> voicemail_calls;

inline void voicemail_record(const str& line) { voicemail_calls.push_back(line); }

// The row, and its file unless the row is permanent or another row names it.
inline void delete_message(int message) {
    str file = messages.get(message, str("filename"));
    bool keep = messages.get(message, str("type")).equals("permanent") ||
                messages.count(str("filename"), file) > 1;
    voicemail_record(str_format("delete_message %d", message));
    messages.delete_row(message);
    if (!keep && !file.empty() && file.at(0) != '/' && file.find(str("..")) < 0) remove_file(file, 1);
}
inline void update_mwi(int account) { voicemail_record(str_format("update_mwi %d", account)); }
inline void send_extended_mwi(int account) { voicemail_record(str_format("send_extended_mwi %d", account)); }
inline void send_feature_events(int account, bool dnd, bool cfa, bool cfb, bool cfn) {
    voicemail_record(str_format("send_feature_events %d %d%d%d%d", account, dnd ? 1 : 0, cfa ? 1 : 0, cfb ? 1 : 0,
                                cfn ? 1 : 0));
}
// The first notification of one new subscription (a `registrations` row).
inline void send_extended_mwi(int account, int registration) {
    voicemail_record(str_format("send_extended_mwi %d %d", account, registration));
}
inline void send_feature_events(int account, bool dnd, bool cfa, bool cfb, bool cfn, int registration) {
    voicemail_record(str_format("send_feature_events %d %d%d%d%d %d", account, dnd ? 1 : 0, cfa ? 1 : 0,
                                cfb ? 1 : 0, cfn ? 1 : 0, registration));
}
