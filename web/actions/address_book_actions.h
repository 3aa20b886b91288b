// The form actions of the address book pages: search, add or edit one
// entry, import entries from CSV text, delete entries and mark them for
// the white and black lists; and the rule that keeps the speed dials of a
// domain's address book unique. Control side, under ctrl_run_mutex, run by
// the dispatcher.
//
// Each domain has one shared book (entries whose `user` is empty) and each
// account its own (entries whose `user` is the account's id). The form
// field `mode` "domain" names the shared book, which only system and
// domain administrators change; any other value the book of the session's
// account (the session variable `id`). Every action touches only entries
// of the session's domain, and a user only the entries of the own book.
#pragma once

#include "core/str.h"

struct form_action;
struct form_context;

// searchadrbook: the session variables search and maxlen take the fields.
void run_searchadrbook(form_context& context);
// addadrbook: the entry numbered by `adrbook` (a new one for 0) of the
// chosen book gets number (normalised for the domain; display_number as
// typed), first, last, type, cmc, comment and the speed dial.
void run_addadrbook(form_context& context);
// loadadrbook: each line of `csv` (first name, last name, number, speed
// dial, cmc) updates the book's entry of that normalised number or adds
// one; `clear` "true" empties the book first.
void run_loadadrbook(form_context& context);
// adrbookdel: the entry numbered by the field, when the session may change
// it.
void run_adrbookdel(form_context& context);
// delete_address, white_list, black_list: the ticked entries ("address_N")
// are deleted or get the type "white" or "black".
void run_delete_address(form_context& context);
void run_white_list(form_context& context);
void run_black_list(form_context& context);

// The form actions of these runs, each registered by the server's wiring.
extern const form_action searchadrbook_action;
extern const form_action addadrbook_action;
extern const form_action loadadrbook_action;
extern const form_action adrbookdel_action;
extern const form_action delete_address_action;
extern const form_action white_list_action;
extern const form_action black_list_action;
