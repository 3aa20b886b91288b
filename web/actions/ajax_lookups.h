// The smaller AJAX answers of the web client and the queue pages: search
// suggestions while a name is typed, the agent group's statistics and
// calls (served from short-lived caches), instant messages with the
// account look-ups, and the dial plan test. Control side, under
// ctrl_run_mutex; the message poll releases it while it waits.
#pragma once

#include "core/str.h"

// At most this many suggestions are listed.
constexpr int max_suggestions = 50;

// The accounts of one type of the domain whose primary alias name begins
// with the typed text (case matters), as <L> items.
str ajax_suggest_extensions(const str& typed, const str& domain);
str ajax_suggest_attendants(const str& typed, const str& domain);
str ajax_suggest_conferences(const str& typed, const str& domain);
str ajax_suggest_service_flags(const str& typed, const str& domain);
str ajax_suggest_ivr_nodes(const str& typed, const str& domain);
// The speed-dial codes of the domain's address book ("8" lists the codes
// beginning with "*"), after the item "Codes in Use".
str ajax_suggest_speed_dials(const str& typed, const str& domain);
// The user's own address-book entries (the domain's shared ones for a
// session without user) whose first name, else name, begins with the
// typed text, without case.
str ajax_suggest_address_book(const str& typed, const str& domain, const str& user);
// Every account of the domain whose first name, display text or name
// begins with the typed text, without case.
str ajax_suggest_accounts(const str& typed, const str& domain);

// acd_agents: the queue's statistics of the day, computed at most once a
// minute per queue and domain.
str ajax_acd_agents(int queue, const str& domain);
// acd_calls: the queue's calls with the state texts given, computed at
// most every 5 seconds for the same queue and texts.
str ajax_acd_calls(int queue, const str& domain, const str& connected, const str& ringing, const str& waiting);
int ajax_acd_agents_cache_size();
int ajax_acd_calls_cache_size();

// The next instant message to the account: <IM> with the text (empty
// after the limit).
str ajax_wait_for_im(const str& domain, int account);
str ajax_im_answer(const str& message);
// Hands the message to the web clients of the account that wait for one;
// the sender (0 for an administrator) is named in the log only. Messages
// are cut at max_im_length bytes.
constexpr int max_im_length = 2000;
bool send_instant_message(int sender, int account, const str& message);
// The user id (decimal text) or the type of the account of that exact
// alias name in the domain; empty when there is none.
str ajax_get_user_id(const str& domain, const str& name);
str ajax_get_user_type(const str& domain, const str& name);

// What the domain's dial plan of that name makes of the input: <output>,
// <trunk> and <pref> of the first entry that matches.
str ajax_dialplan_test(const str& domain, const str& plan, const str& input);
