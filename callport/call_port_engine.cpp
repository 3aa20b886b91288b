// The SIP dialog engine of the call ports. Requests reach it from the front
// door and the replays of held requests, responses from the front door,
// state codes from the bus handlers; all under srv_run_mutex. Passwords and
// SRTP keys never reach a log line.
#include "callport/call_port_engine.h"

#include <set>

#include "bus/dialog_event_messages.h"
#include "bus/dialog_response_messages.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_port_routes.h"
#include "callport/call_port_rtcp.h"
#include "callport/call_port_sdp.h"
#include "callport/call_ports.h"
#include "callport/port_dialog_policy_handlers.h"
#include "callport/port_dialog_setup_handlers.h"
#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/pattern.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "media/codecs.h"
#include "net/access_list.h"
#include "net/ip_port.h"
#include "provisioning/definitions.h"
#include "registrar/reg_in.h"
#include "registrar/trunk.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "sip/sip_auth.h"
#include "sip/sip_reasons.h"
#include "sip/sip_send.h"

namespace {

const str c_supported_list("100rel, replaces, norefersub");

bool same_request(const sip_message& a, const sip_message& b) {
    return a.cseq == b.cseq && a.cseq_method == b.cseq_method && a.from.get_tag() == b.from.get_tag();
}

// Items of a list header, cut at commas, trimmed; the list stops at its
// first empty item.
std::vector<str> header_items(const sip_message& message, const char* name, const char* compact) {
    std::vector<str> out;
    for (const str& value : message.get_header_list(str(name), str(compact), false, ',')) {
        for (int k = 0;; k++) {
            str item = value.field(k, ',').trim(str::lws);
            if (item.empty()) break;
            out.push_back(item);
        }
    }
    return out;
}

void add_common_headers(sip_message& message) {
    message.set_header(str("Supported"), str("k"), c_supported_list);
    message.set_header(str("Allow-Events"), str("u"), str("refer"));
    message.set_header(c_allow, str(), c_allow_list);
    message.set_header(str("Accept"), str(), str("application/sdp"));
    message.set_header(str("User-Agent"), str(), port_user_agent());
}

void attach_local_sdp(call_port& port, sip_message& message) {
    message.content_type = str("application/sdp");
    message.sdp_bodies.clear();
    message.sdp_bodies.push_back(port.local_sdp);
}

void bump_session_version(call_port& port) {
    str& v = port.local_sdp.session_version;
    long long n = v.is_integer() ? v.to_int() : 0;
    v = str(static_cast<int>(n + 1), 0);
}

// The local identity (From of our requests) and the remote one (To) of an
// incoming dialog, taken from its first request.
void learn_incoming_identities(call_port& port, const sip_message& request) {
    call_port_dialog& d = port_dialog(port.index);
    if (!d.local_identity.is_empty()) return;
    d.local_identity = request.to;
    if (d.local_identity.get_tag().empty()) d.local_identity.set_tag(port.local_tag);
    d.remote_identity = request.from;
    d.dialog_tags.insert(port.local_tag);
}

// The final answer an unfinished incoming INVITE needs when the call ends
// for a reason of the media side: the state code when it is final, else
// one that tells the caller the call did not happen.
void final_code_for_hangup(call_port& port, const str& reason, int& code, str& text) {
    const call_port_dialog& d = port_dialog(port.index);
    code = d.state_code;
    text = d.state_reason;
    if (code >= 300) return;
    if (reason == hangup_reason_nomedia || reason == hangup_reason_timeout || reason == hangup_reason_oneway) {
        code = 480;
        text = str("Temporarily Unavailable");
    } else {
        code = 500;
        text = str("Server Internal Error");
    }
}

// The dialog authentication of a request: false when it may go on. A caller
// passes by the trusted addresses of its account or by a digest that proves
// its password; only those two count as a successful authentication.
bool authentication_stops(call_port& port, sip_message& request) {
    call_port_dialog& d = port_dialog(port.index);
    if (!d.trusted.trim(str::lws).empty()) {
        if (address_in_list(request.peer.address, d.trusted)) {
            authentication_result(rtimestamp::current(), request.peer.address, true, true, c_sip, str());
            d.caller_authenticated = true;
            return false;
        }
        // An account bound to its addresses takes no call from elsewhere,
        // whatever credentials the request brings.
        str address = request.peer.to_text();
        log_line(log_sip, 5, "Call port %d: %s is not among the caller's addresses", port.index, &address);
        if (request.method != m_ack) {
            sip_message refusal(403, sip_reason(403), request);
            refusal.add_header(str("User-Agent"), port_user_agent());
            send_packet(refusal);
        }
        if (request.method == m_invite && d.state_code < 200) {
            d.state_code = 403;
            d.state_reason = str("Forbidden");
        }
        return true;
    }
    if (d.username.empty() && d.password.empty()) return false;  // nothing to prove
    if (request.authenticated) {
        d.caller_authenticated = true;
        return false;
    }
    if (challenge_request(request, port.issued_nonces, d.realm, d.username, d.password)) {
        d.last_request_challenged = true;
        return true;
    }
    d.caller_authenticated = true;
    return false;
}

// Whether a request that changes the call comes over the flow the caller
// authenticated on (or proves itself again); an incoming dialog without
// credentials to prove has no such flow and is not restricted here.
bool on_authenticated_flow(const call_port& port, const sip_message& request) {
    if (!port.incoming || port.auth_flow.empty() || port.request_proven) return true;
    return transport_address_key(request.transport, request.peer) == port.auth_flow;
}

void post_dialog_response_of(call_port& port, const sip_message& response) {
    str redirect = response.contact.size() == 1 ? response.contact.front().text() : str();
    post_dialog_response(port.index, response.status, response.reason, response.cseq, response.cseq_method,
                         port.remote_sdp.get_audio_direction(), redirect, !response.sdp_bodies.empty());
}

void report_hangup(call_port& port, const str& reason) {
    port.hangup_reported = true;
    post_dialog_hangup(port.index, reason, build_vq_session_report(port.index));
}

int rtp_timeout_setting(int id) {
    int seconds = ctrl_read_registry(id).to_int();
    return seconds < 10 ? 10 : seconds;
}

// ---- handlers --------------------------------------------------------------------

void on_invite(call_port& port, sip_message& invite);
void on_cancel(call_port& port, sip_message& cancel);
void on_bye(call_port& port, sip_message& bye);
void on_refer(call_port& port, sip_message& refer);
void on_prack(call_port& port, sip_message& prack);
void on_update(call_port& port, sip_message& update);
void on_info(call_port& port, sip_message& info);

void renegotiate_reinvite(call_port& port) {
    update_codecs(port);
    if (port.offer_codecs.empty() && port_media(port.index).relay_state == 0) {
        // Nothing in common with the new offer: the call goes on as it was.
        send_invite_response(port, 488, sip_reason(488), false);
        return;
    }
    str before = port.local_sdp.text(true);
    write_audio_lines(port);
    if (port.local_sdp.text(true) != before) bump_session_version(port);
    offer_answer_step(port);
    str direction = port.remote_sdp.get_audio_direction();
    post_dialog_hold(port.index, direction);
    if (direction == "recvonly" || direction == "sendonly" || direction == "inactive") {
        port.on_hold = true;
        set_rtp_timeout(port.index, rtp_timeout_setting(setting::timeout_hold));
    } else {
        port.on_hold = false;
        set_rtp_timeout(port.index, rtp_timeout_setting(setting::timeout_connected));
    }
    update_passthrough(port.index);
}

void on_invite(call_port& port, sip_message& invite) {
    call_port_dialog& d = port_dialog(port.index);
    int code = d.state_code;
    if (code >= 200 && code <= 299) {
        if (!port.invite_handled) {
            send_connected(port);
        } else if (port_media(port.index).relay_state != 0) {
            set_rtp_timeout(port.index, rtp_timeout_setting(setting::timeout_hold));
        } else if (!on_authenticated_flow(port, invite)) {
            log_line(log_sip, 4, "Call port %d: re-INVITE from another flow refused", port.index);
            sip_message refusal(403, sip_reason(403), invite);
            refusal.add_header(str("User-Agent"), port_user_agent());
            send_packet(refusal);
            port.has_held_invite = false;
        } else if (!port.t30.is_idle()) {
            // The fax exchange answers with the SDP it built for the offer.
            if (port.offer_state == 1) port.offer_state = 5;
            send_invite_response(port, 200, c_ok, true);
        } else {
            renegotiate_reinvite(port);
        }
    } else if (code >= 300) {
        send_invite_response(port, code, d.state_reason, false);
    }
    port.invite_handled = true;
}

void on_cancel(call_port& port, sip_message& cancel) {
    respond(port, 200, c_ok, cancel.cseq, cancel.cseq_method);
    // After the answer a CANCEL has nothing left to cancel: the call stays.
    if (port.connect_time.is_set() || port_dialog(port.index).state_code >= 200) return;
    call_port_dialog& d = port_dialog(port.index);
    send_invite_response(port, 487, sip_reason(487), false);
    d.state_code = 487;
    d.state_reason = str("Request Terminated");
    port.hangup_begun = true;
    report_hangup(port, hangup_reason_cancel);
}

void on_bye(call_port& port, sip_message& bye) {
    sip_message ok(200, c_ok, bye);
    set_response_contact(port, ok, bye);
    ok.add_header(str("User-Agent"), port_user_agent());
    send_packet(ok);
    port.has_last_request = false;
    port.hangup_begun = true;
    port.termination = str("AN");
    send_rtcp_bye(port, str("Call Disconnected"));
    report_hangup(port, hangup_reason_bye);
}

void on_refer(call_port& port, sip_message& refer) {
    if (!on_authenticated_flow(port, refer)) {
        respond(port, 403, sip_reason(403), refer.cseq, refer.cseq_method);
        return;
    }
    int code = handle_refer_request(port.index, refer);
    respond(port, code, code == 202 ? str("Accepted") : str("Forbidden"), refer.cseq, refer.cseq_method);
}

void on_prack(call_port& port, sip_message& prack) {
    respond(port, 200, c_ok, prack.cseq, prack.cseq_method);
    str rack = prack.get_header(str("RAck"), str());
    str number = rack.word(1, str::lws);
    str method = rack.word(2, str::lws);
    if (number.is_integer()) stop_message_repetition(port.call_id, static_cast<uint32_t>(number.to_int()), method);
}

void on_update(call_port& port, sip_message& update) {
    bool body = !update.sdp_bodies.empty();
    if (body) {
        update_codecs(port);
        bump_session_version(port);
        write_audio_lines(port);
        set_sdp_kind(port);
        port.offer_state = 5;
        choose_send_codec(port);
    }
    sip_message ok(200, c_ok, update);
    set_response_contact(port, ok, update);
    ok.add_header(str("User-Agent"), port_user_agent());
    if (body) {
        set_sdp_kind(port);
        attach_local_sdp(port, ok);
    }
    send_packet(ok);
    port.has_last_request = false;
}

// What an INFO of the peer carries on to the ports this one is joined to:
// keys (to peers that take them by INFO, while this port negotiated no
// telephone-event), advice of charge and text.
void forward_info(call_port& port, const sip_message& info) {
    if (!call_ports || info.other_bodies.empty()) return;
    str type = info.content_type.field(0, ';').trim(str::lws).to_lower();
    const str& body = info.other_bodies.front();
    const std::set<int>& destinations = port_media(port.index).rtp_destinations;
    if (type == "application/dtmf-relay") {
        if (port.peer_codecs.payload_of_codec(codec_dtmf) >= 0) return;
        str rest = body;
        while (!rest.empty()) {
            int newline = rest.find(str("\n"));
            str line = newline >= 0 ? rest.left(newline) : rest;
            rest = newline >= 0 ? rest.substr(newline + 1) : str();
            int equals = line.find(str("="));
            if (equals < 0 || !(line.left(equals) == "Signal")) continue;
            forward_dtmf_info(port, dtmf_relay_event(line.substr(equals + 1).trim(str("\r \t"))));
        }
    } else if (type == "application/vnd.etsi.aoc+xml" || type == "text/plain") {
        for (int other : destinations) {
            if (!is_call_port(other) || !call_ports[other].in_use) continue;
            sip_message copy = dialog_request(call_ports[other], m_info);
            copy.to.set_tag(port_dialog(other).remote_identity.get_tag());
            copy.content_type = type == "text/plain" ? str("text/plain") : str("application/vnd.etsi.aoc+xml");
            copy.other_bodies.push_back(body);
            send_request(call_ports[other], copy);
        }
    }
}

void on_info(call_port& port, sip_message& info) {
    forward_info(port, info);
    sip_message checked = info;
    if (!on_authenticated_flow(port, info)) {
        // Keys are still taken; what controls the call is not.
        checked.remove_header(str("Record"), str());
        checked.remove_header(str("X-ClientCode"), str());
    }
    str record = handle_info_request(port.index, checked);
    if (record.empty())
        respond(port, 200, c_ok, info.cseq, info.cseq_method);
    else
        respond(port, 200, c_ok, info.cseq, info.cseq_method, str("Record"), record);
}

// Hands a request whose state is known to its method's handler.
void dispatch(call_port& port, sip_message& request) {
    const str& method = request.method;
    if (method == m_invite) {
        if (port.has_held_invite && request.cseq <= port.held_invite.cseq) return;
        port.held_invite = request;
        port.has_held_invite = true;
        on_invite(port, port.held_invite);
        return;
    }
    if (method == m_cancel) {
        if (!port.has_held_invite || request.cseq != port.held_invite.cseq) return;
        port.last_request = request;
        port.has_last_request = true;
        on_cancel(port, port.last_request);
        return;
    }
    if (port.has_last_request && request.cseq <= port.last_request.cseq &&
        request.from.get_tag() == port.last_request.from.get_tag())
        return;
    port.last_request = request;
    port.has_last_request = true;
    sip_message& r = port.last_request;
    if (method == m_bye)
        on_bye(port, r);
    else if (method == m_info)
        on_info(port, r);
    else if (method == m_refer)
        on_refer(port, r);
    else if (method == m_prack)
        on_prack(port, r);
    else if (method == m_update)
        on_update(port, r);
    else if (method == m_options || method == m_notify)
        respond(port, 200, c_ok, r.cseq, r.cseq_method);
    else
        respond(port, 501, sip_reason(501), r.cseq, r.cseq_method);
}

void send_trying(call_port& port, const sip_message& request) {
    if (port.sent_trying) return;
    sip_message trying(100, sip_reason(100), request);
    send_packet(trying);
    port.sent_trying = true;
}

}  // namespace

str port_user_agent() { return user_agent_text(); }

void send_info_dtmf(call_port& port, int event) {
    char signal = 'F';
    if (event >= 0 && event <= 9)
        signal = static_cast<char>('0' + event);
    else if (event >= '0' && event <= '9')
        signal = static_cast<char>(event);
    else if (event == 10)
        signal = '*';
    else if (event == 11)
        signal = '#';
    else if (event >= 12 && event <= 15)
        signal = static_cast<char>('A' + event - 12);
    sip_message info = dialog_request(port, m_info);
    info.to.set_tag(port_dialog(port.index).remote_identity.get_tag());
    info.content_type = str("application/dtmf-relay");
    info.other_bodies.push_back(str_format("Signal= %c\r\nDuration= 160", signal));
    send_request(port, info);
}

void forward_dtmf_info(call_port& port, int event) {
    if (!call_ports || port.peer_codecs.payload_of_codec(codec_dtmf) >= 0) return;
    for (int n : port_media(port.index).rtp_destinations) {
        if (!is_call_port(n) || call_ports[n].is_free() || !call_ports[n].peer_telephone_event) continue;
        send_info_dtmf(call_ports[n], event);
    }
}

// ---- requests ------------------------------------------------------------------------

void note_capabilities(call_port& port, const sip_message& message) {
    call_port_dialog& d = port_dialog(port.index);
    for (const str& item : header_items(message, "Supported", "k")) {
        if (item.equals_nocase("callerid")) d.peer_supports_callerid = true;
        if (item.equals_nocase("100rel")) port.peer_100rel = true;
        if (item.equals_nocase("from-change")) d.peer_supports_from_change = true;
    }
    for (const str& item : header_items(message, "Allow-Events", "u"))
        if (item.field(0, ';').trim(str::lws).equals_nocase("telephone-event")) port.peer_telephone_event = true;
    bool update_allowed = ctrl_read_registry(setting::support_update) != "false";
    for (const str& item : header_items(message, "Allow", ""))
        if (update_allowed && item.field(0, ';').trim(str::lws).equals_nocase("UPDATE")) port.peer_update = true;
    str agent = message.get_header(str("User-Agent"), str());
    if (!agent.empty()) d.peer_user_agent = agent;
}

bool is_own_request(const call_port& port, const sip_message& request) {
    return (port.has_open_invite && same_request(port.open_invite, request)) ||
           (port.has_open_request && same_request(port.open_request, request));
}

void respond(call_port& port, int code, const str& reason, uint32_t cseq, const str& cseq_method,
             const str& header_name, const str& header_value) {
    if (!port.has_last_request || port.last_request.cseq != cseq || port.last_request.cseq_method != cseq_method)
        return;
    sip_message response(code, reason, port.last_request);
    set_response_contact(port, response, port.last_request);
    response.add_header(str("User-Agent"), port_user_agent());
    if (!header_name.empty()) response.add_header(header_name, header_value);
    send_packet(response);
    if (code >= 200) port.has_last_request = false;
}

bool process_body(call_port& port, const sip_message& message) {
    if (!message.sdp_bodies.empty()) {
        bool ok = process_sdp(port, message.sdp_bodies[0], message.transport == transport_tls);
        if (message.is_request && port_media(port.index).relay_state != 0) send_trying(port, message);
        return ok;
    }
    if (message.is_request && message.method == m_invite) {
        port.remote_sdp.reset();
        port.offer_state = 0;
        return true;
    }
    call_port_media& m = port_media(port.index);
    if (!message.is_request && message.status >= 300 && m.relay_state == 2) {
        log_line(log_sip, 5, str("Re-INVITE was rejected"));
        m.relay_state = 0;
        for (int other : m.rtp_destinations) {
            if (!is_call_port(other) || !call_ports) continue;
            port_media(other).relay_state = 0;
            if (call_ports[other].has_held_invite)
                send_invite_response(call_ports[other], message.status, message.reason, false);
        }
    }
    return true;
}

void engine_process_request(call_port& port, sip_message& request) {
    call_port_dialog& d = port_dialog(port.index);
    note_capabilities(port, request);
    port.request_peer = request.peer;
    port.request_transport = request.transport;
    if (port.incoming) learn_incoming_identities(port, request);

    if (request.method == m_ack) {
        if (port.has_held_invite && request.cseq == port.held_invite.cseq) {
            port.has_held_invite = false;
            process_body(port, request);
        }
        return;
    }
    if (is_own_request(port, request)) {
        sip_message loop(482, c_loop_detected, request);
        send_packet(loop);
        return;
    }
    if (port.incoming && !d.policy_received) {
        if (!d.policy_asked) {
            str from = request.get_header(str("P-Preferred-Identity"), str()).trim(str::lws);
            if (from.empty()) from = request.from.text();
            post_get_dialog_policy(port.index, transport_address_key(request.transport, request.peer), from,
                                   request.to.text(), d.trunk);
        }
        d.held_requests.push_back(request);
        if (d.held_requests.size() > 10) {
            log_line(log_sip, 4, "Security has %d pending packets", static_cast<int>(d.held_requests.size()));
            d.held_requests.pop_front();
        }
        send_trying(port, request);
        return;
    }
    d.last_request_challenged = false;
    // Proven: it came authenticated (a registration's TLS flow) or passes
    // the credentials check below; the authenticated mark set further down
    // only says that it went through this step.
    port.request_proven = request.authenticated;
    bool skip = request.authenticated || (!d.challenge_other && port.invite_handled) ||
                (request.method == m_cancel && !d.challenge_cancel) || (request.method == m_bye && !d.challenge_bye);
    // An outgoing dialog's peer is the party the system called.
    if (!skip && port.incoming) {
        if (authentication_stops(port, request)) return;
        port.request_proven = d.caller_authenticated;
        if (request.method == m_invite && port.auth_flow.empty() && d.caller_authenticated)
            port.auth_flow = transport_address_key(request.transport, request.peer);
    }
    request.authenticated = true;
    update_dialog_route(port, request);

    if (!process_body(port, request)) {
        // A dialog that must use SRTP refuses an offer without a usable key.
        log_line(log_media, 5, str("process sdp returned failed"));
        sip_message refusal(488, sip_reason(488), request);
        refusal.add_header(str("User-Agent"), port_user_agent());
        send_packet(refusal);
        if (request.method == m_invite && !port.connect_time.is_set() && d.state_code < 200) {
            d.state_code = 488;
            d.state_reason = str("Not Acceptable Here");
        }
        return;
    }
    if (d.state_given) {
        dispatch(port, request);
        return;
    }
    if (!d.state_requested && request.method == m_invite) {
        str registration = find_registration_of_request(request);
        post_incoming_dialog_state(port.index, request, port.send_codec, registration);
    }
    // A caller giving up before call control has said anything (a trunk
    // call whose carrier has not rung yet) cancels the waiting INVITE
    // instead of waiting behind it.
    if (request.method == m_cancel) {
        for (auto it = port.state_held.begin(); it != port.state_held.end(); ++it) {
            if (it->method != m_invite || it->cseq != request.cseq) continue;
            port.held_invite = *it;
            port.has_held_invite = true;
            port.state_held.erase(it);
            port.last_request = request;
            port.has_last_request = true;
            on_cancel(port, port.last_request);
            return;
        }
    }
    port.state_held.push_back(request);
    send_trying(port, request);
}

namespace {

void replay_state_held(call_port& port) {
    std::list<sip_message> held;
    held.swap(port.state_held);
    for (sip_message& request : held) engine_process_request(port, request);
}

}  // namespace

// ---- sending ----------------------------------------------------------------------

sip_message dialog_request(const call_port& port, const str& method) {
    const call_port_dialog& d = port_dialog(port.index);
    return sip_message(method, d.local_identity, d.remote_identity, port.call_id, method);
}

bool send_request(call_port& port, sip_message& request) {
    call_port_media& m = port_media(port.index);
    call_port_dialog& d = port_dialog(port.index);
    if (!m.ppi.empty()) request.set_header(str("P-Preferred-Identity"), str(), m.ppi);
    if (!m.pai.empty()) request.set_header(str("P-Asserted-Identity"), str(), m.pai);
    if (!m.rpi.empty()) request.set_header(str("Remote-Party-ID"), str(), m.rpi);
    if (!m.privacy.empty()) request.set_header(str("Privacy"), str(), m.privacy);
    if (!m.pcv.empty()) request.set_header(str("P-Charging-Vector"), str(), m.pcv);
    if (!m.user_header.empty()) {
        int colon = m.user_header.find(str(":"));
        if (colon > 0) request.add_header(m.user_header.left(colon), m.user_header.substr(colon + 1).trim(str::lws));
    }
    str tag = request.to.get_tag();
    bool tagless = tag.empty();
    auto it = port.dialog_routes.find(tag);
    if (it == port.dialog_routes.end() && request.method == m_ack) {
        it = port.dialog_routes.find(str());
        tagless = true;
    }
    if (it == port.dialog_routes.end() || it->second.hops.empty()) return false;
    const std::vector<name_addr>& hops = it->second.hops;
    request.route.clear();
    if (hops.front().get_uri().has_param(str("lr")) || hops.size() == 1) {
        request.route.assign(hops.begin(), hops.end() - 1);
        request.request_uri = hops.back().get_uri();
    } else {
        request.route.assign(hops.begin() + 1, hops.end());
        request.request_uri = hops.front().get_uri();
        request.strict_route = true;
    }
    const str& username = m.auth_user.empty() ? d.username : m.auth_user;
    const str& password = m.auth_user.empty() ? d.password : m.auth_password;
    str user = request.from.get_uri().get_user();
    int at = username.find(str("@"));
    if (!(at >= 0 && at + 1 < username.length()) && !username.empty()) user = username;
    set_contact(port, request, user);
    if (tagless || port.always_use_proxy) request.outbound_proxy = port.outbound_proxy;
    request.socket_key = port.socket_key;
    request.auth_user = username;
    request.auth_password = password;
    request.port_index = port.index;
    if (request.method == m_invite) {
        if (port.has_open_invite) log_line(log_sip, 5, "Call %s: Last INVITE request not finished", &port.call_id);
        port.open_invite = request;
        port.has_open_invite = true;
    } else if (request.method != m_ack) {
        if (port.has_open_request)
            log_line(log_sip, 5, "Call %s: Sending %s before the last request %s is finished", &port.call_id,
                     &request.method, &port.open_request.method);
        port.open_request = request;
        port.has_open_request = true;
    }
    send_packet(request);
    return true;
}

void send_bye(call_port& port, const str& remote_tag) {
    call_port_dialog& d = port_dialog(port.index);
    if (!remote_tag.empty()) d.remote_identity.set_tag(remote_tag);
    sip_message bye = dialog_request(port, m_bye);
    bye.to.set_tag(remote_tag);
    if (!port.bye_reason.empty()) bye.set_header(str("Reason"), str(), port.bye_reason);
    send_request(port, bye);
}

void send_ack(call_port& port, const str& remote_tag) {
    call_port_dialog& d = port_dialog(port.index);
    d.remote_identity.set_tag(remote_tag);
    sip_message ack = dialog_request(port, m_ack);
    ack.to.set_tag(remote_tag);
    if (port.has_open_invite) ack.cseq = port.open_invite.cseq;
    send_request(port, ack);
}

void send_error_ack(call_port& port, const str& remote_tag) {
    // The ACK of an error answer belongs to the INVITE's transaction: the
    // SIP stack builds it from the INVITE as sent (its branch and target).
    sip_message ack = dialog_request(port, m_ack);
    ack.invite_branch = true;
    if (!remote_tag.empty() && ack.to.get_tag().empty()) ack.to.set_tag(remote_tag);
    if (port.has_open_invite) ack.cseq = port.open_invite.cseq;
    send_request(port, ack);
}

void send_prack(call_port& port, const str& remote_tag, const str& rack) {
    port_dialog(port.index).remote_identity.set_tag(remote_tag);
    sip_message prack = dialog_request(port, m_prack);
    prack.to.set_tag(remote_tag);
    prack.set_header(str("RAck"), str(), rack);
    send_request(port, prack);
}

void send_cancel(call_port& port) {
    const call_port_dialog& d = port_dialog(port.index);
    if (!port.invite_pending) return;
    // Before any provisional response the INVITE may not have reached the
    // peer yet: a CANCEL that overtook it would leave the peer ringing for
    // an INVITE nobody cancels. It goes out once the peer has answered.
    if (!port.invite_provisional) {
        port.cancel_deferred = true;
        return;
    }
    sip_message cancel = dialog_request(port, m_cancel);
    if (d.cancel_completed_elsewhere)
        cancel.set_header(str("Reason"), str(), str("SIP;cause=200;text=\"Call completed elsewhere\""));
    cancel.to.set_tag(str());
    cancel.invite_branch = true;
    send_request(port, cancel);
}

void send_invite(call_port& port) {
    call_port_dialog& d = port_dialog(port.index);
    call_port_media& m = port_media(port.index);
    sip_message invite = dialog_request(port, m_invite);
    port.offer_state = 3;
    set_sdp_kind(port);
    attach_local_sdp(port, invite);
    add_common_headers(invite);
    invite.secure_media = m.secure_media;
    if (!m.alert_info.empty()) add_ringtone_header(invite, m.alert_info, d.peer_user_agent);
    if (!m.diversion.empty() && (d.trunk.empty() || m.accept_redirect))
        invite.set_header(str("Diversion"), str(), m.diversion);
    if (!m.related_call_id.empty()) invite.set_header(str("In-Reply-To"), str(), m.related_call_id);
    if (!d.picture.empty()) invite.add_header(str("Call-Info"), str_format("<%s>;purpose=icon", &d.picture));
    port.invite_pending = true;
    port.invite_provisional = port.cancel_deferred = false;
    int ring = ctrl_read_registry(setting::max_ring_duration).to_int();
    if (!port.invite_handled && ring > 0)
        port.ring_timer.callback(sip_thread_queue, rtimestamp::from_seconds(ring),
                                 callback_argument(cancel_timeout_proc, static_cast<uintptr_t>(port.index)));
    invite.transaction_timeout = port.invite_timeout;
    port.invite_timeout = 0;
    port.invite_handled = true;
    port.invite_sent = rtimestamp::current();
    send_request(port, invite);
}

void add_ringtone_header(sip_message& request, const str& tone, const str& user_agent) {
    auto found = ringtone_entries.find(tone);
    if (found != ringtone_entries.end()) {
        for (const ringtone_entry& entry : found->second) {
            if (!entry.user_agent.empty() && regex_search(user_agent, entry.user_agent, true).empty()) continue;
            if (entry.value.empty()) return;
            std::map<str, str> values{{str("from-uri"), request.from.get_uri().text()},
                                      {str("to-uri"), request.to.get_uri().text()}};
            str value = expand_braced_variables(entry.value, values);
            const char* name = entry.kind == 1 ? "Call-Info" : entry.kind == 2 ? "Answer-Mode" : "Alert-Info";
            request.add_header(str(name), value);
            return;
        }
    }
    log_line(log_sip, 3, "Could not find ringtone in ringtones.xml %s", &tone);
}

bool already_answered(call_port& port, int code) {
    uint32_t cseq = port.has_held_invite ? port.held_invite.cseq : 0;
    if (code >= 200 && code == port.last_answer_code && cseq == port.last_answer_cseq) return true;
    port.last_answer_code = code;
    port.last_answer_cseq = cseq;
    return false;
}

void send_invite_response(call_port& port, int code, const str& reason, bool with_sdp) {
    if (!port.has_held_invite) return;
    if (already_answered(port, code)) return;
    sip_message response(code, reason, port.held_invite);
    set_response_contact(port, response, port.held_invite);
    if (with_sdp) attach_local_sdp(port, response);
    add_common_headers(response);
    if (code > 100 && code < 200 && port.peer_100rel) {
        const call_port_dialog& d = port_dialog(port.index);
        bool prack = true;
        if (!d.trunk.empty()) {
            srv_run_mutex.must_own("send_invite_response", __LINE__);
            if (trunk* carrier = find_srvtrunk(d.trunk)) prack = carrier->prack;
        }
        if (prack) {
            response.set_header(str("Require"), str(), str("100rel"));
            response.set_header(str("RSeq"), str(), str("1"));
        }
    }
    if (!port_dialog(port.index).picture.empty()) {
        const str& picture = port_dialog(port.index).picture;
        response.add_header(str("Call-Info"), str_format("<%s>;purpose=icon", &picture));
    }
    response.transaction_timeout = port.invite_timeout;
    send_packet(response);
}

// ---- responses --------------------------------------------------------------------

namespace {

void on_invite_response(call_port& port, const sip_message& response) {
    call_port_media& m = port_media(port.index);
    update_dialog_route(port, response);
    for (const str& item : header_items(response, "Require", "")) {
        if (!item.equals_nocase("100rel")) continue;
        if (response.status < 200) {
            str rack = response.get_header(str("RSeq"), str()).trim(str::lws) + str(" ") +
                       str(static_cast<int>(response.cseq), 0) + str(" ") + response.cseq_method;
            send_prack(port, response.to.get_tag(), rack);
        }
        break;
    }
    bool reinvite = port.own_reinvite;
    if (response.status >= 200 && response.status <= 299) {
        port.ring_timer.clear();
        str tag = response.to.get_tag();
        if (port.hangup_begun) {
            log_line(log_sip, 7, "Call %s disconnected, sending BYE", &port.call_id);
            send_ack(port, tag);
            send_bye(port, tag);
        } else {
            if (!port.connect_time.is_set()) port.connect_time = rtimestamp::current();
            port.remote_tag = tag;
            send_ack(port, tag);
            if (m.secure_media && port.remote_key.empty()) {
                send_bye(port, tag);
                log_line(log_media, 5, str("Did not receive a SRTP key, sending 415 Unsupported Media Type"));
                post_dialog_response(port.index, 415, sip_reason(415), response.cseq, response.cseq_method, str(),
                                     str(), false);
            }
            log_line(log_media, 7, str("Determine pass-through mode after receiving response"));
            update_passthrough(port.index);
            for (int other : m.rtp_destinations) update_passthrough(other);
        }
        port.invite_pending = false;
        port.own_reinvite = false;
    } else if (response.status >= 300) {
        if (!response.local_answer) send_error_ack(port, response.to.get_tag());
        port.invite_pending = false;
        port.own_reinvite = false;
        if (m.accept_redirect && response.contact.size() == 1 && response.status < 400 && !reinvite) {
            log_line(log_sip, 5, str("Redirecting call"));
            route_entry& entry = port.dialog_routes[str()];
            entry.hops.assign(1, name_addr(response.contact.front().get_uri()));
            entry.established = false;
            log_route_set(port, str());
            port.outbound_proxy.clear();
            send_invite(port);
            return;
        }
    }
    // The answer to the port's own re-INVITE is no news for the control
    // side: reporting it would run its answer path (connect, recordings,
    // timers, charging) a second time.
    if (reinvite) return;
    post_dialog_response_of(port, response);
}

}  // namespace

void invite_provisional_response(call_port& port) {
    port.invite_provisional = true;
    if (!port.cancel_deferred) return;
    port.cancel_deferred = false;
    send_cancel(port);
}

void engine_match_response(call_port& port, const sip_message& response) {
    if (response.cseq_method == m_invite && response.status < 200) invite_provisional_response(port);
    if (response.status >= 180 && response.status <= 299 && port.service_access_result == "NR") {
        port.post_dial_delay = port.invite_sent.is_set() ? rtimestamp::current().ms_since(port.invite_sent) : 0;
        port.service_access_result = str("RG");
    }
    if (response.status >= 300 && response.cseq_method == m_invite && response.local_answer) send_cancel(port);
    // A final response ends the INVITE: nothing is left to cancel.
    if (response.status >= 200 && response.cseq_method == m_invite) port.cancel_deferred = false;
    if (response.status >= 200) {
        if (port.has_open_request && response.cseq_method == port.open_request.cseq_method) {
            log_line(log_sip, 7, "Call %s: Clear last request", &port.call_id);
            port.has_open_request = false;
        } else if (port.has_open_invite && response.cseq_method == port.open_invite.cseq_method) {
            log_line(log_sip, 7, "Call %s: Clear last INVITE", &port.call_id);
            port.has_open_invite = false;
        } else {
            log_line(log_sip, 8, "Call %s: Response does not correspond to open request", &port.call_id);
        }
    }
    process_body(port, response);
    note_capabilities(port, response);
    str info = response.get_header(str("Authentication-Info"), str());
    for (int k = 0; !info.empty(); k++) {
        str item = info.field(k, ',').trim(str::lws);
        if (item.empty()) break;
        if (item.length() > 10 && item.left(10).equals_nocase("nextnonce="))
            port.next_nonce = item.substr(10).trim('"');
    }
    if (response.cseq_method == m_invite)
        on_invite_response(port, response);
    else
        port.has_open_request = false;
}

// ---- state code and hang-up -----------------------------------------------------

void apply_state_code(call_port& port, int old_code) {
    call_port_dialog& d = port_dialog(port.index);
    replay_state_held(port);
    int code = d.state_code;
    if (code == old_code) return;
    if (code >= 300) {
        hangup_port(port, hangup_reason_bye);
    } else if (code < 200) {
        if (port.incoming) {
            prepare_answer(port);
            if (port.offer_codecs.empty()) {
                log_line(log_media, 5, "Available codec list is empty for %s", &port.call_id);
                d.state_code = 415;
                d.state_reason = str("Unsupported Media Type");
                hangup_port(port, hangup_reason_bye);
            }
        } else {
            update_codecs(port);
            write_audio_lines(port);
            port.service_access_result = str("NR");
            send_invite(port);
        }
    } else if (port.incoming) {
        send_connected(port);
    }
}

void prepare_answer(call_port& port) {
    if (port.offer_codecs.empty() || port.offer_state == 1) update_codecs(port);
    if (port.offer_codecs.empty()) return;
    write_audio_lines(port);
    offer_answer_step(port);
}

void send_connected(call_port& port) {
    prepare_answer(port);
    if (!port.offer_codecs.empty()) {
        if (!port.connect_time.is_set()) port.connect_time = rtimestamp::current();
        return;
    }
    call_port_dialog& d = port_dialog(port.index);
    d.state_code = 415;
    d.state_reason = str("Unsupported Media Type");
    log_line(log_media, 5, "send_connected: available codec list is empty for %s", &port.call_id);
    hangup_port(port, hangup_reason_bye);
}

void hangup_port(call_port& port, const str& reason) {
    if (port.hangup_begun) {
        if (port.hangup_reason != "forced_cleanup") {
            port.cleanup_timer.callback(sip_thread_queue, rtimestamp::from_seconds(30),
                                        callback_argument(forced_cleanup_proc, static_cast<uintptr_t>(port.index)));
            port.hangup_reason = str("forced_cleanup");
            log_line(log_media, 5, "The call port %d - 30 seconds callback set for force cleanup", port.index);
        } else {
            log_line(log_media, 5, "The call port %d was already in the %s state", port.index, &port.hangup_reason);
        }
        return;
    }
    port.hangup_begun = true;
    port.hangup_reason = reason;
    port.termination = str("OR");
    send_rtcp_bye(port, str("Disconnect Call"));
    if (port.connect_time.is_set()) {
        send_bye(port, port_dialog(port.index).remote_identity.get_tag());
    } else if (port.incoming) {
        // The INVITE transaction must end with a final answer, also when the
        // media side ends a call that is still ringing.
        int code = 0;
        str text;
        final_code_for_hangup(port, reason, code, text);
        send_invite_response(port, code, text, false);
    } else {
        send_cancel(port);
    }
    port.media_started = false;
    port.local_sdp.set_audio_direction(str("sendrecv"));
    set_rtp_timeout(port.index, 8);
}

void cancel_timeout_proc(uintptr_t number) {
    int n = static_cast<int>(number);
    if (!is_call_port(n) || !call_ports || call_ports[n].is_free()) return;
    hangup_port(call_ports[n], hangup_reason_timeout);
}

void forced_cleanup_proc(uintptr_t number) {
    int n = static_cast<int>(number);
    if (!is_call_port(n) || !call_ports || call_ports[n].is_free()) return;
    call_port& port = call_ports[n];
    if (!port.hangup_reported) report_hangup(port, port.hangup_reason);
    release_call_port(n);
}

// ---- codecs -----------------------------------------------------------------------

void set_port_codecs(call_port& port, const str& codec_list) {
    port.codec_preference.clear();
    if (codec_list.trim(str::lws).empty()) {
        port.codec_preference = local_codec_maping.preference;
    } else {
        str rest = codec_list.trim(str(" \t\r\n"));
        while (!rest.empty()) {
            int blank = rest.find(str(" "));
            str word = blank < 0 ? rest : rest.left(blank);
            rest = blank < 0 ? str() : rest.substr(blank + 1).trim(str(" \t\r\n"));
            int codec = codec_of_text(word);
            if (codec >= 0) port.codec_preference.push_back(codec);
        }
        port.codec_preference.push_back(codec_dtmf);
    }
    log_line(log_media, 7, "Call port %d: set_codecs for %s codecs \"%s\", codec_preference count %d", port.index,
             &port.call_id, &codec_list, static_cast<int>(port.codec_preference.size()));
}

void update_codecs(call_port& port) {
    port.offer_codecs.clear();
    bool dtmf = false;
    std::set<int> taken;
    auto refused = [&](int c) {
        if (port.offer_state != 1 || port.peer_codecs.payload_of_codec(c) >= 0) return false;
        if (log_enabled(log_media, 9)) {
            str name = codec_name(c);
            log_line(log_media, 9, "Call port %d: update_codecs for %s: Other side does not support codec %s",
                     port.index, &port.call_id, &name);
        }
        return true;
    };
    auto take = [&](int c) {
        if (c == codec_dtmf)
            dtmf = true;
        else
            port.offer_codecs.push_back(c);
        taken.insert(c);
    };
    int peer = port_media(port.index).peer_port;
    if (is_call_port(peer) && call_ports) {
        for (int c : port.codec_preference) {
            if (refused(c) || taken.count(c)) continue;
            if (call_ports[peer].peer_codecs.payload_of_codec(c) >= 0) {
                take(c);
                break;
            }
        }
    }
    for (int c : port.codec_preference)
        if (!taken.count(c) && !refused(c)) take(c);
    if (dtmf && !port.offer_codecs.empty()) port.offer_codecs.push_back(codec_dtmf);
    if (port.offer_codecs.empty())
        log_line(log_media, 3,
                 "Call port %d: update_codecs for %s: codec_preference size %d, available codecs list is empty",
                 port.index, &port.call_id, static_cast<int>(port.codec_preference.size()));
}

void choose_send_codec(call_port& port) {
    for (const m_line& line : port.local_sdp.media) {
        if (line.media != m_line::m_audio) continue;
        if (!line.formats.empty()) {
            const str& first = line.formats.front();
            int codec = first.is_integer() ? port.peer_codecs.codec_of_payload(first.to_int()) : -1;
            if (codec != port.send_codec) set_port_send_codec(port, codec);
            str name = codec_name(port.send_codec);
            log_line(log_media, 6, "Call-leg %d: Codec %s is chosen for call id %s", port.index, &name, &port.call_id);
        }
    }
}

void set_sdp_kind(call_port& port) {
    if (port.offer_state == 4 || port.offer_state == 5)
        port.local_sdp.role = sdp::a_answer;
    else if (port.offer_state == 3)
        port.local_sdp.role = sdp::a_offer;
    else
        port.local_sdp.role = str();
}

void offer_answer_step(call_port& port) {
    call_port_dialog& d = port_dialog(port.index);
    call_port_media& m = port_media(port.index);
    int code = d.state_code;
    if (code <= 100) return;
    if (code >= 300) {
        log_line(log_sip, 8, "Update: Don't update codecs because call is in state %d", code);
        return;
    }
    if (code >= 180 && code <= 199 && d.ringing) {
        send_invite_response(port, 180, sip_reason(180), false);
        return;
    }
    if (m.relay_state == 0 && port.offer_codecs.empty()) return;
    switch (port.offer_state) {
    case 0:
    case 2:
    case 3: port.offer_state = 3; break;
    case 1: port.offer_state = code <= 199 ? 4 : 5; break;
    case 4:
        if (code <= 199) break;
        port.offer_state = 5;
        if (port.has_held_invite) {
            set_sdp_kind(port);
            send_invite_response(port, code, d.state_reason, true);
            return;
        }
        break;
    default: break;
    }
    if (m.relay_state == 0 && (port.offer_state == 4 || port.offer_state == 5)) choose_send_codec(port);
    if (port.has_held_invite) {
        set_sdp_kind(port);
        send_invite_response(port, code, d.state_reason, true);
        return;
    }
    sip_message request;
    if (port.peer_update) {
        request = dialog_request(port, m_update);
    } else {
        if (code < 200) return;
        request = dialog_request(port, m_invite);
        port.own_reinvite = true;
        port.invite_pending = true;
    }
    request.to.set_tag(d.remote_identity.get_tag());
    set_sdp_kind(port);
    attach_local_sdp(port, request);
    add_common_headers(request);
    request.secure_media = m.secure_media;
    send_request(port, request);
}

namespace {

// The new offer of one port: its codecs against its own peer and the port
// it is joined to, a new SDP version, sent by UPDATE or re-INVITE.
void offer_again(call_port& port) {
    log_line(log_sip, 7, str("Performing Re-INVITE"));
    update_codecs(port);
    bump_session_version(port);
    write_audio_lines(port);
    // The offer goes in a request of the dialog, not in an answer.
    bool held = port.has_held_invite;
    port.has_held_invite = false;
    offer_answer_step(port);
    port.has_held_invite = held;
}

}  // namespace

void engine_send_reinvite(call_port& port) {
    if (port.is_free() || !call_ports) return;
    const std::set<int>& destinations = port_media(port.index).rtp_destinations;
    if (destinations.size() != 1 || !is_call_port(*destinations.begin())) {
        log_line(log_sip, 5, str("Re-INVITE is not possible because there is no other side"));
        return;
    }
    call_port& other = call_ports[*destinations.begin()];
    bool port_trunk = !port_dialog(port.index).trunk.empty();
    bool other_trunk = !port_dialog(other.index).trunk.empty();
    call_port* target = nullptr;
    // The phone rather than the trunk; between phones the one that has not
    // just answered an offer of its own peer.
    if (port_trunk || other_trunk) {
        if (!port_trunk) {
            target = &port;
        } else if (!other_trunk) {
            target = &other;
        } else {
            log_line(log_sip, 5, str("Re-INVITE on trunk"));
            if (ctrl_read_registry(setting::trunk_reinvite) == "true") target = &port;
        }
    } else if (port.offer_state == 4 || port.offer_state == 5) {
        target = &other;
    } else if (other.offer_state == 4 || other.offer_state == 5) {
        target = &port;
    }
    if (!target) {
        log_line(log_sip, 5, str("Cannot perform Re-INVITE"));
        return;
    }
    if (target->offer_state == 3 && !target->peer_update) {
        log_line(log_sip, 5, str("Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)"));
        return;
    }
    offer_again(*target);
}

int engine_send_cid(call_port& port, const str& from, const str& to, bool only) {
    call_port_dialog& d = port_dialog(port.index);
    if (!d.trunk.empty()) {
        srv_run_mutex.must_own("send_cid", __LINE__);
        trunk* carrier = find_srvtrunk(d.trunk);
        if (carrier && carrier->cid_update.empty()) return 2;  // the trunk takes no changes
    }
    str body;
    if (d.peer_supports_callerid)
        body = str("From: ") + from + str("\r\nTo: ") + to + str("\r\n");
    else if (d.peer_supports_from_change && !only)
        body = str("From: ") + to + str("\r\nTo: ") + from + str("\r\n");
    else
        return 0;
    sip_message info = dialog_request(port, m_info);
    info.to.set_tag(d.remote_identity.get_tag());
    info.content_type = str("message/sipfrag");
    info.other_bodies.push_back(body);
    send_request(port, info);
    return 1;
}
