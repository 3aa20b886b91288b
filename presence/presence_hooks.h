// What the database asks of presence, buttons and CTI: the lamps of setting
// buttons, the CSTA events, the web-console state changes and the deletion
// of a button profile. Called under ctrl_run_mutex. Until presence is built
// the notices are only recorded in presence_calls; the profile deletion
// already changes the tables.
#pragma once

#include <vector>

#include "core/str.h"
#include "core/str_format.h"
#include "db/settings_registry.h"
#include "db/tables.h"

inline std::vector<str> presence_calls;

inline void refresh_setting_buttons(int account) {
    presence_calls.push_back(str_format("refresh_setting_buttons %d", account));
}
inline void csta_setting_changed(int account, const str& column, const str& value) {
    presence_calls.push_back(str_format("csta_setting_changed %d %s %s", account, &column, &value));
}
inline void post_state_change(int account, int domain, const str& content, const str& table) {
    if (ctrl_read_registry(find_setting(str("web_console_disabled"))).equals("true")) return;
    presence_calls.push_back(str_format("post_state_change %d %d %s %s", account, domain, &table, &content));
}

// The first NOTIFY of one new subscription (a `registrations` row): the
// account's dialog state, its presence, the buddy list's dialogs or presence.
inline void notify_account_state(int account, int registration) {
    presence_calls.push_back(str_format("notify_account_state %d %d", account, registration));
}
inline void notify_registered_account_state(int account, int registration) {
    presence_calls.push_back(str_format("notify_registered_account_state %d %d", account, registration));
}
inline void notify_buddy_list_dialogs(int account, int registration) {
    presence_calls.push_back(str_format("notify_buddy_list_dialogs %d %d", account, registration));
}
inline void notify_buddy_list_presence(int account, int registration) {
    presence_calls.push_back(str_format("notify_buddy_list_presence %d %d", account, registration));
}
// The button settings of the account's profile, pushed to the registered device.
inline void send_buttons_to_phone(int registration) {
    presence_calls.push_back(str_format("send_buttons_to_phone %d", registration));
}

// A TAPI text of an x-tapi subscription (a `registrations` row) and a button
// message of a registered phone.
inline void tapi_handle_action(int registration, const str& text) {
    presence_calls.push_back(str_format("tapi_handle_action %d %s", registration, &text));
}
inline void handle_button_message(int registration, const str& from, const str& to, const str& body) {
    presence_calls.push_back(str_format("handle_button_message %d %s %s %s", registration, &from, &to, &body));
}

// Empties `profile` of every extension using it, deletes its buttons and
// then the profile row.
inline void delete_button_profile(int profile) {
    str id(profile, 0);
    for (int row : extensions.search(str("profile"), id, db_table::no_limit, 0, false))
        extensions.set(row, str("profile"), str(), true, true);
    buttons.delete_where(str("profile"), id);
    button_lists.delete_row(profile);
    presence_calls.push_back(str_format("delete_button_profile %d", profile));
}
