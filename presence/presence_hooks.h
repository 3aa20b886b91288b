// What presence asks of the layers above it and of the applications not
// built beside it: the shown form of a party (the web pages), a service
// flag's state, an agent group's call directory, and the web sessions of
// the long polls. The wiring fills the table once at start-up; an empty
// entry gives an empty answer. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

struct http_session;

struct presence_hook_table {
    // "true" while the service flag account is on.
    str (*get_service_flag_state)(int account) = nullptr;
    // The phone XML directory of the agent group's calls as the viewer
    // (an account the group's `im` names) may see it.
    str (*acd_calls_directory)(int domain, int group, int viewer) = nullptr;
    // The web session of the id; null when there is none.
    http_session* (*find_session)(const str& id) = nullptr;
    // The answer of a state long poll, from the session's notification
    // content; records the answer time in the session.
    str (*ajax_partial_call_update)(const str& user, const str& domain, const str& session_id) = nullptr;
    // Ends the call object the way its application ends calls (agent and
    // hunt groups through their own hang-up), as the web's drop does.
    void (*drop_call_object)(int call_object) = nullptr;
};

extern presence_hook_table presence_hooks;
