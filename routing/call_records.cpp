// Call records: the leg records that call control hands over and the
// expiry of record tables. Control side, under ctrl_run_mutex.
#include "routing/call_records.h"

#include "core/clock.h"
#include "db/db_table.h"
#include "settings/settings_registry.h"

void write_cdr(int call_object, int leg) {
    (void)call_object;
    (void)leg;
}

int64_t parse_duration_suffix(const str& text) {
    str t = text.trim(str(" \t"));
    if (t.empty()) return 0;
    int64_t n = t.to_int();
    switch (t.at(t.length() - 1)) {
    case 'm': return n * 60;
    case 'h': return n * 3600;
    case 'd': return n * 86400;
    case 'w': return n * 604800;
    default: return n;
    }
}

void expire_cdr_rows(int keep_setting, uint64_t now_ms, db_table& table, const str& time_column,
                     const str& recording_column) {
    (void)recording_column;
    int64_t keep = parse_duration_suffix(ctrl_read_registry(keep_setting));
    int64_t now = static_cast<int64_t>(now_ms / 1000);
    for (int i = 0; i < 25; i++) {
        int row = table.first_row();
        if (!row) return;
        str time = table.get(row, time_column);
        if (!time.empty() && now - static_cast<int64_t>(ms_timestamp(time).seconds()) <= keep) return;
        table.delete_row(row);
    }
}
