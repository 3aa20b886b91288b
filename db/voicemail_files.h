// The names of an account's voicemail recordings below the root directory
// (its recorded name and its personal greetings), and the deletion of one
// voice message with its file. Control side, under ctrl_run_mutex.
#pragma once

#include "core/file.h"
#include "core/str.h"
#include "core/str_format.h"
#include "db/tables.h"

inline str mailbox_name_file(int account) { return str_format("recordings/name%d.wav", account); }

inline str personal_greeting_file(int account, const str& greeting) {
    return str_format("recordings/personal%d-%s.wav", account, &greeting);
}

// The row, and its file unless the row is permanent or another row names it.
inline void delete_message_and_file(int message) {
    str file = messages.get(message, "filename");
    bool keep = messages.get(message, "type").equals("permanent") || messages.count("filename", file) > 1;
    messages.delete_row(message);
    if (!keep && !file.empty() && file.at(0) != '/' && file.find("..") < 0) remove_file(file, 1);
}
