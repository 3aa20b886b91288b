// Phone buttons and their lamps: button profiles, the block of key=value
// lines each button shows (lamp, kind, party, what a press does, label),
// and the two senders: all blocks of a phone's profile when it registers
// with button support, and one button's block to every phone that shows it
// whenever the state it shows changes. Blocks travel as SIP MESSAGEs of
// type "application/x-buttons". Control side, under ctrl_run_mutex.
#pragma once

#include <vector>

#include "core/str.h"

// The values of one block, written in the key order k c x i b n a l m s f d o.
struct button_values {
    str k, c, x, i, b, n, a, l, m, s, f, d, o;
};

// The lines of the values, each key only when its value is set (k always),
// then an empty line. A CR or LF inside a value becomes a blank, so no
// value can add a key of its own.
str button_block(const button_values& values);

// An extension's first_name and display_name, a blank between when both are set.
str shown_names(int account);

void create_button_profile(int domain, const str& name);
void copy_button_profile(int profile, const str& name);
void delete_button_profile(int profile);
// The accounts whose phones show the profile: its owner, else every
// extension whose `profile` setting names it.
std::vector<int> profile_users(int profile);

// The block of the button as the owner's phone shows it (owner 0: the
// block common to every phone).
str button_lines(int button, int owner);
// The shown-account values of an account; with details also s, m, d, f.
void account_lamp(int account, bool details, button_values& values);

// All blocks of the registering account's profile to that registration.
void send_buttons_to_phone(int registration);
// The button's block to every phone showing it; buttons without a lamp
// ("none", "speed") only when forced.
void update_button_lamp(int button, bool force);
