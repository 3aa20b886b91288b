#include "apps/conference/scheduled_conferences.h"

#include <vector>

#include "apps/conference/conference_cobj.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/hooks.h"
#include "db/db_hooks.h"
#include "db/tables.h"
#include "db/wipers.h"
#include "settings/settings_registry.h"

void update_scheduled_conference_status(int64_t now) {
    int64_t expiry = ctrl_read_registry(setting::conf_expiry).to_unsigned();
    std::vector<int> expired;
    for (int row = schedules.first_row(); row; row = schedules.next_row(row)) {
        str start_text = schedules.get(row, str("start")), end_text = schedules.get(row, str("end"));
        if (start_text.empty() || end_text.empty()) continue;
        int64_t start = start_text.to_unsigned(), end = end_text.to_unsigned();
        str status;
        if (now > start && now < end)
            status = str("underway");
        else if (now > end)
            status = str("expired");
        if (!status.empty() && !(schedules.get(row, str("status")) == status))
            schedules.set(row, str("status"), status, db_table::to_file, db_table::notify);
        // A recorded conference stays until it is deleted, with its file.
        if (now > end && now - end > expiry && !(schedules.get(row, str("record")) == "true")) expired.push_back(row);
    }
    for (int row : expired) schedules.delete_row(row);
}

void update_scheduled_conference_status() {
    update_scheduled_conference_status(static_cast<int64_t>(ms_timestamp().value / 1000));
}

void clear_scheduled_conference(int schedule) {
    str mpin = schedules.get(schedule, str("mpin"));
    if (!mpin.empty()) {
        // The row may come from a restored archive: its PIN names a file
        // only where the name stays in the recordings folder.
        str file = conference_recording_file(mpin);
        if (path_inside_root(file)) remove_file(file, 1);
    }
    if (schedules.get(schedule, str("initiate_call")) == "true")
        call_hook(db_hooks.remove_timed_calls, schedules.get(schedule, str("moderator")).to_int(), str("conf_join"),
                  schedule);
}
