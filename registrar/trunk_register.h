// Trunk registration beyond the record: the end of the discover step, the
// periodic restart of timed-out trunks, the pre-authorised digest of a
// refresh and the hand-over of a REGISTER challenge from the transaction
// layer. Server side under srv_run_mutex (reregister_timed_out_trunks takes
// it itself); nothing here blocks.
#pragma once

#include "core/str.h"
#include "registrar/trunk.h"
#include "sip/sip_auth.h"

// Shortest delay before a refresh, whatever the registrar granted: a grant
// of one second must not turn into a REGISTER storm.
constexpr int trunk_min_refresh_seconds = 5;
// Longest registration time asked for or honoured (one week), so a huge
// Min-Expires or grant never overflows the timer arithmetic.
constexpr int trunk_max_expires_seconds = 7 * 24 * 3600;
constexpr int trunk_retry_seconds = 60;

void finish_trusted_address(const str& trunk_name_key);
// The end of the look-up of the registrar's domain (send_source_discover).
void finish_sources(const str& trunk_name_key);
void reregister_timed_out_trunks();
// The Authorization value from the trunk's stored challenge (nonce count
// raised), empty when none is stored.
str trunk_authorization_header(trunk& t, const str& method, const str& request_uri);
// The transaction layer answered a qop "auth" challenge to the REGISTER of
// that Call-ID: the trunk keeps it for pre-authorising its refreshes.
void trunk_store_challenge(const str& call_id, const stored_challenge& challenge);
// The User-Agent text of the trunks' requests.
str trunk_user_agent();
