#include "apps/attendant/attendant_recordings.h"

#include "bus/recording_messages.h"
#include "core/file.h"
#include "core/str_format.h"
#include "db/tables.h"

namespace {

const char* const links_format =
    "<a href=\"playback.wav?file=%s\" target=\"_blank\"><img src=\"img/speaker.gif\"/></a>"
    "<a href=\"%s?deletewav=true&file=%s\" onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" /></a>";

str existing(const str& path) { return !path.empty() && path.file_exists() ? path : str(); }

str links_for(const str& path, const str& field, const str& page) {
    if (existing(path).empty()) return str();
    return str_format(links_format, &field, &page, &field);
}

str read_whole(const str& path) { return path.empty() ? str() : load_file(path); }

// Removes the file and the media side's cached copy; a failed removal is
// logged by the file layer and the caller clears the field all the same.
void remove_recording(const str& path) {
    remove_file(path);
    post_delete_file(path, true);
}

str ivr_path(int account, const str& field) { return field == "wavfile" ? ivr_recording_name(account) : str(); }

// The row of the account's own type table; 0 for an account of another
// type, whose `id` names a row of a different table.
int type_row(int account, const char* type) {
    if (!users.has_row(account) || !users.get(account, "type").equals(type)) return 0;
    return users.get_int(account, "id");
}

}  // namespace

str attendant_welcome_recording_name(int account) { return str_format("recordings/att%d.wav", account); }

str attendant_conditional_recording_name(int account, const str& n) {
    return str_format("recordings/att%s_%d.wav", &n, account);
}

str attendant_recording_path(int account, const str& field) {
    if (field == "wavfile") return attendant_welcome_recording_name(account);
    if (field.length() > 2 && field.left(2) == "wf") {
        str n = field.substr(2);
        // Only a number: the name goes into a path and into the page's links.
        if (n.is_signed_integer()) return attendant_conditional_recording_name(account, n);
    }
    return str();
}

str attendant_recording_file(int account, const str& field) {
    return existing(attendant_recording_path(account, field));
}

str attendant_recording_links(int account, const str& field, const str& page) {
    return links_for(attendant_recording_path(account, field), field, page);
}

str attendant_read_recording(int account, const str& field) {
    return read_whole(attendant_recording_path(account, field));
}

void attendant_delete_recording(int account, const str& field) {
    str path = attendant_recording_path(account, field);
    if (path.empty()) return;
    remove_recording(path);
    int row = type_row(account, "attendants");
    if (row && attendants.has_row(row)) attendants.set(row, field, str(), db_table::to_file, db_table::notify);
}

str ivr_recording_name(int account) { return str_format("recordings/ivr%d.wav", account); }

str ivr_recording_file(int account, const str& field) { return existing(ivr_path(account, field)); }

str ivr_recording_links(int account, const str& field, const str& page) {
    return links_for(ivr_path(account, field), field, page);
}

str ivr_read_recording(int account, const str& field) { return read_whole(ivr_path(account, field)); }

void ivr_delete_recording(int account, const str& field) {
    str path = ivr_path(account, field);
    if (path.empty()) return;
    remove_recording(path);
    int row = type_row(account, "ivrnodes");
    if (row && ivrnodes.has_row(row)) ivrnodes.set(row, "wavfile", str(), db_table::to_file, db_table::notify);
}
