// The form actions on the messages an account's pages list. Control side,
// under ctrl_run_mutex, run by the dispatcher.
#pragma once

struct form_action;
struct form_context;

// pagedel: the paging recording of the account shown, by its row number,
// is stopped when it plays and removed (see stop_page_from_web).
void run_pagedel(form_context& context);

// The form actions of these runs, each registered by the server's wiring.
extern const form_action pagedel_action;
