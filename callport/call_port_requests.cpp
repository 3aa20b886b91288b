// The requests of a call port's dialog: the entry every request takes
// (capabilities, the policy wait, authentication, the SDP step, the wait
// for the state code) and the handlers of each method. Requests reach it
// from the front door and the replays of held requests; all under
// srv_run_mutex. Passwords never reach a log line.
#include "callport/call_port_engine.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "bus/dialog_event_messages.h"
#include "bus/trunk_status_messages.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_engine_parts.h"
#include "callport/call_port_media.h"
#include "callport/call_port_routes.h"
#include "callport/call_port_rtcp.h"
#include "callport/call_port_sdp.h"
#include "callport/call_port_trace.h"
#include "callport/call_ports.h"
#include "callport/media_engine.h"
#include "callport/port_dialog_policy_handlers.h"
#include "callport/port_dialog_setup_handlers.h"
#include "callport/sip_frontdoor.h"
#include "core/constant_strings.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "media/codecs.h"
#include "net/access_list.h"
#include "net/bytes.h"
#include "net/ip_port.h"
#include "registrar/reg_in.h"
#include "settings/settings_registry.h"
#include "sip/sip_auth.h"
#include "sip/sip_reasons.h"
#include "sip/sip_send.h"
#include "sip/sip_syntax.h"

namespace {

bool same_request(const sip_message& a, const sip_message& b) {
    return a.cseq == b.cseq && a.cseq_method == b.cseq_method && a.from.get_tag() == b.from.get_tag();
}

// Whether a CANCEL is for that INVITE's transaction: the same CSeq number
// and the same branch of the top Via (the whole top Via for a peer that
// sets no branch). Knowing the Call-ID and tags of a ringing call is not
// enough to end it.
bool cancels_invite(const sip_message& cancel, const sip_message& invite) {
    if (cancel.cseq != invite.cseq || cancel.via.empty() || invite.via.empty()) return false;
    str branch = get_text_param(invite.via.front(), str("branch"), ';');
    if (branch.empty()) return cancel.via.front() == invite.via.front();
    return get_text_param(cancel.via.front(), str("branch"), ';').equals_nocase(branch);
}

// What taking a peer's offer changes in the port before the port decides
// on it; an offer the call refuses leaves the session as it was: codecs,
// media and RTCP addresses, SRTP keys, packet length and the remote target.
struct session_state {
    sdp remote_sdp;
    codec_map peer_codecs;
    std::vector<int> offer_codecs;
    int offer_state = 0;
    ip_port remote_media;
    ip_port rtcp_destination;
    str remote_key, local_key, crypto_suite, transport, remote_ptime, peer_xr;
    int crypto_tag = 1;
    int packet_ms = 20;
    bool inband_dtmf = false;
    srtp_context srtp_in, srtp_out;
    std::map<str, route_entry> dialog_routes;
};

session_state saved_session(const call_port& port) {
    session_state s;
    s.remote_sdp = port.remote_sdp;
    s.peer_codecs = port.peer_codecs;
    s.offer_codecs = port.offer_codecs;
    s.offer_state = port.offer_state;
    s.remote_media = port.remote_media;
    s.rtcp_destination = port.rtcp_destination;
    s.remote_key = port.remote_key;
    s.local_key = port.local_key;
    s.crypto_suite = port.crypto_suite;
    s.transport = port.transport;
    s.remote_ptime = port.remote_ptime;
    s.peer_xr = port.peer_xr;
    s.crypto_tag = port.crypto_tag;
    s.packet_ms = port.packet_ms;
    s.inband_dtmf = port.inband_dtmf;
    s.srtp_in = port.srtp_in;
    s.srtp_out = port.srtp_out;
    s.dialog_routes = port.dialog_routes;
    return s;
}

void restore_session(call_port& port, const session_state* s) {
    if (!s) return;
    port.remote_sdp = s->remote_sdp;
    port.peer_codecs = s->peer_codecs;
    port.offer_codecs = s->offer_codecs;
    port.offer_state = s->offer_state;
    port.remote_media = s->remote_media;
    port.rtcp_destination = s->rtcp_destination;
    port.remote_key = s->remote_key;
    port.local_key = s->local_key;
    port.crypto_suite = s->crypto_suite;
    port.transport = s->transport;
    port.remote_ptime = s->remote_ptime;
    port.peer_xr = s->peer_xr;
    port.crypto_tag = s->crypto_tag;
    port.packet_ms = s->packet_ms;
    port.inband_dtmf = s->inband_dtmf;
    port.srtp_in = s->srtp_in;
    port.srtp_out = s->srtp_out;
    port.dialog_routes = s->dialog_routes;
    update_media_destination(port.index);
    pull_media_clock_back_for(port.index);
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

// The INVITE that opened the dialog has not proven its caller within the
// time its challenge allowed: the port goes back to the pool.
void credentials_not_given(const str& port_text, const str& call_id, const str&) {
    if (!port_text.is_integer() || port_text.length() > 3 || !call_ports) return;
    int index = port_text.to_int();
    if (!is_call_port(index) || call_ports[index].is_free() || call_ports[index].call_id != call_id) return;
    const call_port_dialog& d = port_dialog(index);
    if (!d.awaiting_credentials) return;
    // A port let go at once after its challenge is no news, and the control
    // side, which was never asked for the call's state, has nothing to
    // end: a flood of such INVITEs floods neither the log nor the bus.
    if (d.challenge_refused && !d.state_requested) {
        erase_call_port(index);
        return;
    }
    // A refused or let-go challenge logged its own reason when it was
    // refused; its caller had no chance to prove itself.
    if (!d.challenge_refused)
        log_line(log_sip, level_event, "Call port %d: caller of %s did not prove itself, releasing the port", index,
                 &call_id);
    drop_port_on_request_timeout(index);
}

void release_after(call_port& port, int ms) {
    port_dialog(port.index)
        .credentials_timer.callback(sip_thread_queue, rtimestamp::from_ms(ms),
                                    callback_argument(credentials_not_given, str(port.index, 0), port.call_id, str()));
}

// A challenged INVITE of a dialog not yet under way holds its port only
// as long as the challenge's transaction lasts; a new challenge (a wrong
// answer) starts that time again.
void await_credentials(call_port& port, const sip_message& invite) {
    call_port_dialog& d = port_dialog(port.index);
    if (!d.awaiting_credentials) d.challenged_at = rtimestamp::current();
    d.awaiting_credentials = true;
    note_awaiting_credentials(port.index);
    d.challenged_address = invite.peer.address;
    release_after(port, transaction_time_ms(invite));
}

// A port whose opening INVITE was challenged without state: it goes back
// from the timer (not from within its own request processing) and counts
// toward no challenge limit. The control side hears of it only where it
// was asked for the call's state: it then holds a leg of the call, which
// must end with the port, or the caller's lines stay taken by a call that
// went nowhere.
void release_stateless_challenged(call_port& port) {
    call_port_dialog& d = port_dialog(port.index);
    d.state_code = 401;
    d.state_reason = c_authentication_required;
    d.awaiting_credentials = true;
    d.challenge_refused = true;
    if (!d.state_requested) port.hangup_reported = true;
    release_after(port, 0);
}

void credentials_proven(call_port_dialog& d) {
    d.caller_authenticated = true;
    d.awaiting_credentials = false;
    d.credentials_timer.clear();
}

// The dialog authentication of a request: false when it may go on. A caller
// passes by the trusted addresses of its account or by a digest that proves
// its password; only those two count as a successful authentication.
bool authentication_stops(call_port& port, sip_message& request) {
    call_port_dialog& d = port_dialog(port.index);
    if (!d.trusted.trim(str::lws).empty()) {
        if (address_in_list(request.peer.address, d.trusted)) {
            authentication_result(rtimestamp::current(), request.peer.address, true, true, c_sip, str());
            credentials_proven(d);
            return false;
        }
        // An account bound to its addresses takes no call from elsewhere,
        // whatever credentials the request brings.
        str address = request.peer.to_text();
        log_line(log_sip, level_event, "Call port %d: %s is not among the caller's addresses", port.index, &address);
        if (request.method != m_ack) {
            sip_message refusal(403, sip_reason(403), request);
            refusal.add_header(str("User-Agent"), port_user_agent());
            send_packet(std::move(refusal));
        }
        if (request.method == m_invite && d.state_code < 200) {
            d.state_code = 403;
            d.state_reason = str("Forbidden");
        }
        return true;
    }
    if (d.username.empty() && d.password.empty()) return false;  // nothing to prove
    if (request.authenticated) {
        credentials_proven(d);
        return false;
    }
    // The INVITE that opens a call is challenged without state, as a proxy
    // does: its nonce is made from the request, the 401 is neither kept
    // nor repeated (the caller's retransmissions get it again), and the
    // port goes back at once. Only an INVITE that proves its caller keeps
    // a port, so unanswered challenges cost a stranger's flood no ports
    // and no memory.
    bool opening_invite = request.method == m_invite && !port.invite_handled && !d.caller_authenticated;
    if (opening_invite && !d.awaiting_credentials && !d.password.empty()) {
        if (digest_proven(request, port.issued_nonces, d.realm, d.username, d.password, true)) {
            credentials_proven(d);
            return false;
        }
        d.last_request_challenged = true;
        release_stateless_challenged(port);
        return true;
    }
    if (challenge_request(request, port.issued_nonces, d.realm, d.username, d.password)) {
        d.last_request_challenged = true;
        if (opening_invite) await_credentials(port, request);
        return true;
    }
    credentials_proven(d);
    return false;
}

// Whether a request that changes the call comes over the flow the caller
// authenticated on (or proves itself again); an incoming dialog without
// credentials to prove has no such flow and is not restricted here.
bool on_authenticated_flow(const call_port& port, const sip_message& request) {
    if (!port.incoming || port.auth_flow.empty() || port.request_proven) return true;
    return transport_address_key(request.transport, request.peer) == port.auth_flow;
}

int rtp_timeout_setting(int id) {
    int seconds = ctrl_read_registry(id).to_int();
    return seconds < 10 ? 10 : seconds;
}

// ---- handlers --------------------------------------------------------------------

void on_invite(call_port& port, sip_message& invite, const session_state* before);
void on_cancel(call_port& port, sip_message& cancel);
void on_bye(call_port& port, sip_message& bye);
void on_refer(call_port& port, sip_message& refer);
void on_prack(call_port& port, sip_message& prack);
void on_update(call_port& port, sip_message& update);
void on_info(call_port& port, sip_message& info);
void send_trying(call_port& port, const sip_message& request);

void renegotiate_reinvite(call_port& port, const session_state* session_before) {
    update_codecs(port);
    if (port.offer_codecs.empty() && port_media(port.index).relay_state == 0) {
        // Nothing in common with the new offer: the call goes on as it was.
        restore_session(port, session_before);
        send_invite_response(port, 488, sip_reason(488), false);
        return;
    }
    bool was_on_hold = port.on_hold;
    bool secure = port.local_key.length() >= 30;
    if (was_on_hold && secure) {
        // The call taken up again may be with another party (a transfer
        // goes through a hold): it gets a key the party before never saw.
        port.local_key = random_bytes(30);
        refresh_crypto_line(port);
        bump_session_version(port);
        port.srtp_out.set_keys(port.local_key.left(16), port.local_key.substr(16, 14), port.ssrc);
    }
    str before = port.local_sdp.text(true);
    write_audio_lines(port);
    if (port.local_sdp.text(true) != before) bump_session_version(port);
    offer_answer_step(port);
    str direction = port.remote_sdp.get_audio_direction();
    post_dialog_hold(port.index, direction);
    if (direction == "recvonly" || direction == "sendonly" || direction == "inactive") {
        port.on_hold = true;
        port.hold_ticks = 0;
        set_rtp_timeout(port.index, rtp_timeout_setting(setting::timeout_hold));
    } else {
        if (was_on_hold && secure) {
            // A new stream for the resumed call: its packets can never be
            // taken for replays of the stream before the hold.
            port.ssrc = random_bytes(4);
            port.rtp_sequence = static_cast<int>(random_below(32768)) + 16384;
            port.srtp_out.set_keys(port.local_key.left(16), port.local_key.substr(16, 14), port.ssrc);
        }
        port.on_hold = false;
        port.marker_sent = false;
        // What the partners queued for this port during the hold is stale.
        if (call_ports)
            for (int d : port_media(port.index).rtp_destinations)
                if (is_call_port(d) && call_ports[d].in_use) flush_leg(d, port.index, leg_slot::kind_destination);
        set_rtp_timeout(port.index, rtp_timeout_setting(setting::timeout_connected));
    }
    update_passthrough(port.index);
}

// before: the session as it was before the re-INVITE's offer was taken
// (null for the first INVITE), given back when the offer is refused.
void on_invite(call_port& port, sip_message& invite, const session_state* before) {
    call_port_dialog& d = port_dialog(port.index);
    int code = d.state_code;
    if (code >= 200 && code <= 299) {
        if (!port.invite_handled) {
            send_connected(port);
        } else if (port_media(port.index).relay_state != 0) {
            set_rtp_timeout(port.index, rtp_timeout_setting(setting::timeout_hold));
        } else if (!on_authenticated_flow(port, invite)) {
            log_line(log_sip, level_info, "Call port %d: re-INVITE from another flow refused", port.index);
            restore_session(port, before);
            sip_message refusal(403, sip_reason(403), invite);
            refusal.add_header(str("User-Agent"), port_user_agent());
            send_packet(std::move(refusal));
            port.has_held_invite = false;
        } else if (!port.t30.is_idle()) {
            // The fax exchange answers with the SDP it built for the offer.
            if (port.offer_state == 1) port.offer_state = 5;
            send_invite_response(port, 200, c_ok, true);
        } else {
            renegotiate_reinvite(port, before);
        }
    } else if (code >= 300) {
        restore_session(port, before);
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

// The administrator hears of a call whose other side had stopped getting
// through long before this side gave up: a hint of one-way audio (a NAT or
// firewall that lets media pass one way only) that nobody reported.
void report_one_sided_media(call_port& port) {
    const std::set<int>& destinations = port_media(port.index).rtp_destinations;
    if (!call_ports || port.rtp_received == 0 || destinations.size() != 1) return;
    int other = *destinations.begin();
    if (!is_call_port(other) || other == port.index) return;
    call_port& q = call_ports[other];
    if (q.rtp_received == 0 || !q.last_rtp.is_set()) return;
    int64_t silent = rtimestamp::current().ms_since(q.last_rtp);
    if (silent <= 5000) return;
    if (log_enabled(log_app, level_detail)) {
        str local = port.local_sdp.get_audio_direction(), remote = port.remote_sdp.get_audio_direction();
        str other_local = q.local_sdp.get_audio_direction(), other_remote = q.remote_sdp.get_audio_direction();
        log_line(log_app, level_detail,
                 "The call port %d local sdp mode %s, remote sdp mode %s, other port %d local sdp mode %s, remote "
                 "sdp mode %s",
                 port.index, &local, &remote, other, &other_local, &other_remote);
    }
    const call_port_dialog& d = port_dialog(port.index);
    str from = d.local_identity.get_uri().text(), to = d.remote_identity.get_uri().text();
    str address = q.sip_peer.is_empty() ? str() : q.sip_peer.to_text();
    const str& agent = port_dialog(other).peer_user_agent;
    str body = str_format(
        "One side of the call between %s and %s did not receive media for %d.%d s and the other side of the call "
        "disconnected the call. The address of the other side was %s (User-Agent=%s). You may use this email as "
        "hint for a potential problem. The SIP messages are attached.\r\n\r\n",
        &from, &to, static_cast<int>(silent / 1000), static_cast<int>(silent % 1000 / 100), &address, &agent);
    const str &own = call_port_trace(port.index), &others = call_port_trace(other);
    str attachment = str_format("\n\n%s\n\n==============================\n\n%s\n\n", &own, &others);
    log_line(log_sip, level_detail, attachment);
    post_admin_email(setting_name(setting::email_bye_no_media), str("User disconnects call "), body, attachment);
}

void on_bye(call_port& port, sip_message& bye) {
    sip_message ok(200, c_ok, bye);
    set_response_contact(port, ok, bye);
    ok.add_header(str("User-Agent"), port_user_agent());
    send_packet(std::move(ok));
    port.has_last_request = false;
    report_one_sided_media(port);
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

// Whether the offer the port just passed on reached a joined port that
// offers it to its peer now: one whose call is answered.
bool offer_passed_on(const call_port& port) {
    const call_port_media& m = port_media(port.index);
    if (m.relay_state != 2 || !call_ports) return false;
    for (int d : m.rtp_destinations) {
        if (!is_call_port(d) || call_ports[d].is_free()) continue;
        int code = port_dialog(d).state_code;
        if (code >= 200 && code <= 299) return true;
    }
    return false;
}

void on_update(call_port& port, sip_message& update) {
    bool body = !update.sdp_bodies.empty();
    // An offer of media the port does not terminate (T.38) went on to the
    // joined port, as a re-INVITE's does: the other side answers it.
    if (body && offer_passed_on(port)) {
        port.keep_message(port.held_update, update);
        port.has_held_update = true;
        // Its repetitions get the 100 and go no further: passed on again,
        // they would offer the fax switch twice.
        send_trying(port, update);
        return;
    }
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
    send_packet(std::move(ok));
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
            int newline = rest.find("\n");
            str line = newline >= 0 ? rest.left(newline) : rest;
            rest = newline >= 0 ? rest.substr(newline + 1) : str();
            int equals = line.find("=");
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

// Hands a request whose state is known to its method's handler; before
// is the session before a re-INVITE's offer was taken (null otherwise).
void dispatch(call_port& port, sip_message& request, const session_state* before) {
    const str& method = request.method;
    if (method == m_invite) {
        if (port.has_held_invite && request.cseq <= port.held_invite.cseq) {
            restore_session(port, before);
            return;
        }
        port.keep_message(port.held_invite, request);
        port.has_held_invite = true;
        on_invite(port, port.held_invite, before);
        return;
    }
    if (method == m_cancel) {
        if (!port.has_held_invite || !cancels_invite(request, port.held_invite)) {
            sip_message unknown(481, c_does_not_exist, request);
            unknown.add_header(str("User-Agent"), port_user_agent());
            send_packet(std::move(unknown));
            return;
        }
        port.keep_message(port.last_request, request);
        port.has_last_request = true;
        on_cancel(port, port.last_request);
        return;
    }
    if (port.has_last_request && request.cseq <= port.last_request.cseq &&
        request.from.get_tag() == port.last_request.from.get_tag())
        return;
    port.keep_message(port.last_request, request);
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

// One 100 Trying for a request that waits: the front door clears the mark
// for every new request, so held requests played again send none.
void send_trying(call_port& port, const sip_message& request) {
    if (port.sent_trying) return;
    sip_message trying(100, sip_reason(100), request);
    send_packet(std::move(trying));
    port.sent_trying = true;
}

}  // namespace

void release_challenged_port(int port) {
    if (!is_call_port(port) || !call_ports || call_ports[port].is_free()) return;
    port_dialog(port).challenge_refused = true;
    release_after(call_ports[port], 0);
}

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

bool request_in_dialog(const call_port& port, const sip_message& request) {
    // The port's own request coming back is the port's to answer (482).
    if (is_own_request(port, request)) return true;
    if (port.local_tag.empty() || request.to.get_tag() != port.local_tag) return false;
    const str& from_tag = request.from.get_tag();
    if (from_tag == port.remote_tag && (port.incoming || !from_tag.empty())) return true;
    // The early dialogs of a call the port placed (a forked call) are
    // known by the route sets that their responses brought.
    return !from_tag.empty() && port.dialog_routes.count(from_tag) > 0;
}

void respond(call_port& port, int code, const str& reason, uint32_t cseq, const str& cseq_method,
             const str& header_name, const str& header_value) {
    if (!port.has_last_request || port.last_request.cseq != cseq || port.last_request.cseq_method != cseq_method)
        return;
    sip_message response(code, reason, port.last_request);
    set_response_contact(port, response, port.last_request);
    response.add_header(str("User-Agent"), port_user_agent());
    if (!header_name.empty()) response.add_header(header_name, header_value);
    send_packet(std::move(response));
    if (code >= 200) port.has_last_request = false;
}

bool process_body(call_port& port, const sip_message& message) {
    if (!message.sdp_bodies.empty()) {
        bool ok = process_sdp(port, message.sdp_bodies[0], message.transport == transport_tls);
        // A passed-on offer waits for the other side's answer: the 100 stops
        // the peer's retransmissions, which would otherwise pass it on again.
        if (message.is_request && message.method == m_invite && port_media(port.index).relay_state != 0) {
            port.sent_trying = false;
            send_trying(port, message);
        }
        return ok;
    }
    if (message.is_request && message.method == m_invite) {
        port.remote_sdp.reset();
        port.offer_state = 0;
        return true;
    }
    call_port_media& m = port_media(port.index);
    if (!message.is_request && message.status >= 300 && m.relay_state == 2) {
        log_line(log_sip, level_event, str("Re-INVITE was rejected"));
        m.relay_state = 0;
        for (int other : m.rtp_destinations) {
            if (!is_call_port(other) || !call_ports) continue;
            port_media(other).relay_state = 0;
            if (call_ports[other].has_held_invite)
                send_invite_response(call_ports[other], message.status, message.reason, false);
            answer_held_update(call_ports[other], message.status, message.reason, nullptr);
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
            send_deferred_hold(port);
        }
        return;
    }
    if (is_own_request(port, request)) {
        sip_message loop(482, c_loop_detected, request);
        send_packet(std::move(loop));
        return;
    }
    if (port.incoming && !d.policy_received) {
        if (!d.policy_asked)
            post_get_dialog_policy(port.index, transport_address_key(request.transport, request.peer),
                                   policy_identity(request), request.to.text(), d.trunk);
        d.held_requests.push_back(request);
        if (d.held_requests.size() > 10) {
            log_line(log_sip, level_info, "Security has %d pending packets", static_cast<int>(d.held_requests.size()));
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
    if (request.method == m_invite) open_deferred_media(port);
    // A re-INVITE's offer is taken on trial: when the call refuses it, the
    // session goes on exactly as it was.
    bool reinvite = request.method == m_invite && port.invite_handled;
    session_state before_offer;
    if (reinvite) before_offer = saved_session(port);
    const session_state* before = reinvite ? &before_offer : nullptr;
    if (reinvite && request.sdp_bodies.empty() && !request.other_bodies.empty()) {
        // A body the port cannot read is no offer to answer with one of its own.
        sip_message refusal(415, sip_reason(415), request);
        refusal.add_header(str("Accept"), str("application/sdp"));
        refusal.add_header(str("User-Agent"), port_user_agent());
        send_packet(std::move(refusal));
        return;
    }
    update_dialog_route(port, request);

    if (!process_body(port, request)) {
        // A dialog that must use SRTP refuses an offer without a usable key.
        restore_session(port, before);
        log_line(log_media, level_event, str("process sdp returned failed"));
        sip_message refusal(488, sip_reason(488), request);
        refusal.add_header(str("User-Agent"), port_user_agent());
        send_packet(std::move(refusal));
        if (request.method == m_invite && !port.connect_time.is_set() && d.state_code < 200) {
            d.state_code = 488;
            d.state_reason = str("Not Acceptable Here");
        }
        return;
    }
    if (d.state_given) {
        dispatch(port, request, before);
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
            if (it->method != m_invite || !cancels_invite(request, *it)) continue;
            port.keep_message(port.held_invite, *it);
            port.has_held_invite = true;
            port.state_held.erase(it);
            port.keep_message(port.last_request, request);
            port.has_last_request = true;
            on_cancel(port, port.last_request);
            return;
        }
    }
    port.state_held.push_back(request);
    send_trying(port, request);
}

void replay_state_held(call_port& port) {
    std::list<sip_message> held;
    held.swap(port.state_held);
    for (sip_message& request : held) engine_process_request(port, request);
}
