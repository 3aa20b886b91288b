// The recorded prompts of agent groups and paging accounts as the web
// pages show them and the "playback.wav" download reads them. A field names a recording: for an agent group
// "wavfile" followed by a number, for a paging account "wavfile" alone;
// any other field none. A recording exists when its file is not empty.
// Paths are relative to the root directory.
#pragma once

#include "core/file.h"
#include "core/str.h"
#include "core/str_format.h"

namespace group_recordings_detail {

inline str existing(const str& path) { return !path.empty() && path.file_exists() ? path : str(); }

inline str links_for(const str& path, const str& field, const str& page) {
    if (existing(path).empty()) return str();
    return str_format(
        "<a href=\"playback.wav?file=%s\" target=\"_blank\"><img src=\"img/speaker.gif\"/></a>"
        "<a href=\"%s?deletewav=true&file=%s\" onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" /></a>",
        &field, &page, &field);
}

// Only digits: the field's rest goes into a path.
inline str acd_path(int account, const str& field) {
    if (field.length() <= 7 || field.left(7) != "wavfile") return str();
    str n = field.substr(7);
    for (int i = 0; i < n.length(); i++)
        if (n.at(i) < '0' || n.at(i) > '9') return str();
    return str_format("recordings/acd%s_%d.wav", &n, account);
}

inline str hoot_path(int account, const str& field) {
    return field == "wavfile" ? str_format("recordings/pag%d.wav", account) : str();
}

}  // namespace group_recordings_detail

// The path when the recording exists, else empty.
inline str acd_recording_file(int account, const str& field) {
    return group_recordings_detail::existing(group_recordings_detail::acd_path(account, field));
}
// The links that play and delete an existing recording, else empty.
inline str acd_recording_links(int account, const str& field, const str& page) {
    return group_recordings_detail::links_for(group_recordings_detail::acd_path(account, field), field, page);
}
inline str hoot_recording_file(int account, const str& field) {
    return group_recordings_detail::existing(group_recordings_detail::hoot_path(account, field));
}
inline str hoot_recording_links(int account, const str& field, const str& page) {
    return group_recordings_detail::links_for(group_recordings_detail::hoot_path(account, field), field, page);
}

// The recording's bytes; empty for any other field or a missing file.
inline str acd_read_recording(int account, const str& field) {
    str path = group_recordings_detail::acd_path(account, field);
    return path.empty() ? str() : load_file(path, 1);
}
inline str hoot_read_recording(int account, const str& field) {
    str path = group_recordings_detail::hoot_path(account, field);
    return path.empty() ? str() : load_file(path, 1);
}

// Removes the recording's file, drops it from the media side's cache and
// empties the column of the account's own row that named it, so that the
// queue or the static page no longer plays it. A field that names no
// recording changes nothing; a file that cannot be removed is logged by the
// file layer and the column is emptied all the same.
void acd_delete_recording(int account, const str& field);
void hoot_delete_recording(int account, const str& field);
