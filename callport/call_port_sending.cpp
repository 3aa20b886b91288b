// The call port's own requests of its dialog (completed with the route
// set, identities and credentials) and its answers to the held INVITE.
// Server side under srv_run_mutex.
#include "callport/call_port_engine.h"

#include <utility>

#include "callport/call_port_dialog.h"
#include "callport/call_port_engine_parts.h"
#include "callport/call_port_media.h"
#include "callport/call_port_routes.h"
#include "core/log_helpers.h"
#include "core/pattern.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "provisioning/definitions.h"
#include "registrar/trunk.h"
#include "registrar/trunk_identification.h"
#include "settings/settings_registry.h"
#include "sip/sip_auth.h"
#include "sip/sip_send.h"

sip_message dialog_request(const call_port& port, const str& method) {
    const call_port_dialog& d = port_dialog(port.index);
    return sip_message(method, d.local_identity, d.remote_identity, port.call_id, method);
}

namespace {

// Credentials from the challenge the peer sent for an earlier request of
// the dialog, so that it need not challenge each request again; the nonce
// its Authentication-Info named next replaces the stored one and starts
// its own count.
void add_stored_authorization(call_port& port, sip_message& request) {
    stored_challenge& c = port.challenge;
    if (c.header.empty()) return;
    if (!port.next_nonce.empty()) {
        c.nonce = port.next_nonce;
        c.nc = 0;
        port.next_nonce.clear();
    }
    str value = repeat_authorization(c, request.method, request.request_uri.text());
    if (!value.empty()) request.set_header(c.header, str(), value);
}

}  // namespace

void send_deferred_cancel(call_port& port) {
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

bool send_request(call_port& port, sip_message& request) {
    call_port_media& m = port_media(port.index);
    call_port_dialog& d = port_dialog(port.index);
    if (!m.ppi.empty()) request.set_header(str("P-Preferred-Identity"), str(), m.ppi);
    if (!m.pai.empty()) request.set_header(str("P-Asserted-Identity"), str(), m.pai);
    if (!m.rpi.empty()) request.set_header(str("Remote-Party-ID"), str(), m.rpi);
    if (!m.privacy.empty()) request.set_header(str("Privacy"), str(), m.privacy);
    if (!m.pcv.empty()) request.set_header(str("P-Charging-Vector"), str(), m.pcv);
    if (!m.user_header.empty()) {
        int colon = m.user_header.find(":");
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
    int at = username.find("@");
    if (!(at >= 0 && at + 1 < username.length()) && !username.empty()) user = username;
    set_contact(port, request, user);
    if (tagless || port.always_use_proxy) request.outbound_proxy = port.outbound_proxy;
    request.socket_key = port.socket_key;
    request.auth_user = username;
    request.auth_password = password;
    add_stored_authorization(port, request);
    request.port_index = port.index;
    if (request.method == m_invite) {
        if (port.has_open_invite)
            log_line(log_sip, level_event, "Call %s: Last INVITE request not finished", &port.call_id);
        port.keep_message(port.open_invite, request);
        port.has_open_invite = true;
    } else if (request.method != m_ack) {
        if (port.has_open_request)
            log_line(log_sip, level_event, "Call %s: Sending %s before the last request %s is finished", &port.call_id,
                     &request.method, &port.open_request.method);
        port.keep_message(port.open_request, request);
        port.has_open_request = true;
    }
    send_packet(std::move(request));
    return true;
}

void send_bye(call_port& port, const str& remote_tag) {
    call_port_dialog& d = port_dialog(port.index);
    if (!remote_tag.empty()) d.remote_identity.set_tag(remote_tag);
    sip_message bye = dialog_request(port, m_bye);
    bye.to.set_tag(remote_tag);
    if (!port.bye_reason.empty()) bye.set_header(str("Reason"), str(), port.bye_reason);
    port.request_time = rtimestamp::current();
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
    // A trunk call given up before it rang is a failed access of the trunk,
    // counted once however often the CANCEL is asked for.
    const str& trunk_name = port_dialog(port.index).trunk;
    if (!trunk_name.empty() && port.post_dial_delay < 0 && !port.access_failure_counted) {
        port.access_failure_counted = true;
        increase_service_access_fail_count(trunk_name);
    }
    send_deferred_cancel(port);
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
    if (found == ringtone_entries.end()) {
        log_line(log_sip, level_notice, "Could not find ringtone in ringtones.xml %s", &tone);
        return;
    }
    // A phone that no rule of the tone names rings as it always does.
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

bool already_answered(call_port& port, int code) {
    uint32_t cseq = port.has_held_invite ? port.held_invite.cseq : 0;
    if (code >= 200 && code == port.last_answer_code && cseq == port.last_answer_cseq) return true;
    port.last_answer_code = code;
    port.last_answer_cseq = cseq;
    return false;
}

namespace {

// The answer to the held INVITE with that body (none without one).
void answer_held_invite(call_port& port, int code, const str& reason, const sdp* body) {
    if (!port.has_held_invite) return;
    if (already_answered(port, code)) return;
    sip_message response(code, reason, port.held_invite);
    set_response_contact(port, response, port.held_invite);
    if (body == &port.local_sdp) {
        attach_local_sdp(port, response);
    } else if (body) {
        response.content_type = str("application/sdp");
        response.sdp_bodies.clear();
        response.sdp_bodies.push_back(*body);
    }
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
    send_packet(std::move(response));
}

}  // namespace

void answer_held_update(call_port& port, int code, const str& reason, const sdp* body) {
    if (!port.has_held_update) return;
    port.has_held_update = false;
    sip_message response(code, reason, port.held_update);
    set_response_contact(port, response, port.held_update);
    response.add_header(str("User-Agent"), port_user_agent());
    if (body) {
        response.content_type = str("application/sdp");
        response.sdp_bodies.clear();
        response.sdp_bodies.push_back(*body);
    }
    send_packet(std::move(response));
}

void send_invite_response(call_port& port, int code, const str& reason, bool with_sdp) {
    answer_held_invite(port, code, reason, with_sdp ? &port.local_sdp : nullptr);
}

void send_invite_response(call_port& port, int code, const str& reason, const sdp& body) {
    answer_held_invite(port, code, reason, &body);
}
