// The handlers of TrunkStatus and DNSResponse: a trunk's status columns,
// the status LED and the status mails. Control thread, under
// ctrl_run_mutex; no credential reaches a mail or the log.
#include "registrar/registrar_trunk_status_handlers.h"

#include "bus/bus.h"
#include "bus/trunk_status_messages.h"
#include "core/board.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "net/text_list.h"
#include "settings/settings_registry.h"

namespace {

void update_status_led() {
    str value = trunk_led_value();
    if (value == led_trigger_written) return;
    if (!board_led_file(board_led::red).file_exists()) return;
    led_trigger_written = value;
    set_board_led(board_led::red, value);
}

}  // namespace

str led_trigger_written;

str trunk_led_value() {
    str value(trunks.size() > 0 ? "default-on" : "none");
    for (int row : trunks.list_rows(db_table::no_limit, 0, false)) {
        if (!trunks.get(row, "type").equals("register")) continue;
        str code = trunks.get(row, "status").word(0, str(" "));
        if (code.is_integer() && code.to_int() > 299) value = str("none");
    }
    return value;
}

void on_trunk_status(const str& body) {
    ctrl_run_mutex.must_own("on_trunk_status", __LINE__);
    trunk_status_args args;
    read_bus_fields(body, {TRUNK_STATUS_FIELDS(BUS_READ)});
    if (!args.trunk.is_integer()) return;
    int row = args.trunk.to_int();
    if (row <= 0 || !trunks.has_row(row)) return;
    str send_email = trunks.get(row, "send_email");
    str status = trunks.get(row, "status");
    str name = trunks.get(row, "name");
    if (args.message != status) {
        str change = args.minor.empty()
                         ? str_format("%s (%d) changed to \"%s\"", &name, row, &args.message)
                         : str_format("%s (%d) changed to \"%s\" (%s)", &name, row, &args.message, &args.minor);
        log_line(log_trunk, level_warning, "Trunk status %s", &change);
        // Written without notification: a status is no new configuration.
        trunks.set(row, "status", args.message, db_table::in_memory, db_table::silently);
        trunks.set(row, "minor", args.minor, db_table::to_file, db_table::silently);
        update_status_led();
        if (send_email == "true" || send_email == "all") {
            str text =
                wrap_text_lines(str_format("Trunk %s. This is a notification email. Do not reply.", &change), 72);
            send_admin_event_email(setting::email_trunk_change, str_format("Status change on trunk %s", &name), text,
                                   str());
        }
    } else if (trunks.get(row, "minor") != args.minor) {
        trunks.set(row, "minor", args.minor, db_table::to_file, db_table::silently);
    }
    if (!args.report.empty() && (send_email == "metrics" || send_email == "all"))
        send_admin_event_email(setting::email_trunk_change, str_format("Registration Metrics for trunk %s", &name),
                               args.report, str());
}

void on_dns_response(const str& body) { (void)read_bus_elements(body); }

void install_trunk_status_message_handlers() {
    set_ctrl_handler("TrunkStatus", on_trunk_status);
    set_ctrl_handler("DNSResponse", on_dns_response);
}
