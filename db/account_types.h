// Which kind of account a `users` row is: the catalogue of account types
// (made from db/account_types.def) with what each type has, the predicates
// of single types, and three questions about the call legs of an account.
// Called by call routing, the voice applications, presence, the directory,
// SOAP, the reports and the web pages under ctrl_run_mutex; they never
// write.
#pragma once

#include "core/str.h"

class db_table;

// What an account type has besides its `users` row (the traits of its line
// in db/account_types.def).
enum account_trait : unsigned {
    account_settings_row = 1u << 0,    // the account is made with a row of its table
    account_in_directory = 1u << 1,    // the directory (LDAP) lists it by its name
    account_in_buddy_lists = 1u << 2,  // a phone's buddy list may watch it
    account_recordings = 1u << 3,      // prompts or greetings of its own
};

// One line of the catalogue.
struct account_type {
    const char* type;         // the `users` type, also its table's name
    db_table* table;          // that table
    const char* name_column;  // the column of its row that names it; "" for none
    const char* label;        // its name in the domain's status report
    unsigned traits;          // account_trait bits
    const char* call_app;     // the call application taking its calls; "" for none

    bool has(account_trait trait) const { return (traits & trait) != 0; }
};

// Every account type in the catalogue's order; the count beside it.
extern const account_type account_type_catalogue[];
extern const int account_type_count;
// The catalogue's line of that `users` type (exact name); nullptr when the
// name is no account type.
const account_type* find_account_type(const str& type);
// The line of the account's `users` type; nullptr for account 0 and for a
// type the catalogue does not know.
const account_type* account_type_of(int account);
// The name the account's row gives it (its type's name column); empty for
// a type without one, and for extensions, whose shown name is made from
// two columns by their own rules, call display_name (db/account_identity.h).
str account_row_name(int account);
// The same for the row of that type's table.
str type_row_name(const str& type, int row);

// True when the account's `type` names that table; false for account 0.
bool is_extension(int account);
bool is_acd(int account);
bool is_orbit(int account);
bool is_hoot(int account);
bool is_callingcard(int account);
bool is_ivrnode(int account);
bool is_attendant(int account);
bool is_hunt(int account);
bool is_srvflag(int account);

// The account's `extensions` row, 0 when the account is no extension.
int extension_row(int account);
// `legs` rows serving the account, and those of them that were answered.
int count_ext_legs(int account);
int count_connected_ext_legs(int account);
// Whether the leg runs between an extension and a trunk.
bool leg_has_ext_and_trunk(int leg);
