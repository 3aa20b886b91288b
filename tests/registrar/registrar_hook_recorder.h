// What the registrar asks of the subsystems above it, recorded for the
// tests into the lists of tests/db/db_hook_recorder.h: including this
// header fills every entry of registrar_hooks with a recorder before any
// test runs (after the database's recorder, whose lists it shares). Each
// call is one text, the operation's name and its arguments.
#pragma once

#include "core/str_format.h"
#include "registrar/registrar_hooks.h"
#include "tests/db/db_hook_recorder.h"

inline const bool registrar_hook_recorder_installed = [] {
    registrar_hook_table& h = registrar_hooks;
    h.send_mwi = [](int account, int subscription) {
        mwi_calls.push_back(str_format("send_mwi %d %d", account, subscription));
    };
    h.send_extended_mwi = [](int account, int registration) {
        voicemail_calls.push_back(registration ? str_format("send_extended_mwi %d %d", account, registration)
                                               : str_format("send_extended_mwi %d", account));
    };
    h.send_feature_events = [](int account, bool dnd, bool cfa, bool cfb, bool cfn, int registration) {
        str flags = str_format("%d%d%d%d", dnd ? 1 : 0, cfa ? 1 : 0, cfb ? 1 : 0, cfn ? 1 : 0);
        voicemail_calls.push_back(registration
                                      ? str_format("send_feature_events %d %s %d", account, &flags, registration)
                                      : str_format("send_feature_events %d %s", account, &flags));
    };
    // The agent groups record as the database's recorder of a written
    // agent_login does.
    h.agent_login_all = [](int account) { agent_group_calls.push_back(str_format("agent_login_all %d", account)); };
    h.agent_logout_all = [](int account) { agent_group_calls.push_back(str_format("agent_logout_all %d", account)); };
    h.notify_account_state = [](int account, int registration) {
        presence_calls.push_back(str_format("notify_account_state %d %d", account, registration));
    };
    h.notify_registered_account_state = [](int account, int registration) {
        presence_calls.push_back(str_format("notify_registered_account_state %d %d", account, registration));
    };
    h.notify_buddy_list_dialogs = [](int account, int registration) {
        presence_calls.push_back(str_format("notify_buddy_list_dialogs %d %d", account, registration));
    };
    h.notify_buddy_list_presence = [](int account, int registration) {
        presence_calls.push_back(str_format("notify_buddy_list_presence %d %d", account, registration));
    };
    h.send_buttons_to_phone = [](int registration) {
        presence_calls.push_back(str_format("send_buttons_to_phone %d", registration));
    };
    h.tapi_handle_action = [](int registration, const str& text) {
        presence_calls.push_back(str_format("tapi_handle_action %d %s", registration, &text));
    };
    h.handle_button_message = [](int registration, const str& from, const str& to, const str& body) {
        presence_calls.push_back(str_format("handle_button_message %d %s %s %s", registration, &from, &to, &body));
    };
    return true;
}();
