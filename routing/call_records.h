// Call records: what call control hands over when it removes a leg. The
// writer keeps the trunk records (`cdrt`) and the extension records
// (`cdre`), marks the voice-quality graphs, mails the extension its record
// and hands the record to the domain's delivery addresses. Control side,
// under ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "core/str.h"

class db_table;

// The values of one record, gathered once from the leg and its call object
// as the writer starts; every row cell, mail line and delivery field of the
// record comes from here.
struct cdr_values {
    int call_object = 0;  // the call object's row
    str primary_id;       // the call object's cdrid, else its id
    str object_id;        // the call object's id
    str call_id;          // the leg's SIP Call-ID
    bool inbound = false;
    str direction;  // "I" or "O"
    str start;      // the leg's start, ms_timestamp text
    str connect;    // empty when never answered
    str end;        // when the writer ran
    uint64_t end_ms = 0;
    int talk_seconds = 0;
    str leg_to;
    str remote;   // the leg's cr
    str charged;  // the leg's cu as stored
    str local;    // primary alias name of cu
    str cost;     // the leg's cc
    str source;
    str recording;
    str report;  // the voice-quality report
    str codec;
    str trunk;         // the leg's trunk column as stored
    int trunk_id = 0;  // 0 unless that column is an integer
    str trunk_name;
    int extension = 0;
    str from, to, cmc, lang, iu, ia, ia_name, type, segment_start, waited, rang, held, reason;
    str call_state;                // the call object's state
    bool left_unanswered = false;  // the extension's phone rang and the call went on elsewhere
    int domain = 0;
    str domain_name;
    str domain_zone;
    int mos = 127;            // MOS x 10 of the conversational quality (graphs, alerts)
    int listening_mos = 127;  // MOS x 10 of the listening quality (the cdrt column)
};

// The records of the leg (its row and its call object's still exist, and
// the leg's voice-quality report is in its stat column).
void write_cdr(int call_object, int leg);

// The record's values as write_cdr gathers them, with the end time given.
cdr_values gather_cdr_values(int call_object, int leg, uint64_t now_ms);

// MOS x 10 of a voice-quality report for the metric (the token name of its
// QualityEst lines, "MOSCQ" or "MOSLQ"): the mean of the local and remote
// values when both are within 10..50, else the one that is; 127 when none.
int parse_vq_mos(const str& report, const str& metric = str("MOSCQ"));

// YYYYMMDDhhmmss of the time in the named zone ("GMT" when empty).
str cdr_time_text(int64_t seconds, const str& zone);

// Up to 25 of the table's oldest rows whose time column is older than the
// duration of the keep setting (a number with an optional unit s, m, h, d
// or w) are deleted, then up to 25 more while the table holds more than
// max_cdr_num rows. With delete_rec "true", a deleted row's recording (in
// the recording column, when one is given) is deleted with it.
void expire_cdr_rows(int keep_setting, uint64_t now_ms, db_table& table, const str& time_column,
                     const str& recording_column);

// Seconds of a duration text: a number with an optional unit s, m (x60),
// h (x3600), d (x86400) or w (x604800); empty gives 0.
int64_t parse_duration_suffix(const str& text);
