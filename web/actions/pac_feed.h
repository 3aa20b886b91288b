// The personal attendant console's feeds in the capitalised ResultSet
// dialect: its own account and the watched extensions with their calls,
// forwarding and queue states (pacusers, and the long poll paccalls), the
// do-not-disturb switch (pacdnd), and its watched queues and conference
// rooms (pacqueue, pacconf). Control side, under ctrl_run_mutex.
#pragma once

#include <vector>

#include "core/str.h"

// <Me>, one <Ex> per watched extension in name order, and <Token> when
// the token is not empty.
str ajax_pac_users(int account, const str& domain, const str& token);
// Switches the account's dnd between "true" and "false" (empty counts as
// off); the empty frame in every case.
str ajax_pac_toggle_dnd(int account);

// "<Calls>" with one <Call> per call object of the domain that concerns
// the account; empty when none does.
str pac_calls_element(const str& domain, const str& name);
str pac_acd_call_item(int call_object, int domain, const str& name, bool display);
str pac_hunt_call_item(int call_object, int domain, const str& name, bool display);
str pac_call_item(const str& type, int call_object, int domain, const str& name, bool display);
// "<AS>" with the account's agent state in every agent group listing it.
str pac_acd_states_element(const str& domain, const str& name);

// The watched agent groups with waiting callers and agents' states.
str ajax_pac_queues(int account, const str& domain);
void pac_waiting_callers(int group, str& out);
// The watched conference rooms with the parties of their calls.
str ajax_pac_conferences(int account, const str& domain);
str pac_conference_participants(int domain, int room);

// The names of a `pacusers` column as exact account names: each item
// trimmed, looked up in the domain (enabled accounts only); the account
// found, 0 when none, in the column's order.
struct watched_name {
    str name;
    int account;
};
std::vector<watched_name> watched_names(int account, int domain);
