// The form actions of the domain pages and of the page and translation
// editors: creating, renaming, choosing, editing and deleting domains,
// mailing a domain's call records, and storing edited page templates.
// Control side, under ctrl_run_mutex, run by the dispatcher; results go to
// the session ("action_result", "action_error") for the page.
#pragma once

#include "core/str.h"

struct form_action;
struct form_context;

void run_adddomain(form_context& context);       // adddomain: primary_name, alias_name, file
void run_editdomainname(form_context& context);  // editdomainname: names and limits
void run_editdomain(form_context& context);      // editdomain: the domain settings form
void run_domaindel(form_context& context);       // domaindel: a domain_alias row
void run_gotodomain(form_context& context);      // gotodomain: a domain id or name
void run_domainedit(form_context& context);      // domainedit: loads a domain for the rename form
void run_send_cdr(form_context& context);        // send_cdr
void run_templates(form_context& context);       // templates: content, page
void run_translation(form_context& context);     // translation: content, page, lang

// Whether the stored page is one of the definition files (pnp.xml,
// ringtones.xml, dialplans.xml by their settings), which the system
// administrator alone stores, system-wide.
bool is_definition_page(const str& page);

// The form actions of these runs, each registered by the server's wiring.
extern const form_action adddomain_action;
extern const form_action templates_action;
extern const form_action translation_action;
extern const form_action editdomainname_action;
extern const form_action editdomain_action;
extern const form_action domaindel_action;
extern const form_action gotodomain_action;
extern const form_action domainedit_action;
extern const form_action send_cdr_action;
