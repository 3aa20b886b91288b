// The buttons under the list pages: each applies one operation to every
// ticked row (a field "<name>_<row>" with a row number other than 0).
// Rows of another domain are left alone for every session below the
// system administrator; the voice messages, recordings and outbound calls
// only of the account shown. Control side, under ctrl_run_mutex, run by
// the dispatcher.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

struct form_action;
struct form_context;

// The row numbers the fields select, in field-name order: the second part
// of a name split at runs of "_" (leading ones skipped), when it begins
// with a decimal number other than 0.
std::vector<int> selected_rows(const std::map<str, str>& fields);

void run_delete_selected(form_context& context);
void run_reboot_selected(form_context& context);
void run_disable_selected(form_context& context);
void run_enable_selected(form_context& context);
void run_delete_trunks(form_context& context);
void run_disable_trunks(form_context& context);
void run_enable_trunks(form_context& context);
void run_clear_reg(form_context& context);
void run_remove_cellphone(form_context& context);
void run_remove_email(form_context& context);
void run_remove_mac(form_context& context);
void run_delete_voicemail(form_context& context);
void run_delete_recording(form_context& context);
void run_delete_outbound(form_context& context);
void run_reset_outbound(form_context& context);
void run_delete_dialplan(form_context& context);
void run_delete_domain(form_context& context);
// The drop-down of the account list: the operation its value names.
void run_acc_action(form_context& context);

// The form actions of these runs, each registered by the server's wiring.
extern const form_action delete_selected_action;
extern const form_action reboot_selected_action;
extern const form_action disable_selected_action;
extern const form_action enable_selected_action;
extern const form_action delete_trunks_action;
extern const form_action disable_trunks_action;
extern const form_action enable_trunks_action;
extern const form_action clear_reg_action;
extern const form_action remove_cellphone_action;
extern const form_action remove_email_action;
extern const form_action remove_mac_action;
extern const form_action delete_voicemail_action;
extern const form_action delete_recording_action;
extern const form_action delete_outbound_action;
extern const form_action reset_outbound_action;
extern const form_action delete_dialplan_action;
extern const form_action delete_domain_action;
extern const form_action acc_action_action;
