// The names of an account's voicemail recordings below the root directory:
// its recorded name and its personal greetings. Pure; never touches a file.
#pragma once

#include "core/str.h"
#include "core/str_format.h"

inline str mailbox_name_file(int account) { return str_format("recordings/name%d.wav", account); }

inline str personal_greeting_file(int account, const str& greeting) {
    return str_format("recordings/personal%d-%s.wav", account, &greeting);
}
