// What the registrar asks of the layers above it once a subscription,
// a registration or a message of a phone is accepted: the first
// notification of the new subscription, the buttons pushed to the phone,
// the phone's button and TAPI messages, and the agent login a phone's
// feature event asks for. The server's wiring fills every entry at
// start-up; an empty entry does nothing. Control side, under
// ctrl_run_mutex.
#pragma once

#include "core/str.h"

struct registrar_hook_table {
    // The first NOTIFY of one new subscription (its `registrations` row),
    // by its event package: message summary, extended summary, the dialog
    // state of the account or of a buddy list, the presence of the account
    // or of a buddy list, and the feature events.
    void (*send_mwi)(int account, int registration) = nullptr;
    void (*send_extended_mwi)(int account, int registration) = nullptr;
    void (*notify_account_state)(int account, int registration) = nullptr;
    void (*notify_buddy_list_dialogs)(int account, int registration) = nullptr;
    void (*notify_registered_account_state)(int account, int registration) = nullptr;
    void (*notify_buddy_list_presence)(int account, int registration) = nullptr;
    void (*send_feature_events)(int account, bool dnd, bool cfa, bool cfb, bool cfn, int registration) = nullptr;
    // The buttons of the registration's phone, pushed once it asked for them.
    void (*send_buttons_to_phone)(int registration) = nullptr;
    // A phone's button message (application/x-buttons) and its TAPI state.
    void (*handle_button_message)(int registration, const str& from, const str& to, const str& body) = nullptr;
    void (*tapi_handle_action)(int registration, const str& text) = nullptr;
    // The extension logs into (out of) every agent group that lets it.
    void (*agent_login_all)(int extension) = nullptr;
    void (*agent_logout_all)(int extension) = nullptr;
};

extern registrar_hook_table registrar_hooks;
