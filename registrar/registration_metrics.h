// The REGISTER timings and counts of one trunk and the "x-RegData" report
// made from them. Kept inside the trunk record and used by the trunk
// registration code under srv_run_mutex; it never logs and never posts.
#pragma once

#include "core/clock.h"
#include "core/str.h"

class registration_metrics {
public:
    int report_interval = 300;  // seconds
    rtimestamp request_start;   // the open REGISTER; unset when none
    rtimestamp last_report;     // unset until the first interval starts
    str rpn;
    str rcn;
    bool rcc = false;
    bool frg = false;
    int rrd = 0;  // ms
    int rrs = 0;
    int duration_sum = 0;  // ms
    int duration_count = 0;
    int rsc = 0;
    int rsr = 0;
    int rfc = 0;
    int rft = 0;
    int rfu = 0;
    int rdu = 0;

    // A REGISTER went out to the registrar host rpn_text.
    void request_sent(const str& rpn_text, const str& rcn_text);
    // A response to the open REGISTER with the refresh interval it gave
    // (below 1 for none); the report text, or empty when none is due.
    str response_received(int status, int refresh_interval);
    str report_text(bool per_registration) const;
    // The clock; tests move it.
    static rtimestamp now();
    static rtimestamp (*clock)();
};
