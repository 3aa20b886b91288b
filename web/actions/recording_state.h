// The recording state of an account's current call as the user's pages
// show it: whether the account is idle, whether the call is recorded, and
// the ad-hoc recording and its muting; and the user's control of it.
// Control side, under ctrl_run_mutex.
#pragma once

#include <map>

#include "core/str.h"

// Sets the session variables for the first connected leg of the account
// of the session variable user: idle "true" without one; else idle
// "false", rec whether a leg of its call records, adhoc whether the leg's
// recording modes hold "adhoc", and, when either is "true", mute whether
// they hold "mute" (else mute empty).
void load_recording_state_into_session(std::map<str, str>& variables);

// The recording of the account's first connected leg, as the user asks
// from the web: "on" and "off" switch an ad-hoc recording of the leg,
// "abort" stops the leg's recordings and deletes their files, "mute" and
// "unmute" mute the leg's recording. Only the user's own leg is touched;
// without a connected leg, or for another command, nothing happens.
void web_recording_control(int account, const str& command);

struct form_action;
struct form_context;
// rec: web_recording_control for the account of a user's or console's
// own session with the field's command. Other sessions are refused by
// guard_own_account.
void run_rec(form_context& context);
bool guard_own_account(const form_context& context);

// The form actions of these runs, each registered by the server's wiring.
extern const form_action rec_action;
