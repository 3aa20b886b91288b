// The recording state of an account's current call as the user's pages
// show it: whether the account is idle, whether the call is recorded, and
// the ad-hoc recording and its muting. Control side, under ctrl_run_mutex.
#pragma once

#include <map>

#include "core/str.h"

// Sets the session variables for the first connected leg of the account
// of the session variable user: idle "true" without one; else idle
// "false", rec whether a leg of its call records, adhoc whether the leg's
// recording modes hold "adhoc", and, when either is "true", mute whether
// they hold "mute" (else mute empty).
void load_recording_state_into_session(std::map<str, str>& variables);
