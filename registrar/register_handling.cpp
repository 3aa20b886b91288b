// REGISTER and registration-style SUBSCRIBE on the server side: the front
// door's hand-over, the digest check, refreshes answered locally, requests
// passed to the control side and the 200 Ok. Called by the SIP receive path
// and the bus handlers under srv_run_mutex. A record's route, socket and
// source change only after the request that changes them passed the digest
// check, and no password or credential is ever logged.
#include "registrar/register_handling.h"

#include <climits>
#include <cstdint>
#include <ctime>
#include <utility>

#include "bus/bus.h"
#include "bus/registration_messages.h"
#include "bus/trunk_status_messages.h"
#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/time_zones.h"
#include "net/access_list.h"
#include "net/bytes.h"
#include "net/ip_port.h"
#include "registrar/registration_requests.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "sip/sip_auth.h"
#include "sip/sip_connection.h"
#include "sip/sip_reasons.h"
#include "sip/sip_send.h"
#include "sip/sip_syntax.h"
#include "sip/sip_trace.h"
#include "sip/sip_transaction.h"

int registration_min_expires = 30;
int registration_max_expires = 360;

namespace {

// How long a record waits for the control side's answer to its request.
constexpr int decision_wait_seconds = 32;

// Texts of the REGISTER path, made once instead of for every request.
const str c_semicolon(";"), c_sip_instance("+sip.instance"), c_an_hour("3600"), c_server("Server"),
    c_date_header("Date");

// The longest time granted: keeps the expiry arithmetic (+15 s, the
// offer's jitter) and the timer's milliseconds inside an int.
constexpr int max_granted_expires = INT_MAX / 1000 - 64;

// The Date of a first 200 Ok: the text is made once a second, however many
// registrations that second proves. Under srv_run_mutex, like every caller.
str date_header_value() {
    static int64_t made_for = -1;
    static str text;
    int64_t now = static_cast<int64_t>(time(nullptr));
    if (now != made_for) {
        text = rfc1123_date(now);
        made_for = now;
    }
    return text;
}

void answer(const sip_message& request, int code, const str& reason) {
    sip_message response(code, reason, request);
    send_packet(std::move(response));
}

// A decimal number of seconds as read from a header: leading blanks, an
// optional "+", digits; values beyond an int saturate instead of wrapping.
// Not a number (or negative): -1.
int seconds_of(const str& text) {
    str t = text.trim(str::lws);
    int i = 0, n = t.length();
    if (i < n && t.at(i) == '+') i++;
    if (i >= n) return -1;
    long long value = 0;
    for (; i < n; i++) {
        int c = t.at(i);
        if (c < '0' || c > '9') return -1;
        if (value < INT_MAX) value = value * 10 + (c - '0');
    }
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// A signed decimal number of a bus element; false when it is no number or
// does not fit an int.
bool int_of(const str& text, int& out) {
    // Plain digits, as the decisions write every code and expiry, are read
    // at once: nothing to trim, and nine of them always fit.
    int n = text.length();
    if (n > 0 && n <= 9) {
        const char* p = text.data();
        int value = 0, i = 0;
        for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) value = value * 10 + (p[i] - '0');
        if (i == n) {
            out = value;
            return true;
        }
    }
    str t = text.trim(str::lws);
    return t.is_integer() && bus_number(t, out);
}

bool sip_scheme(const name_addr& contact) {
    const str& scheme = contact.get_uri().get_scheme();
    return scheme.equals_nocase("sip") || scheme.equals_nocase("sips");
}

// The expiry a Contact asks for: its header parameter, else the same
// parameter written inside the URI; empty when neither.
str contact_expires(const name_addr& contact) {
    str value = contact.get_param(c_lexpires);
    if (value.empty()) value = contact.get_uri().get_param(c_lexpires);
    return value.trim(str::lws);
}

bool unbinds(const name_addr& contact) { return contact_expires(contact) == "0"; }

bool is_wildcard(const name_addr& contact) { return contact.text().trim(str::lws) == "*"; }

// Which Contact a request is about: the first that binds, else (a
// REGISTER that only removes) the wildcard or the first that unbinds.
struct chosen_contact {
    int index = -1;
    bool wildcard = false;
    bool removal = false;
};

chosen_contact choose_contact(const sip_message& request) {
    chosen_contact c;
    int first_unbinding = -1;
    bool wildcard = false;
    for (int i = 0; i < static_cast<int>(request.contact.size()); i++) {
        const name_addr& contact = request.contact[i];
        if (is_wildcard(contact)) {
            wildcard = true;
            continue;
        }
        if (!sip_scheme(contact)) continue;
        if (unbinds(contact)) {
            if (first_unbinding < 0) first_unbinding = i;
            continue;
        }
        c.index = i;
        return c;
    }
    if (request.method != m_register) return c;
    if (wildcard) {
        c.wildcard = c.removal = true;
    } else if (first_unbinding >= 0) {
        c.index = first_unbinding;
        c.removal = true;
    }
    return c;
}

str event_package(const sip_message& request) {
    return request.get_header(c_event, c_o).field(0, ';').trim(str::lws).to_lower();
}

str event_parameters(const sip_message& request) {
    str event = request.get_header(c_event, c_o);
    int semi = event.find(c_semicolon);
    if (semi < 0) return str();
    return event.substr(semi + 1).trim(str::lws);
}

str www_contact(const sip_message& request) {
    str chosen;
    for (const str& value : request.get_header_list(str("WWW-Contact"), str(), true, ',')) {
        name_addr parsed(value.trim(str::lws));
        str uri = parsed.get_uri().text();
        if (uri.empty()) continue;
        if (chosen.empty() || uri.left(5).equals_nocase("https")) chosen = uri;
    }
    if (!chosen.empty()) return chosen;
    for (const name_addr& contact : request.contact) {
        if (sip_scheme(contact) || is_wildcard(contact)) continue;
        str text = contact.text().trim(str::lws);
        if (text.left(1) == "<") text = text.substr(1, text.length() - 2);
        str scheme = text.field(0, ':');
        if (scheme.equals_nocase("http") || scheme.equals_nocase("https")) {
            if (chosen.empty() || scheme.equals_nocase("https")) chosen = text;
        }
    }
    return chosen;
}

str first_body(const sip_message& request) {
    return request.other_bodies.empty() ? str() : request.other_bodies.front();
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The text trimmed of white space, from its second blank-separated word
// on; empty when it has only one.
str after_first_word(const str& text) {
    str t = text.trim(str::lws);
    const char* p = t.data();
    int n = t.length(), i = 0;
    while (i < n && !is_blank(p[i])) i++;
    while (i < n && is_blank(p[i])) i++;
    return i < n ? t.substr(i) : str();
}

// The top Via's sent-by and parameters.
void top_via_parts(const sip_message& request, str& sent_by, str& params) {
    if (request.via.empty()) return;
    str rest = after_first_word(request.via.front());
    int semi = rest.find(c_semicolon);
    sent_by = (semi >= 0 ? rest.left(semi) : rest).trim(str::lws);
    params = semi >= 0 ? rest.substr(semi + 1) : str();
}

bool behind_nat_udp(const sip_message& request) {
    str sent_by, params, received, rport;
    top_via_parts(request, sent_by, params);
    const str* names[] = {&c_received, &c_rport};
    str* values[] = {&received, &rport};
    get_text_params(params, names, values, 2, ';');
    if (!received.empty()) return true;
    return !rport.empty() && rport != port_part(sent_by);
}

void add_connection_registration(const ip_port& address, const str& call_id) {
    srv_run_mutex.must_own("handle_register_request", __LINE__);
    auto c = sip_connections.find(address.to_text());
    if (c == sip_connections.end()) return;
    for (const str& key : c->second.registration_keys)
        if (key == call_id) return;
    c->second.registration_keys.push_back(call_id);
}

template <typename List, typename T>
void append_bounded(List& list, T&& item, const char* message) {
    list.push_back(std::move(item));
    int count = static_cast<int>(list.size());
    if (count > max_waiting_requests) {
        log_line(log_sip, level_info, message, count);
        list.pop_front();
    }
}

// The record keeps its own copy of a text that did not change: a refresh
// that changes nothing then leaves nothing to pack.
void keep_text(str& kept, const str& text) {
    if (kept != text) kept = text;
}

// The route set of the request: its Path (or Record-Route) entries, then
// the accepted Contact; the kept one stays when it is the same.
void keep_route_set(str& kept, const std::vector<name_addr>& entries, const name_addr& contact) {
    size_t n = entries.size() + 1;
    // Compared in place: a refresh brings the same entries.
    const char* bytes = kept.data();
    int at = 0;
    bool same = true;
    for (size_t i = 0; same && i < n; i++) {
        const str& text = (i < entries.size() ? entries[i] : contact).text();
        int length = text.length();
        same = at + length < kept.length() && text.equals(bytes + at, length) && bytes[at + length] == '\n';
        at += length + 1;
    }
    if (same && at == kept.length()) return;
    str set;
    for (const name_addr& entry : entries) {
        set += entry.text();
        set += '\n';
    }
    set += contact.text();
    set += '\n';
    kept = set;
}

// The device now sends from another address or transport, and the request
// proved the credentials: the record follows it.
void move_source(reg_in& record, const sip_message& request) {
    str old_transport = transport_name(record.transport), new_transport = transport_name(request.transport);
    str old_address = record.source.to_text(), new_address = request.peer.to_text();
    str from_text = request.from.text();
    str text = str_format("Source address for %s has changed from %s:%s to %s:%s", &from_text, &old_transport,
                          &old_address, &new_transport, &new_address);
    // The request has just proved the credentials: its digest must reach
    // neither the log nor the administrator's mail.
    str shown = mask_credentials(request.raw);
    if (log_enabled(log_register, level_notice)) log_add_message(log_register, level_notice, text, shown);
    if (request.method == m_register) {
        str uri = request.from.get_uri().text();
        post_admin_email(setting_name(setting::email_address_change), str_format("Address change for %s", &uri), text,
                         shown);
    }
    drop_registration_source(record, record.call_id);
    set_registration_source(record, request, record.call_id);
}

}  // namespace

str eventlist_requirement(const sip_message& request) {
    if (!(event_package(request) == "dialog")) return str();
    for (const str& value : request.get_header_list(c_supported, c_k, true, ','))
        if (value.field(0, ';').trim(str::lws).equals_nocase(c_eventlist)) return c_eventlist;
    return str();
}

str joined_header_values(const sip_message& request, const str& name, const str& compact) {
    str out;
    bool first = true;
    for (const str& value : request.get_header_list(name, compact, true, ',')) {
        str item = value.trim(str::lws);
        if (item.empty()) continue;
        if (!first) out += ",";
        out += item;
        first = false;
    }
    return out;
}

bool check_registration_auth(const sip_message& request, bool authenticated, const str& allowed_addresses,
                             std::set<str>& nonces, const str& realm, const str& username, const str& password) {
    if (authenticated) return false;
    if (!allowed_addresses.trim(str::lws).empty() && !address_in_list(request.peer.address, allowed_addresses)) {
        sip_message response(403, sip_reason(403), request);
        response.add_header(str("User-Agent"), user_agent_text());
        send_packet(response);
        return true;
    }
    // An account without a password passes only where the administrator
    // allows that; otherwise the request must still prove the (empty)
    // password, so nothing gets in without credentials.
    if (password.empty() && ctrl_read_registry(setting::allow_empty_passwords) == "true") return false;
    return !digest_proven(request, nonces, realm, username, password);
}

void registrar_request(sip_message& request, bool had_to_tag) {
    srv_run_mutex.must_own("registrar_request", __LINE__);
    int binding = 0, unbinding = 0, wildcard = 0;
    for (const name_addr& contact : request.contact) {
        if (is_wildcard(contact)) {
            wildcard++;
        } else if (sip_scheme(contact)) {
            if (unbinds(contact))
                unbinding++;
            else
                binding++;
        }
    }
    bool is_register = request.method == m_register;
    bool removal =
        is_register && binding == 0 && ((wildcard == 1 && unbinding == 0) || (wildcard == 0 && unbinding > 0));
    // The wildcard stands alone or not at all.
    if ((binding != 1 && !removal) || (wildcard > 0 && !removal)) {
        answer(request, 500, str("Expecting One Contact"));
        return;
    }
    // Removing every binding is only meaningful at once.
    if (removal && wildcard && !request.expires.empty() && seconds_of(request.expires) != 0) {
        answer(request, 400, sip_reason(400));
        return;
    }
    auto it = reg_ins.find(request.call_id);
    if (it == reg_ins.end()) {
        if (request.method == m_subscribe && had_to_tag) {
            sip_message response(410, sip_reason(410), request);
            response.add_header(str("Retry-After"), str("60"));
            send_packet(response);
            return;
        }
        str key = str_own_copy(request.call_id);
        reg_in& record = reg_ins[key];
        record.call_id = key;
        set_registration_source(record, request, record.call_id);
        handle_register_request(record, std::move(request));
        return;
    }
    // A known record keeps its source until the request has proved itself.
    handle_register_request(it->second, std::move(request));
}

namespace {

// The record's own Call-ID and a running expiry before anything else: a
// request that stops early still leaves a record that expires.
void open_record(reg_in& record, const sip_message& request) {
    if (record.call_id.empty()) record.call_id = str_own_copy(request.call_id);
    if (!record.expiry.is_active()) restart_expiry(record, 15);
}

// Our To tag on the request and the record's first From and To.
void tag_request(reg_in& record, sip_message& request) {
    if (request.to.get_tag().empty()) request.to.set_tag(str_format("%d", get_random()));
    if (record.from.empty()) record.from = request.from.text();
    if (record.to.empty()) record.to = request.to.text();
}

// Whether the request is a retransmission of one that waits (the same Via
// branch, CSeq and method): the answer to the first answers both. A slow
// answer lets a device over UDP send its request again; a second answer
// (a challenge with another nonce, a second pass to the control side)
// would break the device's transaction.
bool waits_already(const waiting_requests& waiting, const sip_message& request) {
    if (waiting.empty()) return false;
    str branch = transaction_branch(request);
    if (branch.empty()) return false;
    for (const sip_message& w : waiting)
        if (w.cseq == request.cseq && w.method == request.method && transaction_branch(w) == branch) return true;
    return false;
}

// Asks the control side for the account's policy once; the request waits
// with the others until it comes.
void wait_for_policy(reg_in& record, sip_message&& request) {
    if (waits_already(rare_of(record).policy_waiting, request)) return;
    if (!record.policy_requested) {
        post_get_register_policy(record.call_id, request.from.text(), request.to.text(),
                                 transport_address_key(request.transport, request.peer), event_package(request));
        record.policy_requested = true;
    }
    append_bounded(rare(record).policy_waiting, std::move(request), "Security has %d pending packets");
}

// An account that is not there is answered as one that is: challenged, by
// a password nobody has (drawn once for the record, never shown). A scan
// of extensions learns nothing, and a request for an unknown account, which
// anyone can send with any source address, counts against nobody; only a
// wrong answer to a nonce sent to that address does.
void challenge_unknown_account(reg_in& record, const sip_message& request) {
    if (record.password.empty()) record.password = make_nonce();
    const sip_uri& owner = (request.method == m_register ? request.to : request.from).get_uri();
    check_registration_auth(request, false, str(), rare(record).nonces, owner.get_host().to_lower(), owner.get_user(),
                            record.password);
    restart_expiry(record, 15);
}

// The digest check, of one request in a hundred or so and of every request
// from another address or transport than the registration's: such a
// request proves itself whatever the record or the transport let through
// before.
// Once it passed, the record follows the request's source. False when the
// request was answered instead (challenge or refusal); fresh tells that
// the check ran.
bool prove_request(reg_in& record, const sip_message& request, bool& fresh) {
    bool has_source = !record.source.address.empty();
    bool moved = has_source && (record.transport != request.transport || record.source != request.peer);
    // A feature subscription whose body sets do-not-disturb or a forwarding
    // changes the extension's settings: that request itself proves the
    // extension's credentials, refresh or not.
    bool sets_features = request.method == m_subscribe && event_package(request) == "as-feature-event" &&
                         !first_body(request).trim(str::lws).empty();
    fresh = false;
    if (record.unchallenged_left <= 0 || moved || sets_features) {
        // Devices refuse a challenge without a realm: the registered
        // domain stands in when the policy named none.
        str realm = record.realm.empty() ? request.to.get_uri().get_host() : record.realm;
        reg_in_rare& checks = rare(record);
        if (check_registration_auth(request, request.authenticated && !moved, checks.allowed_addresses, checks.nonces,
                                    realm, record.username, record.password)) {
            restart_expiry(record, 15);
            return false;
        }
        fresh = true;
        restart_expiry(record, 1);
        record.unchallenged_left = 96 + static_cast<int>(random_below(64));
        record.send_date = true;
    }
    record.unchallenged_left--;
    if (moved) {
        move_source(record, request);
    } else if (!has_source) {
        set_registration_source(record, request, record.call_id);
    }
    return true;
}

// The event of a subscription (none for a REGISTER), the route set and the
// socket the answers take.
void keep_dialog_texts(reg_in& record, const sip_message& request, const chosen_contact& chosen,
                       const name_addr* contact, const std::vector<name_addr>& route_entries) {
    if (request.method == m_register) {
        if (record.rare_part) {
            record.rare_part->event.clear();
            record.rare_part->event_params.clear();
        }
    } else {
        keep_text(rare(record).event, event_package(request));
        keep_text(rare(record).event_params, event_parameters(request));
    }
    if (!chosen.removal) keep_route_set(record.route_set, route_entries, *contact);
    keep_text(record.socket_key, request.socket_key);
}

// The device's User-Agent and what its Supported list offers; the flags
// are only ever set.
void keep_capabilities(reg_in& record, const sip_message& request, const str& supported) {
    str agent = request.get_header(c_user_agent, str::null);
    if (!agent.empty()) keep_text(record.user_agent, agent);
    for (int i = 0;; i++) {
        str token = supported.field(i, ',').field(0, ';').trim(str::lws);
        if (token.empty()) break;
        if (token.equals_nocase("outbound")) record.outbound_supported = true;
        if (token.equals_nocase("path")) record.path_supported = true;
    }
}

// Whether requests to the device go back over the flow it registered on:
// always for a device that supports outbound; else only for a request that
// came straight from the device (one Via, unless the Via count is not
// checked), over a stream when NAT keep-alive is set or the Contact has a
// reg-id, over UDP when the device is behind NAT.
void choose_flow(reg_in& record, const sip_message& request, const name_addr* contact) {
    bool stream = is_stream_transport(request.transport);
    if (record.outbound_supported) {
        record.use_flow = true;
        // Keep-alive answering is the connection's own business: it always
        // echoes CR LF pings.
        if (stream) add_connection_registration(request.peer, record.call_id);
        return;
    }
    record.use_flow = false;
    bool examine = request.via.size() == 1 ||
                   (request.via.size() > 1 && ctrl_read_registry(setting::register_via_count) == "false");
    if (!examine) return;
    if (stream) {
        bool reg_id = contact && !contact->get_param(c_reg_id).empty();
        record.use_flow = ctrl_read_registry(setting::nat_tcp).is_integer() || reg_id;
        if (record.use_flow) add_connection_registration(request.peer, record.call_id);
    } else {
        record.use_flow = behind_nat_udp(request);
    }
}

// What the request binds: the Contact as reported (after the route
// entries), the expiry it asks for and the device's instance.
struct requested_binding {
    str contact_text, expires, instance;
};

requested_binding binding_of(const reg_in& record, const sip_message& request, const chosen_contact& chosen,
                             const name_addr* contact, const std::vector<name_addr>& route_entries) {
    requested_binding b;
    if (chosen.wildcard) {
        b.contact_text = str("*");
        b.expires = request.expires.empty() ? str("0") : request.expires.trim(str::lws);
    } else {
        for (const name_addr& entry : route_entries) b.contact_text += entry.text() + str(",");
        b.contact_text += contact->text();
        if (request.method == m_register) {
            b.expires = contact_expires(*contact);
            if (b.expires.empty()) b.expires = request.expires.trim(str::lws);
            b.instance = contact->get_param(c_sip_instance);
        } else {
            b.expires = request.expires.trim(str::lws);
        }
        if (b.expires.empty()) b.expires = c_an_hour;
    }
    // A device behind NAT refreshes at the pace its binding in the NAT
    // needs, where the administrator set one.
    if (record.use_flow && !record.outbound_supported && b.expires.is_integer() && b.expires.to_int() != 0) {
        str nat = ctrl_read_registry(is_stream_transport(request.transport) ? setting::nat_tcp : setting::nat_udp)
                      .trim(str::lws);
        if (nat.is_integer()) b.expires = nat;
    }
    return b;
}

// The values the control side hears of the registration.
void fill_reported_values(str (&values)[rv_count], const reg_in& record, const sip_message& request,
                          const requested_binding& b, const str& www, const str& supported, const str& proxy_require) {
    // The To is compared without its tag: a device that does not repeat our
    // tag still sends the same registration.
    name_addr to_untagged = request.to;
    to_untagged.set_tag(str());
    values[rv_transport] = transport_address_key(request.transport, request.peer);
    values[rv_from] = request.from.text();
    values[rv_to] = to_untagged.text();
    values[rv_contact] = b.contact_text;
    values[rv_event] = registration_event(record);
    values[rv_event_params] = rare_of(record).event_params;
    values[rv_instance] = b.instance;
    values[rv_www] = www;
    values[rv_user_agent] = record.user_agent;
    values[rv_supported] = supported;
    values[rv_proxy_require] = proxy_require;
}

// A refresh that changes nothing the control side knows: answered here,
// within the limits the control side gave last.
void answer_refresh_locally(reg_in& record, const sip_message& request, const str& expires, int requested) {
    log_line(log_register, level_trace, "Refresh %u of %s answered locally", request.cseq, &record.call_id);
    post_rru(record.call_id, request.cseq, expires, first_body(request));
    int granted = requested;
    if (granted < registration_min_expires) granted = registration_min_expires;
    if (granted > registration_max_expires) granted = registration_max_expires;
    record.granted_expires = granted;
    send_register_ok(record, request, eventlist_requirement(request));
}

// Everything else goes to the control side; the request waits for its
// answer.
void pass_to_control_side(reg_in& record, sip_message&& request, const str (&values)[rv_count],
                          const requested_binding& b, const str& www, const str& supported, const str& proxy_require) {
    srv_run_mutex.must_own("handle_register_request", __LINE__);
    int low = ctrl_read_registry(setting::min_expires).to_int();
    if (low < 1) low = 1;
    int high = ctrl_read_registry(setting::max_expires).to_int();
    if (high < low) high = low;
    registration_min_expires = low;
    registration_max_expires = high;
    post_register_request(values[rv_transport], request.from.text(), request.to.text(), record.call_id, request.cseq,
                          b.expires, b.contact_text, registration_event(record), rare_of(record).event_params,
                          b.instance, www, record.user_agent, supported, proxy_require, first_body(request));
    // The answer comes by a later bus message, never during the post.
    append_bounded(rare(record).response_waiting, std::move(request), "%d registration messages pending");
    // The record waits for that answer as long as the device's transaction
    // lasts (64 times T1): a busy control side must not let it expire
    // meanwhile, or the device's retransmission meets a new record and a
    // second challenge.
    if (record.expiry.seconds_left() < decision_wait_seconds) restart_expiry(record, decision_wait_seconds);
}

// The request is the step's own: it is changed (its To tag) and may be
// moved into the record while it waits for the control side (the caller's
// object is left moved-from then; taken by reference, so that no message
// is moved and destroyed once more on the way in). False when the request
// only joined the ones waiting for the policy: the texts the record took
// from it show a request the record keeps anyway, and the policy's arrival
// packs them.
bool handle_register_steps(reg_in& record, sip_message& request) {
    // Everything the record or its index keeps gets the record's own copy.
    open_record(record, request);
    if (waits_already(rare_of(record).response_waiting, request)) return true;
    chosen_contact chosen = choose_contact(request);
    if (chosen.index < 0 && !chosen.wildcard) return true;
    tag_request(record, request);
    if (!record.policy_received) {
        wait_for_policy(record, std::move(request));
        return false;
    }
    if (!record.found) {
        challenge_unknown_account(record, request);
        return true;
    }
    bool fresh = false;
    if (!prove_request(record, request, fresh)) return true;

    // From here on the request speaks for the registration.
    str www = www_contact(request);
    const name_addr* contact = chosen.wildcard ? nullptr : &request.contact[chosen.index];
    const std::vector<name_addr>& route_entries = request.method == m_register ? request.path : request.record_route;
    keep_dialog_texts(record, request, chosen, contact, route_entries);
    str supported = joined_header_values(request, c_supported, c_k);
    str proxy_require = joined_header_values(request, c_proxy_require, str::null);
    keep_capabilities(record, request, supported);
    choose_flow(record, request, contact);
    requested_binding binding = binding_of(record, request, chosen, contact, route_entries);

    str values[rv_count];
    fill_reported_values(values, record, request, binding, www, supported, proxy_require);
    str reported = reported_digest(values);
    int requested = seconds_of(binding.expires);
    // Only what the control side has granted is repeated here: not a
    // registration it refused, nor one whose answer is still to come.
    bool granted_before = record.confirmed && rare_of(record).response_waiting.empty();
    if (!fresh && granted_before && reported == record.reported && requested > 0)
        answer_refresh_locally(record, request, binding.expires, requested);
    else
        pass_to_control_side(record, std::move(request), values, binding, www, supported, proxy_require);
    keep_text(record.reported, reported);
    return true;
}

}  // namespace

void handle_register_request(reg_in& record, const sip_message& received) {
    sip_message request = received;
    if (handle_register_steps(record, request)) pack_registration(record);
}

void handle_register_request(reg_in& record, sip_message&& request) {
    if (handle_register_steps(record, request)) pack_registration(record);
}

void register_response(reg_in& record, unsigned cseq, int code, const str& explanation, int expires) {
    srv_run_mutex.must_own("register_response", __LINE__);
    waiting_requests& waiting = rare(record).response_waiting;
    auto it = waiting.begin();
    while (it != waiting.end() && it->cseq != cseq) ++it;
    if (it == waiting.end()) {
        drop_empty_rare_part(record);
        log_line(log_sip, level_info, "RegisterResponse %u not found", cseq);
        return;
    }
    // Taken out of the list as its node, without a move of the message.
    waiting_requests taken;
    taken.splice(taken.begin(), waiting, it);
    sip_message& request = taken.front();
    drop_empty_rare_part(record);
    if (code > 299) {
        // The refused values are no registration that a refresh may repeat.
        record.reported.clear();
        sip_message response(code, explanation, request);
        if (code >= 400 && code <= 499) response.add_header(str("Retry-After"), str("3600"));
        send_packet(std::move(response));
        restart_expiry(record, 1);
        return;
    }
    record.granted_expires = expires;
    send_register_ok(record, request, eventlist_requirement(request));
}

namespace {

// A subscription ended by its subscriber (Expires 0) gets the last NOTIFY
// of its dialog, which tells it so (RFC 6665 4.2.1.4): a phone that waits
// for it would otherwise keep the subscription for alive, or retry it.
void send_final_notify(reg_in& record, const sip_message& request) {
    name_addr own_side = request.to;  // with the tag the 200 gave it
    dialog_cseq_start(request.call_id, own_side.get_tag());
    sip_message notify(m_notify, own_side, request.from, request.call_id, m_notify);
    notify.add_contact(registration_request_contact());
    notify.add_header(str("Event"), request.get_header(str("Event"), str("o")).trim(str::lws));
    notify.add_header(str("Subscription-State"), str("terminated;reason=timeout"));
    send_through_registration(record, notify);
}

}  // namespace

void send_register_ok(reg_in& record, const sip_message& request, const str& require) {
    int granted = record.granted_expires;
    if (granted < 0) granted = 0;
    if (granted > max_granted_expires) granted = max_granted_expires;
    record.granted_expires = granted;
    restart_expiry(record, granted > 0 ? granted + 15 : 0);
    record.confirmed = true;

    int offered = 0;
    if (granted > 0) {
        offered = granted + static_cast<int>(random_below(5)) - 2;
        if (offered < 1) offered = 1;
    }
    str offered_text(offered, 0);

    sip_message response(200, c_ok, request);
    response.path.clear();
    response.record_route.clear();
    response.contact.clear();
    if (!registration_event(record).empty()) {
        response.expires = offered_text;
        response.record_route = request.record_route;
        response.add_contact(registration_request_contact());
    } else {
        chosen_contact chosen = choose_contact(request);
        // Only the binding that was kept is echoed, with the time granted.
        if (granted > 0 && chosen.index >= 0 && !chosen.removal) {
            response.path = request.path;
            name_addr bound = request.contact[chosen.index];
            bound.clear_params();
            bound.set_param(c_lexpires, offered_text);
            response.contact.push_back(bound);
        }
        if (request.transport != transport_udp) {
            srv_run_mutex.must_own("send_register_ok", __LINE__);
            auto c = sip_connections.find(request.socket_key);
            if (c != sip_connections.end() && granted > 0) c->second.carries_session = true;
            if (c != sip_connections.end() && c->second.idle_timeout < offered + 8)
                c->second.idle_timeout = offered + 8;
        }
    }
    if (record.outbound_supported) response.add_header(str("Require"), str("outbound"));
    if (record.path_supported) response.add_header(str("Supported"), str("path"));
    if (record.send_date) {
        srv_run_mutex.must_own("send_register_ok", __LINE__);
        response.add_header(c_date_header, date_header_value());
        record.send_date = false;
    }
    response.add_header(c_server, user_agent_text());
    if (!require.empty()) response.add_header(str("Require"), require);
    response.socket_key = record.socket_key;
    send_packet(std::move(response));
    if (!registration_event(record).empty() && granted == 0) send_final_notify(record, request);
}

namespace {

// Body: the message's text, or its values handed across.
template <typename Body>
void set_register_policy_of(const Body& body) {
    set_register_policy_args args;
    BUS_READ_WITH_FLAGS(body, SET_REGISTER_POLICY_FIELDS, BUS_TAKE_EXACT_FLAG);
    auto it = reg_ins.find(args.call_id);
    if (it == reg_ins.end()) {
        log_line(log_sip, level_info, str("SetRegisterPolicy: Call-ID not found"));
        return;
    }
    reg_in& record = it->second;
    record.policy_received = true;
    record.found = args.found;
    if (args.found) {
        if (!args.trusted.empty() || record.rare_part) rare(record).allowed_addresses = args.trusted;
        record.realm = args.realm;
        record.username = args.username;
        record.password = args.password;
    }
    waiting_requests waiting;
    if (record.rare_part) waiting.swap(record.rare_part->policy_waiting);
    for (sip_message& request : waiting) handle_register_steps(record, request);
    // Packed once all are handled: the texts of the envelope and of the
    // requests that waited (a pack of packed texts copies nothing).
    pack_registration(record);
}

template <typename Body>
void register_response_of(const Body& body) {
    register_response_args args;
    read_bus_fields(body, {REGISTER_RESPONSE_FIELDS(BUS_READ)});
    unsigned cseq = args.cseq.to_unsigned();
    int code = 200, expires = 0;
    if (!args.code.empty() && (!int_of(args.code, code) || code < 100 || code > 699)) code = 500;
    // An expiry beyond an int is granted as the longest one kept.
    if (!args.expires.empty() && !int_of(args.expires, expires))
        expires = args.expires.trim(str::lws).left(1) == "-" ? 0 : INT_MAX;
    auto it = reg_ins.find(args.call_id);
    if (it == reg_ins.end()) {
        log_line(log_soap, level_verbose, "RegisterResponse: Can't find Call-ID %s", &args.call_id);
        return;
    }
    srv_run_mutex.must_own("on_register_response", __LINE__);
    register_response(it->second, cseq, code, args.explanation, expires);
    if (code <= 299 && !args.replaced.empty() && args.replaced != args.call_id)
        forget_replaced_registration(args.replaced);
}

void values_set_register_policy(const bus_values& values) { set_register_policy_of(values); }
void values_register_response(const bus_values& values) { register_response_of(values); }

}  // namespace

void on_set_register_policy(const str& body) { set_register_policy_of(body); }
void on_register_response(const str& body) { register_response_of(body); }

void install_registration_message_handlers() {
    set_srv_handler("SetRegisterPolicy", on_set_register_policy);
    set_srv_handler("RegisterResponse", on_register_response);
    set_srv_values_handler("SetRegisterPolicy", values_set_register_policy);
    set_srv_values_handler("RegisterResponse", values_register_response);
}
