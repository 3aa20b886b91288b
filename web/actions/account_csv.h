// The accounts of a domain as CSV text, the export that the account list's
// page offers (and the bulk import reads back). Control side, under
// ctrl_run_mutex.
#pragma once

#include <map>

#include "core/str.h"
#include "db/pin_rule.h"

// One line "name;display;label;\"mac\";\"epid\"\r\n" per account of the
// domain, ordered by the name right-aligned in ten characters (a later
// account of the same padded name replaces an earlier one). The label is
// the map's for the account's type (empty when it has none); mac and epid
// are given for extensions only. Threads that wait for ctrl_run_mutex take
// it in turn between the accounts.
str get_users_csv(int domain, const std::map<str, str>& labels);

// A cell for CSV text: in double quotes (inner ones doubled) when it holds
// ";", a double quote, CR or LF. A cell that a spreadsheet would run as a
// formula ("=", "+", "-" or "@" first) gets an apostrophe in front, unless
// it is a plain number such as "+4930123".
str csv_quote(const str& cell);

struct http_session;

// Accounts from an import text whose first line names the columns: `type`
// (an account type) and `alias` (the names, blank-separated) make the
// account; every other column is a column of `users` or of the type's
// table, written through the editor's field rules for the session's level
// (a `dial_plan` or an extension's `profile` given by name). The columns
// that make an account what it is (`domain`, `type`, `id`, `alias`,
// `epid`) are never taken from the text. A line without type or names, or
// whose account cannot be created, is skipped.
void create_accounts_from_csv(const str& text, http_session& session);
// The same columns written to the existing accounts of the session's
// domain that the line's `alias` names; a line whose type is not the
// account's own is skipped, so it never writes another table's row.
void update_accounts_from_csv(const str& text, http_session& session);

// The rules of an account field before the editor writes it: every
// `extensions` column through the setting writer (max_regs limited by the
// level's maximum, admin "system" only by the system administrator), the
// `users` column epid ("*" a new one; another value only when no other
// account has it). True when the field was dealt with here (written or
// refused); false when the caller writes it. A refused ani also gives
// true.
// A new mailbox PIN the one PIN rule refuses is kept out as well (true),
// wherever the field comes from: the editor, the bulk update, an import.
bool apply_account_field_rules(int level, const str& table, int account, const str& column, const str& value);
// Why the column's value may not become the account's new mailbox PIN:
// none for another column, an empty value or the stored PIN sent again.
pin_fault account_pin_fault(int account, const str& column, const str& value);

// Speed dials of the address book stay unique: a domain-wide entry takes
// its number from every other entry of the domain; a user's entry may not
// take one a domain-wide entry holds (true: store it without) and takes it
// from the user's other entries.
void claim_domain_speed_dial(const str& domain, int entry, const str& speed);
bool claim_user_speed_dial(const str& domain, const str& user, int entry, const str& speed);
