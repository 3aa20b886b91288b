// What the database itself asks of the subsystems above it: the mailbox's
// notices when an account is reset or a device row is re-provisioned, the
// re-linking of a domain's phone buttons and the removal of a scheduled
// conference when accounts are renumbered or deleted, the built-in web
// files and translations, the codec map after a change of
// codec_preference, and the restart after a restore. Only the database
// calls through this table (the layers above it reach each other through
// their own tables or directly); the server's start-up fills it once,
// before any thread runs, and an entry left empty does nothing (a look-up
// finds nothing). A change of a setting goes to the listeners of
// account_setting_listeners (db/extension_settings.h) instead, and a
// written `wakeup` or `agent_login` to those of
// extension_command_listeners. Control side, under ctrl_run_mutex.
#pragma once

#include "core/hooks.h"
#include "core/str.h"

struct db_hook_table {
    // Mailboxes. A subscription of 0 means every one of the account's.
    void (*send_event_to_subscribers)(int account, int subscription, const str& event, const str& content_type,
                                      const str& body) = nullptr;
    void (*update_mwi)(int account) = nullptr;

    // The phone buttons: re-linking the accounts named by a domain's buttons.
    void (*refresh_button_users)(int domain) = nullptr;

    // A scheduled conference about to be deleted (its recordings and calls).
    void (*delete_scheduled_conference)(int schedule) = nullptr;

    // The web file store: the file's text, or empty when there is none.
    str (*get_web_file)(const str& name, str& last_modified, int domain, int user) = nullptr;
    // The translation dictionary: translate with its fallbacks to the shared
    // area and English (empty when nothing is found), translate_if_present
    // only the exact entry (empty when missing or marked empty).
    str (*translate)(const str& area, const str& item, const str& language) = nullptr;
    str (*translate_if_present)(const str& area, const str& item, const str& language) = nullptr;
    // codec_preference changed: the server side rebuilds its codec map.
    void (*codec_preference_changed)() = nullptr;
    // A full configuration was restored: the in-process restart.
    void (*restart_system)() = nullptr;

    // A paced table load (the call records at midnight) has let go of
    // ctrl_run_mutex between two batches; the tests look at the table here.
    void (*between_load_batches)() = nullptr;
};

extern db_hook_table db_hooks;
