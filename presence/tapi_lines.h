// The TAPI line protocol: a TAPI driver subscribes to "x-tapi" for its
// account, sends its commands (MakeCall, Drop, CloseCall) as
// application/x-tapi bodies in that subscription's dialog and hears the
// states of the calls it placed as LINE_CALLSTATE bodies. Control side,
// under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// One command of the driver whose subscription is the registration row.
void tapi_handle_action(int registration, const str& text);
void tapi_make_call(int registration, const str& text);
void tapi_drop(int registration, const str& text);
void tapi_close_call(int registration, const str& text);

// The dialable part of an Address: its digits, and a "+" only in front.
str tapi_dial_digits(const str& address);
// The LINE_CALLSTATE body of a leg state for the line number.
str tapi_call_state_text(const str& state, int line);
// The leg's state (a leg whose row is gone reads as disconnected) to the
// x-tapi subscriptions of the account that the line text names.
void tapi_send_call_state(int leg, const str& line);
