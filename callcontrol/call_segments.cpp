// Segment clocks of call objects and their summary rows in `cdri`.
// Control side, under ctrl_run_mutex.
#include "callcontrol/call_segments.h"

#include <iterator>

#include "callcontrol/call_apps.h"
#include "callcontrol/call_hooks.h"
#include "callcontrol/call_model.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "db/tables.h"
#include "settings/settings_registry.h"

namespace {

// Adds the milliseconds to a duration column of the call object.
void add_duration(int call_object, const str& column, int ms) {
    int total = cobjs.get_int(call_object, column) + ms;
    cobjs.set(call_object, column, str(total, 0), db_table::to_file, db_table::notify);
}

// The summary row's columns and the call-object columns they copy, as
// column names that each access takes as they are (no text made for them).
struct summary_column {
    column_name row;
    column_name call;
};
constexpr summary_column summary_columns[] = {
    {"cid", "id"}, {"y", "type"}, {"u", "iu"},  {"e", "ia"},  {"f", "from"}, {"t", "to"},  {"d", "domain"},
    {"l", "lang"}, {"s", "ss"},   {"di", "dw"}, {"dr", "dr"}, {"dt", "dt"},  {"dh", "dh"}, {"r", "tr"},
};

void write_summary_row(int call_object, const ms_timestamp& now) {
    constexpr int count = static_cast<int>(std::size(summary_columns));
    str values[count];
    for (int i = 0; i < count; i++) values[i] = cobjs.get(call_object, summary_columns[i].call);
    // Made whole: each index gets the row's entry once, under its value.
    auto cell = [&](int i) { return cell_value{summary_columns[i].row, values[i]}; };
    static_assert(count == 14, "one cell below for each summary column");
    int row = cdri.new_row_with({cell(0), cell(1), cell(2), cell(3), cell(4), cell(5), cell(6), cell(7), cell(8),
                                 cell(9), cell(10), cell(11), cell(12), cell(13)});
    if (!row) return;
    // The row stays for as long as the records are kept, long after the
    // call: its values (the parties and the call's id are views of the bus
    // message the call came in with) go into one text of exactly their
    // size, so that neither its cells nor the column indexes keep that
    // message alive, and the row keeps no slot of 16 bytes per column.
    cdri.pack_row(row);
    cdri.write_row(row, true);
    call_hook(call_hooks.expire_cdr_rows, static_cast<int>(setting::cdr_keep), now.value, cdri, str("s"), str());
}

}  // namespace

void set_call_segment(int call_object, const str& type) {
    ms_timestamp now;
    str running = cobjs.get(call_object, "st");
    if (running == type) return;
    if (!running.empty()) {
        int elapsed = now.ms_since(ms_timestamp(cobjs.get(call_object, "ss")));
        if (running == c_segment_waiting || running == c_segment_ringing || running == c_segment_talking)
            add_duration(call_object, running, elapsed);
    }
    cobjs.set(call_object, "ss", now.to_text(), db_table::to_file, db_table::notify);
    cobjs.set(call_object, "st", type, db_table::to_file, db_table::notify);
    if (!type.empty()) return;
    str hold_start = cobjs.get(call_object, "hs");
    if (!hold_start.empty()) {
        add_duration(call_object, str("dh"), now.ms_since(ms_timestamp(hold_start)));
        cobjs.set(call_object, "hs", str(), db_table::to_file, db_table::notify);
    }
    const call_app* app = find_call_app(cobjs.get(call_object, "type"));
    if (app && (app->flags & app_queue_timing)) call_hook(call_hooks.acd_timing_ended, call_object);
    write_summary_row(call_object, now);
}
