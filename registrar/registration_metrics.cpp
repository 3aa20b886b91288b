// The per-trunk REGISTER metrics and their report. Called by the trunk
// registration code under srv_run_mutex; sums saturate instead of
// overflowing, so a long-lived trunk never reports negative numbers.
#include "registrar/registration_metrics.h"

#include <climits>

#include "core/str_format.h"

namespace {

rtimestamp steady_now() { return rtimestamp::current(); }

void add_saturated(int& total, int amount) {
    if (amount > 0 && total > INT_MAX - amount)
        total = INT_MAX;
    else
        total += amount;
}

}  // namespace

rtimestamp (*registration_metrics::clock)() = steady_now;

rtimestamp registration_metrics::now() { return clock(); }

void registration_metrics::request_sent(const str& rpn_text, const str& rcn_text) {
    request_start = now();
    rpn = rpn_text;
    if (rcn_text != rcn && !rcn.empty()) rcc = true;
    rcn = rcn_text;
}

str registration_metrics::response_received(int status, int refresh_interval) {
    if (!request_start.is_set()) return str();
    if (status < 200) return str();
    rtimestamp t = now();
    rrd = t.ms_since(request_start);
    if (rrd < 0) rrd = 0;
    request_start.clear();
    rrs = status;
    if (status <= 299) {
        add_saturated(duration_sum, rrd);
        add_saturated(duration_count, 1);
        add_saturated(rsc, 1);
    } else {
        add_saturated(rfc, 1);
        if (status == 408)
            add_saturated(rft, 1);
        else if (status == 401 || status == 407)
            add_saturated(rfu, 1);
    }
    str text;
    if (report_interval <= refresh_interval) {
        text = report_text(true);
    } else if (!last_report.is_set()) {
        last_report = t;
    } else if (t.seconds_since(last_report) >= report_interval) {
        text = report_text(false);
    }
    if (!text.empty()) {
        last_report = t;
        rcc = false;
        frg = false;
        duration_sum = duration_count = rsc = rfc = rft = rfu = 0;
    }
    return text;
}

str registration_metrics::report_text(bool per_registration) const {
    str out = str_format("x-RegData: RPN=%s", &rpn);
    if (!rcn.empty()) out += str_format("RCN=%s", &rcn);
    if (rcc) out += "RCC";
    out += "\r\n";
    if (per_registration) {
        out += "x-RegMetrics:";
        if (frg) out += " FRG\r\n";
        out += str_format(" RRD=%d RRS=%d\r\n", rrd, rrs);
        return out;
    }
    int rmd = 0;
    if (duration_count > 0)
        rmd = static_cast<int>((static_cast<long long>(duration_sum) + duration_count / 2) / duration_count);
    out += str_format("x-RegIntMetrics: RMD=%d RSC=%d", rmd, rsc);
    if (rsr > 0) out += str_format(" RSR=%d", rsr);
    if (rfc > 0) out += str_format(" RFC=%d", rfc);
    if (rft > 0) out += str_format(" RFT=%d", rft);
    if (rfu > 0) out += str_format(" RFU=%d", rfu);
    out += str_format(" RDU=%d\r\n", rdu);
    return out;
}
