// Call records: the trunk and extension records of a removed leg, their
// expiry and trimming, and the hand-over to graphs, mail and delivery.
// Control side, under ctrl_run_mutex.
#include "routing/call_records.h"

#include "bus/recording_messages.h"
#include "core/clock.h"
#include "core/constant_strings.h"
#include "core/hooks.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/account_settings.h"
#include "db/db_table.h"
#include "db/tables.h"
#include "db/time_zones.h"
#include "routing/cdr_delivery.h"
#include "routing/cdr_mail.h"
#include "routing/mos_graph.h"
#include "routing/routing_hooks.h"
#include "settings/settings_registry.h"

namespace {

constexpr int step_limit = 25;

bool within_mos(int mos, int low, int high) { return mos >= low && mos <= high; }

// Whole seconds of an ms_timestamp text.
int64_t whole_seconds(const str& time) { return static_cast<int64_t>(ms_timestamp(time).seconds()); }

// The account name of an account column; empty when it is empty or 0.
str account_name(const str& account) {
    int id = account.to_int();
    return id > 0 ? user_name(id) : str();
}

bool recordings_go_with_rows() { return ctrl_read_registry(setting::delete_rec) == "true"; }

// Deletes the row, and with it its recording when recordings go with rows.
void delete_record_row(db_table& table, int row, const str& recording_column) {
    if (!recording_column.empty() && recordings_go_with_rows()) {
        str location = table.get(row, recording_column);
        if (!location.empty()) post_delete_file(location, false);
    }
    table.delete_row(row);
}

// The records are made whole (new_row_with): each index gets the new row's
// entry once, under its value.
void write_trunk_record(const cdr_values& v) {
    int row = cdrt.new_row_with({{"cid", v.primary_id},
                                 {"f", v.from},
                                 {"t", v.to},
                                 {"o", v.direction},
                                 {"r", v.remote},
                                 {"l", v.local},
                                 {"i", v.trunk},
                                 {"u", v.cost},
                                 {"d", str(v.domain, 0)},
                                 {"s", v.start},
                                 {"c", v.connect},
                                 {"e", v.end},
                                 {"p", v.source},
                                 {"vq", v.report},
                                 {"cmc", v.cmc},
                                 {"rec", v.recording},
                                 {"y", v.type},
                                 {"x", v.ia_name},
                                 {"tc", v.codec},
                                 // The column is labelled as the listening quality.
                                 {"mos", within_mos(v.listening_mos, 1, 50) ? str(v.listening_mos, 0) : str("NR")}});
    if (!row) return;
    // Kept for days, in thousands: the values in one text of exactly
    // their size instead of a slot of 16 bytes per column beside them.
    cdrt.pack_row(row);
    cdrt.write_row(row, true);
    expire_cdr_rows(setting::cdr_keep, v.end_ms, cdrt, str("s"), str("rec"));
}

// Whether the extension of the leg has a record of this call already (one
// of its other phones rang too).
bool recorded_for_extension(const cdr_values& v) {
    str extension(v.extension, 0);
    for (int row : cdre.search("i", v.object_id, db_table::no_limit, 0, false))
        if (cdre.get(row, "u") == extension) return cdre.get(row, "f") == v.from;
    return false;
}

// Whether an outbound leg of a missed call is the first one recorded for
// its call object. Besides the calls that the extension's own call logic
// marks as missed, an extension misses a hunt group's call that rang it
// and that nobody answered, a call that rang it and went on to its
// mailbox, and a call that rang it unanswered and went on to a forward
// (on no answer, on busy) whether or not it was answered there: without a
// record they would be in none of the extension's lists.
bool is_missed_call(const cdr_values& v) {
    if (v.inbound) return false;
    if (v.reason == "missed") {
        int first = cdre.find("i", v.object_id);
        return !first || cdre.get(first, "f") != v.from;
    }
    if (!v.connect.empty()) return false;
    bool unanswered_group = v.type == c_type_hunt && v.call_state != c_connected;
    bool to_own_mailbox = v.type == c_type_mailbox && v.iu == str(v.extension, 0);
    return (unanswered_group || to_own_mailbox || v.left_unanswered) && !recorded_for_extension(v);
}

int write_extension_record(const cdr_values& v, bool missed) {
    int row = cdre.new_row_with({{"cid", v.primary_id},
                                 {"i", v.object_id},
                                 {"f", v.from},
                                 {"t", v.to},
                                 {"o", v.direction},
                                 {"u", str(v.extension, 0)},
                                 {"r", v.leg_to},
                                 {"d", str(v.domain, 0)},
                                 {"s", v.start},
                                 {"c", v.connect},
                                 {"e", v.end},
                                 {"p", v.source},
                                 {"vq", v.report},
                                 {"ct", str(v.inbound ? "d"
                                            : missed  ? "m"
                                                      : "r")},
                                 {"cmc", v.cmc},
                                 {"rec", v.recording},
                                 {"y", v.type},
                                 {"xc", v.codec}});
    if (!row) return 0;
    // Kept like the trunk records: one text of the values' own size.
    cdre.pack_row(row);
    cdre.write_row(row, true);
    expire_cdr_rows(setting::cdr_keep, v.end_ms, cdre, str("s"), str("rec"));
    return row;
}

// Keeps at most the extension's max_cdrs rows (100 when empty), oldest
// first out, at most 25 per record.
void trim_extension_history(int extension) {
    str limit_text = users.get(extension, "max_cdrs");
    int limit = limit_text.empty() ? 100 : limit_text.to_int();
    if (limit < 0) limit = 0;
    str key(extension, 0);
    int count = cdre.count("u", key);
    for (int i = 0; i < step_limit && count > limit; i++) {
        std::set<int> oldest = cdre.search("u", key, 1, 0, false);
        if (oldest.empty()) return;
        delete_record_row(cdre, *oldest.begin(), str("rec"));
        count--;
    }
}

// The MOS of each of the n metrics (at most two), from one pass over the
// report: a call's record takes two of them from the same report.
void parse_vq_mos_each(const str& report, const str* metrics, int* mos, int n) {
    int local[2] = {127, 127}, remote[2] = {127, 127};
    int* current = nullptr;
    // The texts looked for, made once: a text made for each look-up was a
    // block taken and given back for every line and token of the report.
    const str& blanks = str::lws;
    static const str colon_mark(":"), equals_mark("="), dot_mark(".");
    for (int at = 0; at < report.length();) {
        str rest = report.substr(at);
        int end = rest.find(str::newline);
        str line = end < 0 ? rest : rest.left(end);
        at += end < 0 ? rest.length() : end + 1;
        int colon = line.find(colon_mark);
        str name = (colon < 0 ? line : line.left(colon)).trim(blanks);
        if (name.equals_nocase("LocalMetrics")) {
            current = local;
        } else if (name.equals_nocase("RemoteMetrics")) {
            current = remote;
        } else if (name.equals_nocase("QualityEst") && colon >= 0) {
            str tokens = line.substr(colon + 1).trim(blanks);
            while (!tokens.empty()) {
                int blank = tokens.find(str::space);
                str token = blank < 0 ? tokens : tokens.left(blank);
                tokens = blank < 0 ? str() : tokens.substr(blank + 1);
                int equals = token.find(equals_mark);
                if (equals < 0) continue;
                str token_name = token.left(equals).trim(blanks);
                for (int m = 0; m < n; m++) {
                    if (!token_name.equals_nocase(metrics[m])) continue;
                    str value = token.substr(equals + 1).trim(blanks);
                    int dot = value.find(dot_mark);
                    str whole = dot < 0 ? value : value.left(dot), tenths = dot < 0 ? str() : value.substr(dot + 1);
                    if (current) current[m] = whole.to_int() * 10 + tenths.to_int();
                }
            }
        }
    }
    for (int m = 0; m < n; m++) {
        bool local_ok = within_mos(local[m], 10, 50), remote_ok = within_mos(remote[m], 10, 50);
        mos[m] = local_ok && remote_ok ? (local[m] + remote[m] + 1) / 2
                 : local_ok            ? local[m]
                 : remote_ok           ? remote[m]
                                       : 127;
    }
}

}  // namespace

cdr_values gather_cdr_values(int call_object, int leg, uint64_t now_ms) {
    cdr_values v;
    v.call_object = call_object;
    v.trunk = legs.get(leg, "trunk");
    if (v.trunk.is_integer()) {
        v.trunk_id = v.trunk.to_int();
        if (v.trunk_id > 0) v.trunk_name = trunks.get(v.trunk_id, "name");
    }
    str ext = legs.get(leg, "ext");
    v.extension = ext.is_integer() ? ext.to_int() : 0;
    v.end_ms = now_ms;
    v.end = ms_timestamp(now_ms).to_text();
    v.object_id = cobjs.get(call_object, "id");
    str cdrid = cobjs.get(call_object, "cdrid");
    v.primary_id = cdrid.empty() ? v.object_id : cdrid;
    v.call_id = legs.get(leg, "cid");
    v.inbound = legs.cell_is(leg, "inbound", "true");
    v.direction = str(v.inbound ? "I" : "O");
    v.start = legs.get(leg, "start");
    v.connect = legs.get(leg, "connect");
    v.leg_to = legs.get(leg, "to");
    v.remote = legs.get(leg, "cr");
    v.charged = legs.get(leg, "cu");
    v.cost = legs.get(leg, "cc");
    v.source = legs.get(leg, "source");
    v.recording = legs.get(leg, "rec");
    v.report = legs.get(leg, "stat");
    v.codec = legs.get(leg, "codec");
    v.domain = cobjs.get_int(call_object, "domain");
    v.from = cobjs.get(call_object, "from");
    v.to = cobjs.get(call_object, "to");
    v.cmc = cobjs.get(call_object, "cmc");
    v.lang = cobjs.get(call_object, "lang");
    v.iu = cobjs.get(call_object, "iu");
    v.ia = cobjs.get(call_object, "ia");
    v.type = cobjs.get(call_object, "type");
    v.segment_start = cobjs.get(call_object, "ss");
    v.waited = cobjs.get(call_object, "dw");
    v.rang = cobjs.get(call_object, "dr");
    v.held = cobjs.get(call_object, "dh");
    v.reason = cobjs.get(call_object, "tr");
    v.call_state = cobjs.get(call_object, "state");
    v.left_unanswered = legs.cell_is(leg, "missed", "true");
    if (!v.connect.empty()) {
        int64_t talk = static_cast<int64_t>(now_ms / 1000) - whole_seconds(v.connect);
        v.talk_seconds = talk > 0 ? static_cast<int>(talk) : 0;
    }
    v.local = account_name(v.charged);
    v.ia_name = account_name(v.ia);
    v.domain_name = domain_name(v.domain);
    v.domain_zone = domain_timezone(v.domain);
    // The call quality and the listening quality, from one pass.
    static const str metrics[2] = {str("MOSCQ"), str("MOSLQ")};
    int mos[2] = {127, 127};
    parse_vq_mos_each(v.report, metrics, mos, 2);
    v.mos = mos[0];
    v.listening_mos = mos[1];
    return v;
}

void write_cdr(int call_object, int leg) {
    // The rows pack their own values (pack_row), so that the records keep
    // no view of the texts the call came with; the values gathered here
    // live only for this call.
    cdr_values v = gather_cdr_values(call_object, leg, ms_timestamp().value);

    if (within_mos(v.mos, 1, 50)) {
        uint64_t start = static_cast<uint64_t>(whole_seconds(v.start)), end = v.end_ms / 1000;
        mark_mos_graph(v.mos, start, end, v.trunk_id, v.extension);
        mark_mos_graph(v.mos, start, end, 0, 0);
    }

    if (!v.trunk.empty()) write_trunk_record(v);

    if (v.extension) {
        bool missed = is_missed_call(v);
        int row = !v.connect.empty() || missed ? write_extension_record(v, missed) : 0;
        trim_extension_history(v.extension);
        if (row && cdre.has_row(row) && get_extension_setting(v.extension, "email_all") == "true")
            mail_extension_cdr(row);
        // Phones that show the call list fetch it again.
        call_hook(routing_hooks.send_call_list_event, v.extension);
    }

    deliver_cdr(v);
}

int parse_vq_mos(const str& report, const str& metric) {
    int mos = 127;
    parse_vq_mos_each(report, &metric, &mos, 1);
    return mos;
}

str cdr_time_text(int64_t seconds, const str& zone) {
    local_time t = get_localtime3(seconds, zone.empty() ? str("GMT") : zone);
    return str_format("%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

int64_t parse_duration_suffix(const str& text) {
    str t = text.trim(str::lws);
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
    int64_t keep = parse_duration_suffix(ctrl_read_registry(keep_setting));
    int64_t now = static_cast<int64_t>(now_ms / 1000);
    for (int i = 0; i < step_limit; i++) {
        int row = table.first_row();
        if (!row) break;
        str time = table.get(row, time_column);
        if (!time.empty() && now - whole_seconds(time) <= keep) break;
        delete_record_row(table, row, recording_column);
    }
    // Rows trimmed by count take their recordings along as well: a recording
    // whose record is gone is named nowhere and would never be removed.
    int limit = ctrl_read_registry(setting::max_cdr_num).to_int();
    if (limit < 0) limit = 0;
    for (int i = 0; i < step_limit && table.size() > limit; i++) {
        int row = table.first_row();
        if (!row) break;
        delete_record_row(table, row, recording_column);
    }
}
