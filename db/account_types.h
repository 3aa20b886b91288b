// Which kind of account a `users` row is, and three questions about the
// call legs of an account. Called by call routing, the voice applications,
// presence and the web pages under ctrl_run_mutex; they never write.
#pragma once

#include "core/str.h"

// True when the account's `type` names that table; false for account 0.
bool is_extension(int account);
bool is_acd(int account);
bool is_orbit(int account);
bool is_hoot(int account);
bool is_callingcard(int account);
bool is_ivrnode(int account);
bool is_attendant(int account);
bool is_hunt(int account);
bool is_srvflag(int account);

// The account's `extensions` row, 0 when the account is no extension.
int extension_row(int account);
// `legs` rows serving the account, and those of them that were answered.
int count_ext_legs(int account);
int count_connected_ext_legs(int account);
// Whether the leg runs between an extension and a trunk.
bool leg_has_ext_and_trunk(int leg);
