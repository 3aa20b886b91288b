// The responses to the call port's own requests: the open request they
// end, the SDP and capabilities they bring, and what an INVITE's answer
// does (PRACK, ACK, the BYE of a call already ended, a redirect). Reached
// from the front door under srv_run_mutex.
#include "callport/call_port_engine.h"

#include "bus/dialog_response_messages.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_engine_parts.h"
#include "callport/call_port_media.h"
#include "callport/call_port_routes.h"
#include "core/log_helpers.h"
#include "registrar/trunk_identification.h"
#include "sip/sip_reasons.h"

namespace {

void post_dialog_response_of(call_port& port, const sip_message& response) {
    str redirect = response.contact.size() == 1 ? response.contact.front().text() : str();
    post_dialog_response({.call_id = number_text(port.index),
                          .cseq = unsigned_text(response.cseq),
                          .code = number_text(response.status),
                          .method = response.cseq_method,
                          .state = port.remote_sdp.get_audio_direction(),
                          .redirect = redirect,
                          .explanation = response.reason,
                          .has_sdp = !response.sdp_bodies.empty()});
}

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
            log_line(log_sip, level_verbose, "Call %s disconnected, sending BYE", &port.call_id);
            send_ack(port, tag);
            send_bye(port, tag);
        } else {
            if (!port.connect_time.is_set()) port.connect_time = rtimestamp::current();
            port.remote_tag = tag;
            send_ack(port, tag);
            if (m.secure_media && port.remote_key.empty()) {
                send_bye(port, tag);
                log_line(log_media, level_event, str("Did not receive a SRTP key, sending 415 Unsupported Media Type"));
                post_dialog_response({.call_id = number_text(port.index),
                                      .cseq = unsigned_text(response.cseq),
                                      .code = number_text(415),
                                      .method = response.cseq_method,
                                      .explanation = sip_reason(415)});
            }
            log_line(log_media, level_verbose, str("Determine pass-through mode after receiving response"));
            update_passthrough(port.index);
            for (int other : m.rtp_destinations) update_passthrough(other);
        }
        port.invite_pending = false;
        port.own_reinvite = false;
    } else if (response.status >= 300) {
        if (!response.local_answer) send_error_ack(port, response.to.get_tag());
        port.invite_pending = false;
        port.own_reinvite = false;
        // A refused re-INVITE leaves the session as it was: the next offer
        // may go.
        if (reinvite && port.offer_state == 3) port.offer_state = 2;
        if (m.accept_redirect && response.contact.size() == 1 && response.status < 400 && !reinvite) {
            log_line(log_sip, level_event, str("Redirecting call"));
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
    send_deferred_cancel(port);
}

void engine_match_response(call_port& port, const sip_message& response) {
    // A provisional answer to an INVITE already answered for good (held
    // back on the way, or sent again for a repeated INVITE) is stale: the
    // call would go back to ringing, and a ring timer end it.
    if (response.cseq_method == m_invite && response.status < 200 && !port.invite_pending) {
        log_line(log_sip, level_trace, "Call %s: Dropping a provisional response after the final one", &port.call_id);
        return;
    }
    if (response.cseq_method == m_invite && response.status < 200) invite_provisional_response(port);
    if (response.status >= 180 && response.status <= 299 && port.service_access_result == "NR") {
        port.post_dial_delay = port.invite_sent.is_set() ? rtimestamp::current().ms_since(port.invite_sent) : 0;
        port.service_access_result = str("RG");
        // The trunk's failed attempts before this call got through go into
        // its quality report; the count starts again.
        const str& trunk_name = port_dialog(port.index).trunk;
        if (!trunk_name.empty() && trunk_name != "0") {
            port.access_failures = get_service_access_fail_count(trunk_name);
            reset_service_access_fail_count(trunk_name);
        }
    }
    if (response.status >= 300 && response.cseq_method == m_invite && response.local_answer) send_cancel(port);
    // A final response ends the INVITE: nothing is left to cancel.
    if (response.status >= 200 && response.cseq_method == m_invite) port.cancel_deferred = false;
    if (response.status >= 200) {
        if (port.has_open_request && response.cseq_method == port.open_request.cseq_method) {
            log_line(log_sip, level_verbose, "Call %s: Clear last request", &port.call_id);
            port.has_open_request = false;
        } else if (port.has_open_invite && response.cseq_method == port.open_invite.cseq_method) {
            log_line(log_sip, level_verbose, "Call %s: Clear last INVITE", &port.call_id);
            port.has_open_invite = false;
        } else {
            log_line(log_sip, level_trace, "Call %s: Response does not correspond to open request", &port.call_id);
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
    if (response.cseq_method == m_invite) {
        on_invite_response(port, response);
        if (response.status >= 200) send_deferred_hold(port);
    } else {
        port.has_open_request = false;
    }
}
