// The form actions of the conference and call pages: booking a scheduled
// conference, its deletion, its calendar invitation and its recording as
// downloads for the moderator, and ending a running call. Control side,
// under ctrl_run_mutex, run by the dispatcher.
#pragma once

struct form_action;
struct form_context;

// addconf: books the room of the form for the session's account (the
// booking checks the room and the times and logs its refusals).
void run_addconf(form_context& context);
// delete_conf, sched_conf, load_conf: the schedule numbered by the field,
// only for its moderator (the session's account). sched_conf answers the
// iCalendar text and load_conf the recording as audio/wav themselves; a
// recording that is not there leaves the page to be answered.
void run_delete_conf(form_context& context);
void run_sched_conf(form_context& context);
void run_load_conf(form_context& context);
// delete_call: hangs up every leg of the call object numbered by the
// field (486 "Busy Here"): any call for the system administrator, calls
// of the domain for a domain administrator, and for a user the calls in
// which one of the user's own legs takes part.
void run_delete_call(form_context& context);

// The form actions of these runs, each registered by the server's wiring.
extern const form_action addconf_action;
extern const form_action delete_conf_action;
extern const form_action sched_conf_action;
extern const form_action load_conf_action;
extern const form_action delete_call_action;
