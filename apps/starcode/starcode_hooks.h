// The star-code application as call control knows it: its entries for the
// events of "starcode" call objects, and the handler that runs a dialled
// code. Control side, under ctrl_run_mutex.
#pragma once

#include "callcontrol/call_apps.h"
#include "core/str.h"

// The code on the call object, which call control already gave the dialling
// user as owner with type "starcode"; flags 1: the owner's PIN is given.
void starcode_execute(int call_object, const str& dialled, int flags);

extern const call_app starcode_app;
