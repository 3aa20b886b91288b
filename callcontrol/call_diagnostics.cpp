// The call-object table of the administration pages and the sweep of
// expired legs. Control side, under ctrl_run_mutex; the sweep looks at the
// call ports under srv_run_mutex, taken after ctrl_run_mutex.
#include "callcontrol/call_diagnostics.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "bus/bus.h"
#include "callcontrol/call_lifecycle.h"
#include "callport/call_port.h"
#include "core/clock.h"
#include "core/file.h"
#include "core/html_text.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "settings/settings_registry.h"

namespace {

struct row_line {
    const char* text;  // one "%s" per column
    const char* columns[6];
};

const row_line call_rows[] = {
    {"<tr><td colspan=\"2\">state=%s primary_leg=%s</td></tr>\r\n", {"state", "leg"}},
    {"<tr><td colspan=\"2\"></td></tr>\r\n", {}},
    {"<tr><td colspan=\"2\">from=%s to=%s</td></tr>\r\n", {"from", "to"}},
    {"<tr><td colspan=\"2\">segment_start=%s segment_type=%s</td></tr>\r\n", {"ss", "st"}},
    {"<tr><td colspan=\"2\">duration_ivr=%s duration_ring=%s duration_talk=%s</td></tr>\r\n", {"dw", "dr", "dt"}},
    {"<tr><td colspan=\"2\">hold_start=%s duration_hold=%s</td></tr>\r\n", {"hs", "dh"}},
    {"<tr><td colspan=\"2\">termination_reason=%s</td></tr>\r\n", {"tr"}},
    {"<tr><td colspan=\"2\">ivr_type=%s ivr_user=%s ivr_extension=%s</td></tr>\r\n", {"type", "iu", "ia"}},
    {"<tr><td colspan=\"2\">ivr_state=%s</td></tr>\r\n", {"is"}},
    {"<tr><td colspan=\"2\">lang=%s ivr_files=%s</td></tr>\r\n", {"lang", "if"}},
    {"<tr><td colspan=\"2\">ivr_var1=%s ivr_var2=%s ivr_var3=%s ivr_var4=%s ivr_var5=%s ivr_var6=%s</td></tr>\r\n",
     {"i1", "i2", "i3", "i4", "i5", "i6"}},
    {"<tr><td colspan=\"2\">clip=%s</td></tr>\r\n", {"clip"}},
    {"<tr><td colspan=\"2\">loop=%s history=%s diversion=%s</td></tr>\r\n", {"loop", "history", "diversion"}},
    {"<tr><td colspan=\"2\">cmc=%s priority=%s</td></tr>\r\n", {"cmc", "priority"}},
};

const row_line leg_rows[] = {
    {"<tr><td></td><td>extension=%s trunk=%s</td></tr>\r\n", {"ext", "trunk"}},
    {"<tr><td></td><td>registration=%s</td></tr>\r\n", {"reg"}},
    {"<tr><td></td><td>inbound=%s from=%s to=%s</td></tr>\r\n", {"inbound", "from", "to"}},
    {"<tr><td></td><td>state=%s</td></tr>\r\n", {"state"}},
    {"<tr><td></td><td>start=%s connect=%s</td></tr>\r\n", {"start", "connect"}},
    {"<tr><td></td><td>group_party=%s</td></tr>\r\n", {"party"}},
    {"<tr><td></td><td>charge_user=%s charge_remote_party=%s charge_price=%s charge_duration=%s "
     "charge_cost=%s</td></tr>\r\n",
     {"cu", "cr", "cp", "cd", "cc"}},
    {"<tr><td></td><td>secure=%s codec=%s</td></tr>\r\n", {"sec", "codec"}},
    {"<tr><td></td><td>tap=%s listener=%s</td></tr>\r\n", {"tap", "listener"}},
    {"<tr><td></td><td>source=%s</td></tr>\r\n", {"source"}},
    {"<tr><td></td><td>rec=%s</td></tr>\r\n", {"rec"}},
    {"<tr><td></td><td>picture=%s</td></tr>\r\n", {"pic"}},
    {"<tr><td></td><td>dp_prio=%s</td></tr>\r\n", {"prio"}},
    {"<tr><td></td><td>tapi=%s</td></tr>\r\n", {"tapi"}},
};

const char* const dump_columns[][2] = {
    {"reference", "ref"},     {"call_id", "id"},
    {"extension", "ext"},     {"trunk", "trunk"},
    {"registration", "reg"},  {"inbound", "inbound"},
    {"from", "from"},         {"to", "to"},
    {"state", "state"},       {"start", "start"},
    {"connect", "connect"},   {"dtmf_stamp", "stamp"},
    {"charge_user", "cu"},    {"charge_remote_party", "cr"},
    {"charge_price", "cp"},   {"charge_duration", "cd"},
    {"charge_cost", "cc"},    {"secure", "sec"},
    {"codec", "codec"},       {"tap", "tap"},
    {"listener", "listener"}, {"source", "source"},
    {"rec", "rec"},           {"picture", "pic"},
    {"dp_prio", "prio"},      {"tapi", "tapi"},
};

// The line with each "%s" replaced by the escaped value of its column.
str fill(const row_line& line, db_table& table, int row) {
    str out;
    const char* p = line.text;
    int k = 0;
    while (*p) {
        if (p[0] == '%' && p[1] == 's') {
            out += html_escape(table.get(row, str(line.columns[k++])));
            p += 2;
            continue;
        }
        out.append_char(*p++);
    }
    return out;
}

// Whether a call port still serves the leg's dialog.
bool port_serves_leg(int leg) {
    str port = legs.get(leg, "id");
    if (!port.is_integer() || !is_call_port(port.to_int()) || !call_ports) return false;
    mutex_hold hold(srv_run_mutex, "remove_expired_legs", __LINE__);
    const call_port& p = call_ports[port.to_int()];
    return !p.is_free() && p.call_id == legs.get(leg, "cid");
}

// What the last walk over every leg leaves the sweeps after it: a leg gets
// its start once, when it is made, so until the cut-off passes the earliest
// start the walk kept, only the legs made since (numbered from next_id on)
// can have expired.
struct sweep_memory {
    int64_t earliest = INT64_MAX;  // ms; the earliest start of a leg kept
    int walked_below = 0;          // legs.next_id at that walk
};
sweep_memory sweep;

}  // namespace

str write_call_debug_table() {
    str out;
    for (int c : cobjs.list_rows(db_table::no_limit, 0, false)) {
        str domain = html_escape(cobjs.get(c, "domain")), id = html_escape(cobjs.get(c, "id"));
        out += str_format("<tr><td colspan=\"2\">cobj=%d domain=%s cid=%s</td></tr>\r\n", c, &domain, &id);
        for (const row_line& line : call_rows) out += fill(line, cobjs, c);
        for (int leg : legs.search("ref", str(c, 0), db_table::no_limit, 0, false)) {
            str ref = html_escape(legs.get(leg, "ref")), port = html_escape(legs.get(leg, "id"));
            str cid = html_escape(legs.get(leg, "cid"));
            out += str_format("<tr><td width=\"50\"></td><td>leg=%d reference=%s call port=%s call id=%s</td></tr>\r\n",
                              leg, &ref, &port, &cid);
            for (const row_line& line : leg_rows) out += fill(line, legs, leg);
        }
    }
    return out;
}

void remove_expired_legs() {
    int max_duration = ctrl_read_registry(setting::max_call_duration).to_int();
    int64_t limit = max_duration > 0 ? int64_t(max_duration) + 600 : 28800;
    int64_t cut_off = static_cast<int64_t>(ms_timestamp().value) - limit * 1000;
    // Run at every call's end: the ages are read straight from the rows,
    // of every leg only when an older one may have expired (numbering that
    // started again counts as that too), else of the legs made since the
    // last such walk; only the expired legs are gone through below.
    int position = legs.column_position("start");
    if (position < 0) return;
    bool every_leg = cut_off > sweep.earliest || legs.next_id < sweep.walked_below;
    auto r = every_leg ? legs.rows.begin() : legs.rows.lower_bound(sweep.walked_below);
    int64_t earliest = every_leg ? INT64_MAX : sweep.earliest;
    std::vector<int> expired;
    for (; r != legs.rows.end(); ++r) {
        const str& start = r->second.value(position);
        if (start.empty()) continue;
        int64_t at = static_cast<int64_t>(ms_timestamp(start).value);
        if (at < cut_off)
            expired.push_back(r->first);
        else if (at < earliest)
            earliest = at;
    }
    sweep.earliest = earliest;
    sweep.walked_below = legs.next_id;
    for (int leg : expired) {
        // Removing one leg may have ended others of its call.
        if (!legs.has_row(leg)) continue;
        if (port_serves_leg(leg)) {
            log_line(log_general, level_info, "Expired leg %d: its call port still serves the dialog", leg);
            // Looked at again by the next sweep, which then walks every leg.
            sweep.earliest = std::min(sweep.earliest, static_cast<int64_t>(ms_timestamp(legs.get(leg, "start")).value));
            continue;
        }
        str dump;
        for (const auto& column : dump_columns) {
            str value = legs.get(leg, str(column[1]));
            dump += str_format("%S: %s\r\n", column[0], &value);
        }
        if (log_enabled(log_general, level_always))
            log_add_message(log_general, level_always, str("Removing expired call"), dump);
        remove_leg(legs.get_int(leg, "ref"), leg, str("timeout"), str());
        write_file(dump, str_format("expired-%d.txt", leg));
    }
}
