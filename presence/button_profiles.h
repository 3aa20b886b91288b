// The phone buttons as the web pages reach them so far: which button
// profile an account's phones take. Control side,
// under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The `button_lists` row of the account's own profile (its `user` is the
// account), else the one its extension setting `profile` names; 0 when
// there is none.
int get_user_button_profile(int account);
