// The call to a service flag's number: an allowed caller toggles a manual
// flag, hears one announcement of the outcome and is hung up when it ends.
// A clock-driven flag follows its office hours and no call changes it.
// Built for one event, written back once when it goes out of scope.
// Control side, under ctrl_run_mutex.
#pragma once

#include "apps/common/cobj_view.h"
#include "callcontrol/call_apps.h"
#include "core/str.h"

class srvflag_cobj : public cobj_view {
public:
    int iu = 0;        // the service-flag account
    int flag_row = 0;  // its `srvflags` row
    str state;         // "on", "off", "invalid", or empty for a clock-driven flag
    str queue;         // prompt names still to play
    static constexpr cobj_field<srvflag_cobj> fields[] = {
        text_field(cobj_slot::is, &srvflag_cobj::state),
        text_field(cobj_slot::if_, &srvflag_cobj::queue),
    };

    srvflag_cobj(int call_object, int leg_row);
    ~srvflag_cobj();
    srvflag_cobj(const srvflag_cobj&) = delete;
    srvflag_cobj& operator=(const srvflag_cobj&) = delete;

    void start();
    bool play_prompt();
};

// Only an internal extension may switch a flag: "**" admits every one of
// them, other lists the extensions whose names match their dial patterns.
bool srvflag_allows_caller(const srvflag_cobj& view);
str srvflag_prompt(const srvflag_cobj& view);

extern const call_app srvflag_app;
