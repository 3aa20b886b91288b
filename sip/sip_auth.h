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

// What one Authorization value proves.
enum class digest_check {
    proven,         // the password, with a nonce of the set (now used up)
    stale,          // the password, with a nonce that is not (or no longer) ours
    refused,        // not the password (or another realm), with a nonce of ours
    refused_stale,  // not the password or another user, with a nonce not ours
};
// One Authorization value against the owner's nonces. The response is
// computed over the value's own uri (the Request-URI when it has none): a
// proxy in front of us may have rewritten the Request-URI, and the nonce,
// used once, already ties the answer to one request. A user in that uri
// must be the Request-URI's. Its realm, when given, must be the
// challenge's.
digest_check check_authorization(const str& value, const str& method, const str& request_uri, const str& realm,
                                 const str& user, const str& password, nonces& issued);
// The account a request logs in as, "user@host" of its To (REGISTER) or
// From URI, the host in lower case; empty without a user.
str claimed_account(const sip_message& request);
// Counts a failed login of the request's source and claimed account (not
// again for a retransmission of the same request).
void count_failed_login(const sip_message& request);
// True when one of the request's Authorization values proves the password,
// which clears the failed logins of the source and account. An account
// blocked at the source is answered 403 without a look at its credentials.
// Otherwise the request is
// answered 401 (send_digest_challenge), and a value that held wrong
// credentials counts as a failed login; a request without any does not.
bool digest_proven(const sip_message& request, nonces& issued, const str& realm, const str& user, const str& password);
// The digest check of a request with the 401 answer: true when the request
// was answered (or must be dropped) and the caller stops.
bool challenge_request(const sip_message& request, nonces& issued, const str& realm, const str& user,
                       const str& password);
// The 401 answer to a request that did not prove itself: a Warning when
// its nonce was one of ours (the password is wrong), else a new nonce in
// WWW-Authenticate.
void send_digest_challenge(const sip_message& request, nonces& issued, const str& realm, bool nonce_known);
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
