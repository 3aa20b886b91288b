// The form actions on the messages an account's pages list. Control side,
// under ctrl_run_mutex, run by the dispatcher.
#pragma once

struct form_context;

// pagedel: the paging recording of the account shown, by its row number,
// is stopped when it plays and removed (see stop_page_from_web).
void run_pagedel(form_context& context);
