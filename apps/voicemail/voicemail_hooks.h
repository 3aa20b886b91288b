// What the mailbox asks of the parts of voicemail that follow it: the
// voicemail and mailbox-full mails, the calls to the owner's cell phones,
// the lamps, and what the event bodies show of the neighbours. The
// server's wiring fills them in; an empty entry does nothing. Control
// side, under ctrl_run_mutex.
#pragma once

#include "core/hooks.h"
#include "core/str.h"

struct voicemail_hook_table {
    // The new message row to its owner by e-mail (which may delete the row
    // or mark it heard, by the owner's settings).
    void (*send_voicemail_email)(int message) = nullptr;
    // The owner's mailbox is full of new messages.
    void (*send_mailbox_full_email)(int owner, int call_object, int count) = nullptr;
    // The owner's cell phones are called about the new message.
    void (*start_cell_phone_mwi)(int owner) = nullptr;
    // The owner's message-waiting buttons show the new counts.
    void (*refresh_mwi_lamps)(int owner) = nullptr;
    // The owner's extension as the web console's watchers see it.
    void (*web_console_update)(int owner) = nullptr;
    // The account-state content (registration and current calls) of an
    // account in the extension-information document; empty when left out.
    str (*account_state_xml)(int account) = nullptr;
    // Seconds before an extension's forward on no answer (20 when empty).
    int (*cfn_timeout)(int account) = nullptr;
};

extern voicemail_hook_table voicemail_hooks;
