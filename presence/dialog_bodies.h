// The call state of one account as the bodies that announce it: the
// dialogs of its calls, the dialog-info document that busy-lamp fields
// show, the account-state body of attendant consoles, the cache of the
// dialogs last sent (`lamps`), and the account's button profile. Called by
// the account-state publisher under ctrl_run_mutex; only `lamps` is
// written.
#pragma once

#include <vector>

#include "core/str.h"
#include "presence/button_profiles.h"

// One dialog of an account, as it is announced.
struct dialog_record {
    int call_object = 0;  // `cobjs` row, 0 for none
    int leg = 0;          // `legs` row; its number is the dialog's id
    str state;            // "on", "pickup", "hold", "off" or empty
    str direction;        // "initiator", "recipient" or empty
    str call_id;          // the leg's Call-ID, or "dummy"
    str from_uri;
    str to_uri;
    str from_display;
    str to_display;
};

using dialog_list = std::vector<dialog_record>;

// Appends the account's dialogs, by its account type.
void collect_account_dialogs(dialog_list& list, int account);
dialog_record dialog_from_call(int call_object, int account);
dialog_record dialog_from_co_line(int account);
dialog_record dialog_from_service_flag(int account, const str& flag);
void fill_dialog_parties(dialog_record& record, int call_object);

// The `dialog` element of the record; empty when it shows nothing. The
// id is the leg number in every state, so a dialog keeps its id from
// early to confirmed.
str dialog_element(const dialog_record& record);
str dialog_identity_xml(const str& uri, const str& display, bool held);
// The full-state dialog-info document with the version and the entity.
str dialog_info_document(unsigned version, const str& entity, const str& elements);

// The `lamps` cache: whether its rows equal the list, replacing and
// clearing them.
bool lamps_unchanged(const dialog_list& list, int account);
void store_lamps(const dialog_list& list, int account);
void clear_lamps(int account);

// The body of an account-state document: the code and registration of an
// extension, the calls of a group account, else empty.
str account_state_xml(int account);
str account_calls_xml(int account, const str& type);
