// The MD5 request-digest and both sides of SIP digest authentication:
// nonces, the check with its 401 answer, answers to a peer's challenge.
// Called under srv_run_mutex; it must never log a password or credential.
#include "sip/sip_auth.h"

#include <cstring>
#include <deque>
#include <initializer_list>
#include <unordered_set>
#include <utility>

#include "core/clock.h"

#include "core/constant_strings.h"
#include "core/str_format.h"
#include "net/access_list.h"
#include "net/bytes.h"
#include "security/hash.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "sip/sip_reasons.h"
#include "sip/sip_send.h"
#include "sip/sip_syntax.h"
#include "sip/sip_uri.h"

namespace {

str random_hex(int n) {
    static const char digits[] = "0123456789abcdef";
    if (n <= 0) return str();
    str bytes = random_bytes(n);
    const unsigned char* in = bytes.udata();
    int have = bytes.length();
    str out(nullptr, n);
    if (out.length() != n) return str();
    char* w = out.writable_data();
    for (int i = 0; i < n; i++) w[i] = digits[(i < have ? in[i] : 0) & 15];
    return out;
}

// The MD5 of the pieces joined by colons, as hex digits into out. One
// context serves the three hashes of a digest: it starts anew after each.
void md5_hex_of(md5_context& context, std::initializer_list<std::pair<const char*, int>> pieces, char (&out)[32]) {
    bool first = true;
    for (const auto& [p, n] : pieces) {
        if (!first) md5_update(context, ":", 1);
        md5_update(context, p, n);
        first = false;
    }
    md5_final_hex(context, out);
}

std::pair<const char*, int> bytes_of(const str& text) { return {text.data(), text.length()}; }

}  // namespace

str digest_response(const str& nonce, const str& user, const str& realm, const str& password, const str& method,
                    const str& uri, const str& qop, const str& nc, const str& cnonce) {
    md5_context context;
    char ha1[32], ha2[32], response[32];
    md5_hex_of(context, {bytes_of(user), bytes_of(realm), bytes_of(password)}, ha1);
    md5_hex_of(context, {bytes_of(method), bytes_of(uri)}, ha2);
    if (qop.empty())
        md5_hex_of(context, {{ha1, 32}, bytes_of(nonce), {ha2, 32}}, response);
    else
        md5_hex_of(context, {{ha1, 32}, bytes_of(nonce), bytes_of(nc), bytes_of(cnonce), bytes_of(qop), {ha2, 32}},
                   response);
    return str(response, 32);
}

str make_nonce() { return random_hex(32); }
str make_cnonce() { return random_hex(8); }

namespace {

// The key of the nonces' keyed hashes: drawn once a run, never shown.
const str& nonce_key() {
    static const str key = random_bytes(20);
    return key;
}

// The keyed hash of the nonces with the key worked in once for each thread
// that makes or checks them: working it in again for every nonce was most
// of the hash's cost, a few per cent of a registration.
const hmac_sha1_key& nonce_mac() {
    thread_local const hmac_sha1_key mac = [] {
        hmac_sha1_key keyed;
        keyed.set_key(nonce_key());
        return keyed;
    }();
    return mac;
}

// The first n (at most 40) hex digits of the keyed hash of the pieces,
// each after its length and a colon. They are joined in one buffer, on the
// stack unless a piece is long, and no string is made for each: the nonce
// of a 401 and the stateless checks hash a few of them every request.
str keyed_hex(std::initializer_list<str> pieces, int n) {
    int room = 0;
    for (const str& piece : pieces) room += 11 + piece.length();
    char local[512];
    char* joined = local;
    str large;
    if (room > static_cast<int>(sizeof local)) {
        large = str(nullptr, room);
        if (large.length() != room) return str();
        joined = large.writable_data();
    }
    int used = 0;
    for (const str& piece : pieces) {
        used += decimal_digits(joined + used, static_cast<unsigned>(piece.length()));
        joined[used++] = ':';
        if (piece.length() > 0) std::memcpy(joined + used, piece.data(), static_cast<size_t>(piece.length()));
        used += piece.length();
    }
    unsigned char mac[20];
    if (!nonce_mac().mac(joined, used, nullptr, 0, mac)) return str();
    static const char digits[] = "0123456789abcdef";
    char out[40];
    if (n > 40) n = 40;
    for (int i = 0; i < n; i++) out[i] = digits[(i % 2 ? mac[i / 2] : mac[i / 2] >> 4) & 15];
    return str(out, n < 0 ? 0 : n);
}

// How long a challenge made without state may be answered: a bucket of
// this many seconds, and the one before it.
constexpr int64_t stateless_bucket_seconds = 32;

int64_t stateless_bucket() { return rtimestamp::current().value / 1000000000 / stateless_bucket_seconds; }

// The answers that proved a password with a nonce made without state, so
// that none of them passes twice; each kept as long as its nonce is good.
// The nonces also stand in the order of their use with their bucket, so
// that the ones gone stale are dropped from the front: a walk over all of
// them at every answer (some 6,000 at a hundred calls a second) was a few
// per cent of the SIP thread.
std::unordered_set<str, str_hash> used_stateless_nonces;
std::deque<std::pair<int64_t, str>> stateless_nonces_by_use;

}  // namespace

str make_nonce_for(const str& address) {
    str random = random_hex(16);
    return random + keyed_hex({str("a"), random, address}, 16);
}

bool nonce_issued_to(const str& nonce, const str& address) {
    if (nonce.length() != 32) return false;
    return keyed_hex({str("a"), nonce.left(16), address}, 16) == nonce.substr(16);
}

str stateless_nonce(const sip_message& request) {
    str bucket = str_hex(static_cast<unsigned>(stateless_bucket()), 8).to_lower();
    return bucket + keyed_hex({str("s"), bucket, request.peer.address, request.call_id}, 24);
}

bool stateless_nonce_good(const str& nonce, const sip_message& request) {
    if (nonce.length() != 32) return false;
    str bucket = nonce.left(8);
    int64_t now = stateless_bucket();
    int64_t made = static_cast<int64_t>(static_cast<uint32_t>(hex_text_to_int(bucket)));
    if ((now & 0xffffffff) != made && ((now - 1) & 0xffffffff) != made) return false;
    if (keyed_hex({str("s"), bucket, request.peer.address, request.call_id}, 24) != nonce.substr(8)) return false;
    return !used_stateless_nonces.count(nonce);
}

str stateless_to_tag(const sip_message& request) {
    return keyed_hex({str("t"), request.call_id, request.from.get_tag(), request.peer.address}, 12);
}

void use_stateless_nonce(const str& nonce) {
    int64_t now = stateless_bucket();
    // The buckets only grow; after a step of the clock back the older
    // nonces wait behind newer ones, kept a little longer than needed.
    while (!stateless_nonces_by_use.empty() && stateless_nonces_by_use.front().first < now - 1) {
        used_stateless_nonces.erase(stateless_nonces_by_use.front().second);
        stateless_nonces_by_use.pop_front();
    }
    str own = str_own_copy(nonce);
    if (used_stateless_nonces.insert(own).second) stateless_nonces_by_use.emplace_back(now, own);
}

bool digest_uri_matches(const str& digest_uri, const str& request_uri) {
    // Most phones copy the Request-URI as it is: the same bytes are the
    // same URI, without parsing either.
    if (digest_uri == request_uri) return true;
    sip_uri digest(digest_uri), request(request_uri);
    str scheme = request.get_scheme().to_lower();
    if (!(scheme == "sip") && !(scheme == "sips")) return digest_uri.trim(str::lws) == request_uri.trim(str::lws);
    if (!digest.get_scheme().equals_nocase(scheme)) return false;
    // Phones leave out the port they sent to, or name it where the
    // Request-URI does not; anything else must be the same URI.
    if (digest.get_port().empty()) digest.set_port(request.get_port());
    if (request.get_port().empty()) request.set_port(digest.get_port());
    digest.set_scheme(scheme);
    request.set_scheme(scheme);
    return digest.equals(request);
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// What follows the scheme word of a credentials value and the blanks after
// it: the parameter list; empty when there is none.
str after_scheme(const str& value) {
    const char* p = value.data();
    int n = value.length(), i = 0;
    while (i < n && is_blank(p[i])) i++;
    while (i < n && !is_blank(p[i])) i++;
    while (i < n && is_blank(p[i])) i++;
    while (n > i && is_blank(p[n - 1])) n--;
    return i < n ? value.substr(i, n - i) : str();
}

}  // namespace

digest_check check_authorization(const str& value, const str& method, const str& request_uri, const str& realm,
                                 const str& user, const str& password, nonces& issued, const sip_message* request) {
    str response, nonce, username, uri, header_realm;
    const str* names[] = {&c_response, &c_nonce, &c_username, &c_uri, &c_realm};
    str* values[] = {&response, &nonce, &username, &uri, &header_realm};
    get_text_params(after_scheme(value), names, values, 5, ',');
    if (uri.empty()) uri = request_uri;
    if (!username.empty() && username != user) return digest_check::refused_stale;
    // The digest is made over the request's own URI: an answer caught on
    // the way and not used yet must not serve a request to anyone else.
    if (!digest_uri_matches(uri, request_uri)) return digest_check::refused_stale;
    auto known = issued.find(nonce);
    bool stateless = known == issued.end() && request && stateless_nonce_good(nonce, *request);
    bool nonce_known = known != issued.end() || stateless;
    // A digest made for another realm proves nothing about this one.
    bool right = (header_realm.empty() || header_realm == realm) &&
                 digest_response(nonce, user, realm, password, method, uri, str(), str(), str()) == response;
    if (!right) return nonce_known ? digest_check::refused : digest_check::refused_stale;
    if (!nonce_known) return digest_check::stale;
    if (stateless)
        use_stateless_nonce(nonce);
    else
        issued.erase(known);
    return digest_check::proven;
}

str claimed_account(const sip_message& request) {
    const sip_uri& uri = (request.method == m_register ? request.to : request.from).get_uri();
    str user = uri.get_user();
    if (user.empty()) return str();
    // Made in one block: every digest check asks for it.
    str host = uri.get_host();
    int n = user.length() + 1 + host.length();
    str account(static_cast<const void*>(nullptr), n);
    if (account.length() != n) return user + str("@") + host.to_lower();
    char* w = account.writable_data();
    std::memcpy(w, user.data(), static_cast<size_t>(user.length()));
    w += user.length();
    *w++ = '@';
    const char* h = host.data();
    for (int i = 0; i < host.length(); i++) {
        char c = h[i];
        w[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return account;
}

void count_failed_login(const sip_message& request) {
    // A retransmission repeats its credentials too: another guess in a
    // request of the same Call-ID and CSeq is another failure.
    str credentials = md5_hex(request.get_header(c_authorization, str::null));
    str attempt = str_format("%s %d %s %s", &request.call_id, request.cseq, &request.method, &credentials);
    authentication_result(rtimestamp::current(), request.peer.address, false, true, c_sip, request.raw, attempt,
                          claimed_account(request));
}

bool digest_proven(const sip_message& request, nonces& issued, const str& realm, const str& user, const str& password,
                   bool stateless) {
    str account = claimed_account(request);
    if (account_refused(account, request.peer.address)) {
        // Blocked after too many wrong passwords: not even the right one
        // gets in until the block ends, and no new challenge invites more.
        sip_message answer(403, sip_reason(403), request);
        answer.add_header(c_user_agent, user_agent_text());
        if (stateless)
            send_stateless_answer(std::move(answer));
        else
            send_packet(std::move(answer));
        return false;
    }
    str uri = request.request_uri.text();
    bool nonce_known = false, failed = false;
    for (const str& value : request.get_header_list(c_authorization, str::null, false, ',')) {
        digest_check check = check_authorization(value, request.method, uri, realm, user, password, issued, &request);
        if (check == digest_check::proven) {
            authentication_result(rtimestamp::current(), request.peer.address, true, true, c_sip, str::null, str(),
                                  account);
            return true;
        }
        nonce_known = false;
        if (check != digest_check::refused) continue;
        // A nonce of ours counts only where it was sent: anyone who asked
        // for one could otherwise answer it wrongly in another's name.
        str nonce = get_text_param(after_scheme(value), c_nonce, ',');
        if (nonce_issued_to(nonce, request.peer.address) || stateless_nonce_good(nonce, request)) {
            nonce_known = true;
            failed = true;
        }
    }
    // Only a wrong answer to a nonce this side gave that address counts
    // against the source. An answer to a nonce it never gave, or gave too
    // long ago, is challenged anew whether or not its password is right,
    // so it guesses nothing; counting it would let anyone who puts a
    // made-up nonce and a made-up source address into a datagram block an
    // account there.
    if (failed) count_failed_login(request);
    send_digest_challenge(request, issued, realm, nonce_known, stateless);
    return false;
}

bool challenge_request(const sip_message& request, nonces& issued, const str& realm, const str& user,
                       const str& password) {
    if (request.authenticated) return false;
    if (password.empty()) return !ctrl_read_registry(setting::allow_empty_passwords).equals_nocase("true");
    return !digest_proven(request, issued, realm, user, password);
}

void send_digest_challenge(const sip_message& request, nonces& issued, const str& realm, bool nonce_known,
                           bool stateless) {
    sip_message answer(401, c_authentication_required, request);
    answer.add_header(c_user_agent, user_agent_text());
    if (stateless) {
        // The same answer to every retransmission of the request, with
        // nothing kept of it: its To tag and nonce come from the request.
        answer.to.set_tag(stateless_to_tag(request));
    }
    if (nonce_known) {
        answer.add_header(c_warning, str_format("399 %s Password does not match", &realm));
    } else {
        str nonce;
        if (stateless) {
            nonce = stateless_nonce(request);
        } else {
            // The set stays small: the oldest nonces give way to the new one.
            while (issued.size() > 256) issued.erase(issued.begin());
            nonce = make_nonce_for(request.peer.address);
            issued.insert(str_own_copy(nonce));  // kept as long as the registration
        }
        str uri = request.request_uri.text();
        // The nonce is hex digits: quoting it needs no escapes. The value
        // is joined in one block of its size.
        static const str start("Digest realm="), before_nonce(",nonce=\""), before_domain("\",domain="),
            end(",algorithm=MD5");
        str quoted_realm = quote_param_value(realm), quoted_uri = quote_param_value(uri);
        const str* pieces[] = {&start, &quoted_realm, &before_nonce, &nonce, &before_domain, &quoted_uri, &end};
        answer.add_header(c_www_authenticate, str_own_join(pieces, 7));
    }
    if (stateless)
        send_stateless_answer(std::move(answer));
    else
        send_packet(std::move(answer));
}

namespace {

str authorization_value(const str& realm, const str& nonce, const str& response, const str& user, const str& uri,
                        const str& qop, const str& nc, const str& cnonce, const str& opaque) {
    str out = str("Digest realm=") + quote_param_value(realm);
    out += str(",nonce=") + quote_param_value(nonce);
    out += str(",response=") + quote_param_value(response);
    out += str(",username=") + quote_param_value(user);
    out += str(",uri=") + quote_param_value(uri);
    if (!qop.empty()) {
        str q_qop = quote_param_value(qop), q_cnonce = quote_param_value(cnonce);
        out += str_format(",qop=%s,nc=%s,cnonce=%s", &q_qop, &nc, &q_cnonce);
    }
    if (!opaque.empty()) out += str(",opaque=") + quote_param_value(opaque);
    out += ",algorithm=MD5";
    return out;
}

}  // namespace

str answer_challenge_header(const str& header_name, const std::vector<str>& challenges, const str& default_realm,
                            const str& method, const str& digest_uri, const str& user, const str& password,
                            stored_challenge* stored) {
    for (const str& challenge : challenges) {
        str text = challenge.trim(str(" \t"));
        if (!text.word(0, str(" \t")).equals_nocase("Digest")) continue;
        str rest = text.words_from(1, str(" \t"));
        str nonce = get_text_param(rest, str("nonce"), ',');
        str realm = get_text_param(rest, str("realm"), ',');
        if (realm.empty()) realm = default_realm;
        str qop_list = get_text_param(rest, str("qop"), ',');
        str opaque = get_text_param(rest, str("opaque"), ',');
        str qop, nc, cnonce;
        for (int i = 0; i < 16; i++) {
            str item = qop_list.field(i, ',').trim(str(" \t\r\n"));
            if (item.empty()) break;
            if (item == "auth") {
                qop = item;
                nc = str("00000001");
                cnonce = make_cnonce();
                break;
            }
        }
        if (!qop.empty() && stored) {
            *stored = stored_challenge{qop, 1, realm, nonce, user, password, opaque, header_name};
        }
        str response = digest_response(nonce, user, realm, password, method, digest_uri, qop, nc, cnonce);
        return authorization_value(realm, nonce, response, user, digest_uri, qop, nc, cnonce, opaque);
    }
    return str();
}

bool answer_challenge(sip_message& request, const std::vector<str>& www, const std::vector<str>& proxy, const str& user,
                      const str& password, stored_challenge* stored) {
    str uri = request.request_uri.text();
    str realm = request.from.get_uri().get_host().to_lower();
    str value = answer_challenge_header(str("Authorization"), www, realm, request.method, uri, user, password, stored);
    if (!value.empty()) {
        request.add_header(str("Authorization"), value);
        return true;
    }
    value =
        answer_challenge_header(str("Proxy-Authorization"), proxy, realm, request.method, uri, user, password, stored);
    if (value.empty()) return false;
    request.add_header(str("Proxy-Authorization"), value);
    return true;
}

str repeat_authorization(stored_challenge& stored, const str& method, const str& digest_uri) {
    if (stored.qop.empty()) return str();
    if (stored.nc < 0x7fffffff) stored.nc++;
    str nc = str_hex(static_cast<unsigned>(stored.nc), 8).to_lower();
    str cnonce = make_cnonce();
    str response = digest_response(stored.nonce, stored.username, stored.realm, stored.password, method, digest_uri,
                                   stored.qop, nc, cnonce);
    return authorization_value(stored.realm, stored.nonce, response, stored.username, digest_uri, stored.qop, nc,
                               cnonce, stored.opaque);
}

bool answers_stateless_challenge(const sip_message& request) {
    for (const str& value : request.get_header_list(c_authorization, str::null, false, ',')) {
        str nonce = get_text_param(after_scheme(value), c_nonce, ',');
        if (stateless_nonce_good(nonce, request)) return true;
    }
    return false;
}
