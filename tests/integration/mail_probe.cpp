// The server with mails that nothing in it sends on demand yet: two seconds
// after the start it queues the administrators' test mail (the body of the
// web interface's test action, whose form does not exist yet), the
// performance report with the day's four graphs as the performance timer
// sends it at midnight, and the trunk call-record report of domain 1 as the
// midnight jobs send it, once in each delivery mode (inline, "html" and
// "txt", to cdr-inline@, cdr-html@ and cdr-txt@example.com).
#include "core/timer.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "email/report_emails.h"
#include "routing/mos_graph.h"
#include "server/performance.h"
#include "server/program_main.h"
#include "server/wiring.h"
#include "settings/settings_registry.h"

namespace {

timeout probe_timer;

void send_probe_mails() {
    send_test_email();
    send_performance_email(ctrl_read_registry(setting::email_list_performance), performance_graph_bmp(),
                           key_graph_bmp(str()), registration_graph_bmp(), render_mos_graph(0, 0, 1));
    // The records are read in the background after the start; the midnight
    // jobs find them loaded.
    load_cdr_tables();
    send_cdr_report_email(1, str("cdr-inline@example.com"), str());
    send_cdr_report_email(1, str("cdr-html@example.com"), str("html"));
    send_cdr_report_email(1, str("cdr-txt@example.com"), str("txt"));
}

void schedule_probe_mails() {
    probe_timer.callback(http_thread_queue, rtimestamp::from_seconds(2), callback_argument(send_probe_mails));
}

}  // namespace

int main(int argc, char** argv) {
    after_install_hooks = schedule_probe_mails;
    return program_main(argc, argv);
}
