#include "server/capture_actions.h"

#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/http_session.h"
#include "server/pcap.h"
#include "web/actions/form_actions.h"

void run_start_pcap(form_context& c) {
    str device = c.argument("device").trim(str::lws);
    log_line(log_webserver, level_info, "Start PCAP capture on device %s", &device);
    pcap_stop();
    if (device.empty()) {
        report_error(c.session, "res_capture_name_interface",
                     "Name the network interface to capture, for example eth0.");
        return;
    }
    if (pcap_start(device))
        report_result(c.session, "res_capture_started", "Capturing on {0}; download trace.pcap to see it.", {device});
    else
        report_error(c.session, "res_capture_not_started",
                     "The capture on {0} could not start: check the interface name (the log says why).", {device});
}
const form_action start_pcap_action{"start_pcap", form_test::any, guard_admin, run_start_pcap, 370};

void run_stop_pcap(form_context& c) {
    pcap_stop();
    report_result(c.session, "res_capture_stopped", "The capture was stopped.");
}
const form_action stop_pcap_action{"stop_pcap", form_test::any, guard_admin, run_stop_pcap, 380};
