// The recorded prompts of agent groups and paging accounts as the web
// download plays them. Paths are relative to the root directory; a prompt
// exists when its file is not empty. Control side, under ctrl_run_mutex.
#pragma once

#include "core/file.h"
#include "core/str.h"
#include "core/str_format.h"

// "wavfile" followed by a number names the group's prompt of that number;
// empty for any other field or a missing file.
inline str acd_read_recording(int account, const str& field) {
    str number = field.left(7) == "wavfile" ? field.substr(7) : str();
    if (number.empty()) return str();
    for (int i = 0; i < number.length(); i++)
        if (number.at(i) < '0' || number.at(i) > '9') return str();
    return load_file(str_format("recordings/acd%s_%d.wav", &number, account), 1);
}

// "wavfile" names the paging account's prompt; empty otherwise.
inline str hoot_read_recording(int account, const str& field) {
    if (field != "wavfile") return str();
    return load_file(str_format("recordings/pag%d.wav", account), 1);
}
