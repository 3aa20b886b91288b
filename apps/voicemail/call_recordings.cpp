// Call recordings as messages of their account. Control side, under
// ctrl_run_mutex.
#include "apps/voicemail/call_recordings.h"

#include "core/clock.h"
#include "db/tables.h"

bool allocate_message(int account, const str& type, const str& file, const str& from, const str& to,
                      const str& call_id) {
    if (account <= 0 || file.empty()) return false;
    int row = messages.new_row(false);
    if (!row) return false;
    messages.set(row, "user", str(account, 0), db_table::in_memory, db_table::silently);
    messages.set(row, "from", from, db_table::in_memory, db_table::silently);
    messages.set(row, "to", to, db_table::in_memory, db_table::silently);
    messages.set(row, "start", ms_timestamp().to_text(), db_table::in_memory, db_table::silently);
    messages.set(row, "new", str("true"), db_table::in_memory, db_table::silently);
    messages.set(row, "type", type, db_table::in_memory, db_table::silently);
    messages.set(row, "filename", file, db_table::in_memory, db_table::silently);
    messages.set(row, "callid", call_id, db_table::in_memory, db_table::silently);
    messages.write_row(row, true);
    return true;
}

int create_message(int call_object, int account, const str& type) {
    if (account <= 0) return 0;
    int row = messages.new_row(false);
    if (!row) return 0;
    messages.set(row, "user", str(account, 0), db_table::in_memory, db_table::silently);
    messages.set(row, "from", cobjs.get(call_object, "from"), db_table::in_memory, db_table::silently);
    messages.set(row, "to", cobjs.get(call_object, "to"), db_table::in_memory, db_table::silently);
    messages.set(row, "start", ms_timestamp().to_text(), db_table::in_memory, db_table::silently);
    messages.set(row, "new", str("true"), db_table::in_memory, db_table::silently);
    messages.set(row, "type", type, db_table::in_memory, db_table::silently);
    messages.set(row, "filename", str("recordings/msg") + str(row, 0) + str(".wav"), db_table::in_memory,
                 db_table::silently);
    messages.write_row(row, true);
    return row;
}
