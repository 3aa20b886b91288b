// The call records as call control reaches them: the records of a leg
// that is being removed, and the expiry of a record table by age. Control
// side, under ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "core/str.h"

class db_table;

// The records of the leg (its row and its call object's still exist). The
// trunk and extension records are not kept yet, so nothing is written.
void write_cdr(int call_object, int leg);

// Up to 25 of the table's oldest rows whose time column is older than the
// duration of the keep setting (a number with an optional unit s, m, h, d
// or w) are deleted. The recording column names the recording of a row in
// the trunk and extension records; their files are not removed here yet.
void expire_cdr_rows(int keep_setting, uint64_t now_ms, db_table& table, const str& time_column,
                     const str& recording_column);

// Seconds of a duration text: a number with an optional unit s, m (x60),
// h (x3600), d (x86400) or w (x604800); empty gives 0.
int64_t parse_duration_suffix(const str& text);
