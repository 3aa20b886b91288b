// The form actions of the account pages: the generic account editor, the
// bulk update of one column, account creation (a form of up to ten
// extensions, a list of names, a CSV text) and the services run on the
// account shown: registrations, welcome mail, check-sync, instant
// messages, voice messages, the queue view and outbound numbers. Control
// side, under ctrl_run_mutex, run by the dispatcher.
#pragma once

#include "core/str.h"

struct form_action;
struct form_context;

void run_editaccount(form_context& context);
void run_bulkupdate(form_context& context);
void run_addacc(form_context& context);
void run_sendim(form_context& context);
void run_clearreg(form_context& context);
void run_welcome(form_context& context);
void run_checksync(form_context& context);
void run_sq(form_context& context);
void run_msgdel(form_context& context);
void run_addob(form_context& context);
// The extension's greetings, name and ring-back file from uploads (fields
// "personal1" to "personal5", "name", "ringback"; "greeting" chooses the
// one in use), and the removal of a recording or picture by its kind
// (never a path): extensions, auto attendants and IVR nodes.
void run_editfiles(form_context& context);
void run_deletewav(form_context& context);
void run_deletepic(form_context& context);

// The kind of an uploaded picture by its first bytes: ".png", ".jpg",
// ".gif" or ".bmp"; empty for anything else.
str picture_extension(const str& data);

// The form actions of these runs, each registered by the server's wiring.
extern const form_action deletewav_action;
extern const form_action deletepic_action;
extern const form_action editaccount_action;
extern const form_action bulkupdate_action;
extern const form_action editfiles_action;
extern const form_action addacc_action;
extern const form_action sendim_action;
extern const form_action clearreg_action;
extern const form_action welcome_action;
extern const form_action checksync_action;
extern const form_action sq_action;
extern const form_action msgdel_action;
extern const form_action addob_action;
