// The handler of SetPassword: a registration proves its new password with
// its next request. Under srv_run_mutex; the password is never logged.
#include "registrar/registrar_dialog_policy_handlers.h"

#include "bus/bus.h"
#include "bus/dialog_policy_messages.h"
#include "core/side_locks.h"
#include "registrar/reg_in.h"

void on_set_password(const str& body) {
    set_password_args args;
    read_bus_fields(body, {SET_PASSWORD_FIELDS(BUS_READ)});
    srv_run_mutex.must_own("on_set_password", __LINE__);
    auto it = reg_ins.find(args.id);
    if (it == reg_ins.end()) return;
    // The next request of the registration proves the new password.
    it->second.password = args.password;
    it->second.unchallenged_left = 0;
}

void install_registration_password_handler() { set_srv_handler("SetPassword", on_set_password); }
