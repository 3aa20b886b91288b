// Outbound service calls as the other applications start them: each makes
// a caller call object and starts it. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// A camp-on service call for the account that has become free: it rings
// first_number (the waiting party) and, when that party presses 1, the
// account, with the From and To name-addr texts given; the waiting party
// has the seconds given to press a key. False when it could not be
// started.
bool start_camp_on_call(int account, const str& from, const str& to, const str& first_number, int seconds);

// The timed service calls: the account's wake-up call; the callback of
// the account to the number (text: what the callback row carries); the
// invitation of the number to the scheduled conference (its `schedules`
// row) on behalf of the account.
void start_wakeup_call(int account);
void start_callback_call(int account, const str& number, const str& text);
void start_conference_join_call(int account, const str& number, const str& schedule);
// A click-to-dial call for the account: its own number rings first; once
// answered, the person presses 1 and the destination is dialled as if the
// account had dialled it. The auto-answer form asks the phone to answer
// by itself and dials at once. tapi: the TAPI text the legs carry (may be
// empty). The SIP Call-ID of the call's first leg; empty when it could not
// be started.
str click_to_dial(int account, const str& own_number, const str& destination, const str& tapi);
str click_to_dial_auto_answer(int account, const str& own_number, const str& destination, const str& tapi);
// The same as the web pages ask for it: true when the call started.
bool start_click_to_dial_call(int account, const str& own_number, const str& destination, bool auto_answer);
// The calls to the account's cell phones about a new voice message, when
// its `cell_mwi` is "true": each announces the mailbox and, on key 1,
// opens it; each rings for `cellphone_timeout` seconds at most.
void start_cell_phone_mwi(int account);
