// The web console's feed in the lower-case resultSet dialect (the full
// picture and the partial answers of changes), and the long polls of the
// consoles and of the active-call list. Control side, under
// ctrl_run_mutex; the polls release it while they wait.
#pragma once

#include "core/str.h"
#include "web/actions/leg_content.h"

// The full answer: me, Calls, extensions, conferences, queues,
// parkOrbits, each left out when empty; responseToken when a token is
// given.
str ajax_full_call_update(int account, const str& domain, const str& token);
str me_xml(const str& domain, int account);
str calls_xml(const str& domain, const watched_account_map& watched);
str conferences_xml(const str& domain, int account);
str conference_participants_xml(int domain, int room);
str queues_xml(const str& domain, int account);
void waiting_calls_xml(int group, str& out);
str park_orbits_xml(const str& domain, int account);
str orbit_status_xml(const str& domain, int orbit);

// The changes the session collected since its last answer; stamps the
// session's answer time.
str ajax_partial_call_update(const str& session_id);

// The console token of the session: a random text of its own, made on
// first use, which the feeds echo instead of the session id.
str console_token(const str& session_id);

// paccalls: waits for a change of a watched account (or the limit), then
// the full pacusers answer.
str ajax_pac_calls(int account, const str& domain, const str& session_id);
// waccalls: "start" rebuilds the watched accounts and answers in full;
// any other token waits and answers the changes.
str ajax_wac_calls(int account, const str& domain, const str& session_id, const str& token);
// call_list: waits for a call change after the token, then the current
// token and the active calls, of the domain only when domain_only is
// "true".
str ajax_call_list(const str& domain_only, const str& domain, const str& token, const str& language);

// How long a poll waits for a change when nothing comes.
constexpr int long_poll_limit_ms = 120000;
