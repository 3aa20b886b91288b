// What call control and the call applications tell when an account's call
// state changed (a call to or from it rang, was answered or ended, an
// agent logged in or out, a call was parked on an orbit): the listeners
// the wiring adds (presence, which republishes the account's state to its
// watchers) are called in turn, under ctrl_run_mutex.
#pragma once

#include "core/listeners.h"

using account_state_listener_list = listener_list<int>;
extern account_state_listener_list account_state_listeners;
