// Builders and handlers of DialogResponse, DialogHangup, DialogTimoutReport,
// SetDialogTimeout and ClearDialogTimeout. Control-side code runs under
// ctrl_run_mutex, server-side code under srv_run_mutex; a command for a
// port that serves another call by now is left alone. They go across as
// values, printed only when a queue is shown.
#include "bus/dialog_response_messages.h"

#include <utility>

#include "bus/bus.h"

void post_dialog_response(const dialog_response_args& args) {
    post_control_values(BUS_ENCODE("DialogResponse", DIALOG_RESPONSE_FIELDS, BUS_SEND));
}

void post_dialog_hangup(const dialog_hangup_args& args) {
    post_control_values(BUS_ENCODE("DialogHangup", DIALOG_HANGUP_FIELDS, BUS_SEND));
}

void post_dialog_timeout_report(const dialog_timeout_report_args& args) {
    post_control_values(BUS_ENCODE("DialogTimoutReport", DIALOG_TIMEOUT_REPORT_FIELDS, BUS_SEND));
}

void post_set_dialog_timeout_values(const set_dialog_timeout_args& args) {
    post_server_values(BUS_ENCODE("SetDialogTimeout", SET_DIALOG_TIMEOUT_FIELDS, BUS_SEND));
}
