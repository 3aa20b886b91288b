// The handler of SendNotify: a NOTIFY through the registration or
// subscription with that Call-ID. Under srv_run_mutex; a Call-ID that is
// not there is dropped.
#include "registrar/registrar_notify_handlers.h"

#include "bus/bus.h"
#include "bus/notify_messages.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "registrar/registration_requests.h"

void on_send_notify(const str& body) {
    send_notify_args args;
    read_bus_fields(body, {SEND_NOTIFY_FIELDS(BUS_READ)});
    srv_run_mutex.must_own("on_send_notify", __LINE__);
    auto it = reg_ins.find(args.call_id);
    if (it == reg_ins.end()) {
        log_line(log_general, level_trace, "Did not find call-id %s", &args.call_id);
        return;
    }
    send_registration_notify(it->second, args.event, args.type, args.body);
}

void install_registration_notify_handler() { set_srv_handler("SendNotify", on_send_notify); }
