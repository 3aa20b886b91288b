// What the feature buttons show and send (dnd, redirect, cell, mwi, login,
// flag, park), the code that picks up or takes back a call, and the codes
// phones send back in button MESSAGEs: seizing and releasing shared CO
// lines, do not disturb, agent log-in and call forwarding. Control side,
// under ctrl_run_mutex.
#pragma once

#include "core/str.h"
#include "presence/phone_buttons.h"

// n = the domain's code_connect and the leg, a = "invite"; nothing
// without a code.
void connect_code(int domain, int leg, button_values& values);
void dnd_button_action(int owner, button_values& values);
void redirect_button_action(int owner, const str& parameter, button_values& values);
void cell_button_action(int owner, button_values& values);
void mwi_button_action(int account, button_values& values);
void login_button_action(int owner, int group, button_values& values);
void flag_button_action(int account, button_values& values);
void park_button_action(int account, button_values& values);

// A code a phone sent from its registration (the user part of To). The
// sender must be the registration's own account.
void handle_button_message(int registration, const str& from, const str& to, const str& body);
// Seizes the named CO line for the registration's account; a line another
// account holds is left to it.
void seize_line(int domain, int registration, const str& name);
