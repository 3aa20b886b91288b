// SIP digest authentication (MD5): the request-digest, the owners' nonce
// sets, the check of Authorization headers with its 401 answer, and the
// answers to a peer's challenge. Server side under srv_run_mutex; nothing
// here logs a password or a credential.
#pragma once

#include "core/str.h"

// 32 lower-case hexadecimal digits. nc and cnonce count only when qop is set.
str digest_response(const str& nonce, const str& user, const str& realm, const str& password, const str& method,
                    const str& uri, const str& qop, const str& nc, const str& cnonce);

#include <set>
#include <vector>

#include "sip/sip_message.h"

// The nonces one owner issued and that are still good for one request.
using nonces = std::set<str>;

// The last qop "auth" challenge answered; qop empty = none stored.
struct stored_challenge {
    str qop;
    int nc = 0;
    str realm;
    str nonce;
    str username;
    str password;
    str opaque;
    str header;
};

str make_nonce();   // 32 hexadecimal digits
str make_cnonce();  // 8 hexadecimal digits
// A nonce for a challenge sent to the address (bytes): 32 hexadecimal
// digits, random ones and a keyed hash that ties them to the address, so
// that a wrong answer counts against the address only where it came from
// the address the nonce went to.
str make_nonce_for(const str& address);
bool nonce_issued_to(const str& nonce, const str& address);
// A nonce made without keeping anything: a keyed hash of the request's
// source address and Call-ID and of the time, the same for the request's
// retransmissions. Good for 32 to 64 seconds, and for one proven answer.
str stateless_nonce(const sip_message& request);
bool stateless_nonce_good(const str& nonce, const sip_message& request);
// The To tag of an answer sent without state to a request that has none:
// a keyed hash of its Call-ID, From tag and source address, so that its
// retransmissions get the same answer.
str stateless_to_tag(const sip_message& request);
// Whether one of the request's Authorization values answers a stateless
// nonce that is still good for it: the request follows a challenge sent to
// its own address and Call-ID.
bool answers_stateless_challenge(const sip_message& request);
// Whether a digest's uri names the Request-URI: the same URI as RFC 3261
// compares them, where a missing port stands for the other's.
bool digest_uri_matches(const str& digest_uri, const str& request_uri);

// What one Authorization value proves.
enum class digest_check {
    proven,         // the password, with a nonce of the set (now used up)
    stale,          // the password, with a nonce that is not (or no longer) ours
    refused,        // not the password (or another realm), with a nonce of ours
    refused_stale,  // not the password or another user, with a nonce not ours
};
// One Authorization value against the owner's nonces, and against a nonce
// made without state for the request when one is given. The value's uri
// (the Request-URI when it has none) must name the Request-URI
// (digest_uri_matches), its realm, when given, the challenge's.
digest_check check_authorization(const str& value, const str& method, const str& request_uri, const str& realm,
                                 const str& user, const str& password, nonces& issued,
                                 const sip_message* request = nullptr);
// The account a request logs in as, "user@host" of its To (REGISTER) or
// From URI, the host in lower case; empty without a user.
str claimed_account(const sip_message& request);
// Counts a failed login of the request's source and claimed account (not
// again for a retransmission of the same request, credentials and all).
void count_failed_login(const sip_message& request);
// True when one of the request's Authorization values proves the password,
// which clears the failed logins of the source and account. An account
// blocked at the source is answered 403 without a look at its credentials.
// Otherwise the request is
// answered 401 (send_digest_challenge), and a value that held wrong
// credentials counts as a failed login; a request without any does not.
// A stateless check answers with nothing kept (send_stateless_answer): the
// opening INVITE of a call, which must cost a stranger's flood no state.
bool digest_proven(const sip_message& request, nonces& issued, const str& realm, const str& user, const str& password,
                   bool stateless = false);
// The digest check of a request with the 401 answer: true when the request
// was answered (or must be dropped) and the caller stops.
bool challenge_request(const sip_message& request, nonces& issued, const str& realm, const str& user,
                       const str& password);
// The 401 answer to a request that did not prove itself: a Warning when
// its nonce was one of ours (the password is wrong), else a new nonce in
// WWW-Authenticate.
void send_digest_challenge(const sip_message& request, nonces& issued, const str& realm, bool nonce_known,
                           bool stateless = false);
// The header value answering the first Digest challenge of the list; empty
// when there is none. A qop "auth" challenge is stored in `stored` when given.
str answer_challenge_header(const str& header_name, const std::vector<str>& challenges, const str& default_realm,
                            const str& method, const str& digest_uri, const str& user, const str& password,
                            stored_challenge* stored);
// Adds Authorization (or else Proxy-Authorization) to the request; true when added.
bool answer_challenge(sip_message& request, const std::vector<str>& www, const std::vector<str>& proxy, const str& user,
                      const str& password, stored_challenge* stored);
// The next value from a stored challenge (nonce count raised); empty when none.
str repeat_authorization(stored_challenge& stored, const str& method, const str& digest_uri);
