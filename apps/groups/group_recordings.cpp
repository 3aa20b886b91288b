// Deleting the recorded prompts of agent groups and the static page file of
// paging accounts from the web. Control side, under ctrl_run_mutex.
#include "apps/groups/group_recordings.h"

#include "bus/recording_messages.h"
#include "db/tables.h"

namespace {

// The row of the account's own type table; 0 for an account of another
// type, whose `id` names a row of a different table.
int type_row(int account, const char* type) {
    if (!users.has_row(account) || !users.get(account, "type").equals(type)) return 0;
    return users.get_int(account, "id");
}

void delete_recording(const str& path, int account, const char* type, db_table& table, const str& column) {
    if (path.empty()) return;
    remove_file(path);
    post_delete_file(path, true);
    int row = type_row(account, type);
    if (row && table.has_row(row)) table.set(row, column, str(), db_table::to_file, db_table::notify);
}

}  // namespace

void acd_delete_recording(int account, const str& field) {
    delete_recording(group_recordings_detail::acd_path(account, field), account, "acds", acds, field);
}

void hoot_delete_recording(int account, const str& field) {
    delete_recording(group_recordings_detail::hoot_path(account, field), account, "hoots", hoots, str("wavfile"));
}
