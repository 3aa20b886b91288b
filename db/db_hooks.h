// What the subsystems above the database do when an account or its
// registrations change (mailboxes, busy lamps and CTI, agent groups, timed
// calls, conferences and the web console follow), and what the database
// asks of them (built-in web files, translations, the restart after a restore, the codec
// map after a change of codec_preference). The database and the registrar
// call through this table; the server's start-up fills in what exists,
// once, before any thread runs, and an entry left empty does nothing (a
// look-up finds nothing). A change of a setting goes to the listeners of
// account_setting_listeners (db/extension_settings.h) instead, a written
// `wakeup` or `agent_login` to those of extension_command_listeners, and the
// registrar tells registrations coming and going to its own listeners.
// Control side, under ctrl_run_mutex.
#pragma once

#include <cstdint>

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
