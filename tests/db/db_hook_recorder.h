// What the database asks of the subsystems above them, recorded for the
// tests: including this header fills the entries of db_hooks that the
// account changes call with a recorder, and adds one to account_setting_listeners and one to
// extension_command_listeners (into agent_group_calls and timed_calls, as
// the agent groups and the timed-call list carry the commands out), before
// any test runs (tests/registrar/registrar_hook_recorder.h does the same for the
// registrar's table, into the same lists). Each subsystem's calls are one text per call, the
// operation's name and its arguments.
#pragma once

#include <cstdint>
#include <vector>

#include "core/str.h"
#include "core/str_format.h"
#include "db/db_hooks.h"
#include "db/extension_settings.h"
#include "db/time_zones.h"

inline std::vector<str> mwi_calls;        // send_mwi, send_event_to_subscribers
inline std::vector<str> voicemail_calls;  // the other mailbox notices
inline std::vector<str> presence_calls;   // buttons, presence, CTI
inline std::vector<str> form_hook_calls;  // web form actions
inline std::vector<str> agent_group_calls;
inline std::vector<int> deleted_scheduled_conferences;
inline std::vector<int> status_email_requests;
// "<account> <column> <old>-><new>" of every setting change told to the
// listeners.
inline std::vector<str> setting_changes;

// The timed-call list as the feature codes keep it: ascending due time, a
// removal takes the first call of that account and kind.
struct recorded_timed_call {
    int64_t due;
    int account;
    str kind;
    str first;
    str second;
};
inline std::vector<recorded_timed_call> timed_calls;

inline void add_recorded_timed_call(int64_t due, int account, const str& kind, const str& first, const str& second) {
    auto it = timed_calls.begin();
    while (it != timed_calls.end() && it->due <= due) ++it;
    timed_calls.insert(it, recorded_timed_call{due, account, kind, first, second});
}
inline void remove_recorded_timed_call(int account, const str& kind) {
    for (auto it = timed_calls.begin(); it != timed_calls.end(); ++it)
        if (it->account == account && it->kind == kind) {
            timed_calls.erase(it);
            return;
        }
}

inline const bool db_hook_recorder_installed = [] {
    db_hook_table& h = db_hooks;
    h.send_event_to_subscribers = [](int account, int subscription, const str& event, const str&, const str&) {
        mwi_calls.push_back(str_format("send_event_to_subscribers %d %d %s", account, subscription, &event));
    };
    h.update_mwi = [](int account) { voicemail_calls.push_back(str_format("update_mwi %d", account)); };
    h.refresh_button_users = [](int domain) {
        form_hook_calls.push_back(str_format("refresh_button_users %d", domain));
    };
    h.delete_scheduled_conference = [](int schedule) { deleted_scheduled_conferences.push_back(schedule); };
    account_setting_listeners.add([](int account, const str& column, const str& old_value, const str& value) {
        setting_changes.push_back(str_format("%d %s %s->%s", account, &column, &old_value, &value));
    });
    extension_command_listeners.add([](int account, const str& column, const str& stored, const str& value) {
        if (column.equals("agent_login")) {
            bool in = value.equals_nocase("true");
            agent_group_calls.push_back(str_format(in ? "agent_login_all %d" : "agent_logout_all %d", account));
        } else if (column.equals("wakeup")) {
            if (!stored.empty()) remove_recorded_timed_call(account, str("wakeup"));
            if (!value.empty())
                add_recorded_timed_call(wakeup_due_time(value, user_timezone(account)), account, str("wakeup"), str(),
                                        str());
        }
    });
    return true;
}();
