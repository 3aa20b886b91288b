// The form actions of the button profile pages: profiles created, copied,
// deleted, saved (keys from the editor or a CSV) and chosen for an
// account, and what follows a change of buttons: the phones that show them
// get them again. A domain administrator touches only profiles of the
// own domain, a user only the own profile. Control side, under
// ctrl_run_mutex, run by the form action dispatcher.
#pragma once

#include <map>

#include "core/str.h"

struct form_action;
struct form_context;
struct http_session;

// addbutton: a shared profile "name" of the session's domain.
// bd, bc: the profile deleted, or copied as "name (Copy)", "name (Copy 2)"...
// savebutton: save_button_profile. editbutton: choose_button_profile.
void run_addbutton(form_context& context);
void run_bd(form_context& context);
void run_bc(form_context& context);
void run_savebutton(form_context& context);
void run_editbutton(form_context& context);

// The keys of a profile from the editor's rows ("a"k number, "b"k type,
// "c"k parameter, "l"k label; k 0 for a new key) or, when "csv" is not
// empty, from lines "number;type;parameter;label" (numbers 1 to 138 or
// "dnd"; a CSV replaces the keys only when at least one line is usable).
// A user's session (or the field "mode" "user") saves into the account's
// own profile, made on first use, copying keys of a shared profile of the
// domain that it changes; otherwise the profile is the field "button"
// and must be of the session's domain. Then the phones showing the
// profile get its buttons again.
void save_button_profile(http_session& session, const std::map<str, str>& fields);
// The account in the session's "id" (of the session's domain) takes the
// profile of the field "profile" (a profile of the domain, or empty for
// none); its own profile is deleted unless it is the one chosen. Then
// its phones get the buttons.
void choose_button_profile(http_session& session, const std::map<str, str>& fields);
// Every current device registration of the account gets the buttons of
// its profile and the event "check-sync;reboot=false".
void push_buttons_to_user_phones(int account);
// Each key of the domain's profiles whose parameter is set names the
// account of the domain that the parameter now names ("0" for none).
void refresh_button_users(int domain);

// The form actions of these runs, each registered by the server's wiring.
extern const form_action addbutton_action;
extern const form_action savebutton_action;
extern const form_action editbutton_action;
extern const form_action bd_action;
extern const form_action bc_action;
