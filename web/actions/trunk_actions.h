// The form actions of a domain's trunk, rate and dial plan pages, the
// dial plan save with its CSV import and the trunk save from its text.
// Every row an action changes must be of the session's domain (the
// variable "domain"); refusals go to the log. Control side, under
// ctrl_run_mutex, run by the form action dispatcher.
#pragma once

#include <map>

#include "core/str.h"

struct form_action;
struct form_context;
struct http_session;

// adddialplan: a dial plan of the field "name" in the session's domain.
void run_adddialplan(form_context& context);
// addtrunk: the trunk form (a new trunk or the one "trunk" names), then
// the trunk loaded into the session for the edit page.
void run_addtrunk(form_context& context);
// setrates: the rates of the trunk "trunk" replaced by the CSV "rates".
void run_setrates(form_context& context);
// deletetrunk: the trunk "trunk" with its CO lines and the dial plan
// entries that use it; "trunk" is then gone from the fields and the
// session. trunkdel: the same from the list's link, silently refused.
void run_deletetrunk(form_context& context);
void run_trunkdel(form_context& context);
// trunkreg: a new registration of the trunk.
void run_trunkreg(form_context& context);
// savetrunk: the trunk "trunk" rewritten from its text "text".
void run_savetrunk(form_context& context);
// dialplanedit: the dial plan becomes the one the editor shows.
// dialplandel, dialentrydel: a dial plan with its entries, or one entry.
// savedial: the dial plan editor or its CSV.
void run_dialplanedit(form_context& context);
void run_dialplandel(form_context& context);
void run_dialentrydel(form_context& context);
void run_savedial(form_context& context);

// Renames the dial plan ("name"), sets its "global" (the system
// administrator only) and writes its entries, from the editor's rows
// ("dpz"n with "dpa"n ... "dph"n, n = 0, 1, ... while "dpz"n exists) or,
// when "csv" is not empty, from lines "preference;trunk;cmc;pattern;
// replacement;service flag;disabled". The plan is the field "dialplan"
// (else the session's "dialplan") and must be of the session's domain.
// An entry's trunk is "-", "+", "*" or a trunk of the domain or one whose
// `global` is "true" (in the CSV named, in the editor by id); its service
// flag an account of the domain. A CSV replaces the entries only when at
// least one line is usable.
void save_dial_plan(http_session& session, const std::map<str, str>& fields, bool is_admin);
// The account id text when it names an account of the domain; else empty.
str account_id_in_domain(const str& domain, const str& account);
// The trunk "trunk" of the session's domain rewritten from the text.
void save_trunk(http_session& session, const std::map<str, str>& fields);

// The form actions of these runs, each registered by the server's wiring.
extern const form_action adddialplan_action;
extern const form_action addtrunk_action;
extern const form_action setrates_action;
extern const form_action deletetrunk_action;
extern const form_action savedial_action;
extern const form_action savetrunk_action;
extern const form_action trunkdel_action;
extern const form_action trunkreg_action;
extern const form_action dialplanedit_action;
extern const form_action dialplandel_action;
extern const form_action dialentrydel_action;
