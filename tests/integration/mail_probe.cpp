// The server with two mails that nothing in it sends on demand yet: two
// seconds after the start it queues the administrators' test mail (the
// body of the web interface's test action, whose form does not exist yet)
// and the performance report with the day's four graphs as the performance
// timer sends them at midnight.
#include "core/timer.h"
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
}

void schedule_probe_mails() {
    probe_timer.callback(http_thread_queue, rtimestamp::from_seconds(2), callback_argument(send_probe_mails));
}

}  // namespace

int main(int argc, char** argv) {
    after_install_hooks = schedule_probe_mails;
    return program_main(argc, argv);
}
