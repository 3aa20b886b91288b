// The codecs of a call port and the offer/answer step: the control side's
// codec list, the codecs offered against the peer and the joined port, the
// send codec, and the new offer by UPDATE or re-INVITE. Server side under
// srv_run_mutex.
#include "callport/call_port_engine.h"

#include <set>

#include "callport/call_port_dialog.h"
#include "callport/call_port_engine_parts.h"
#include "callport/call_port_media.h"
#include "callport/call_port_sdp.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "media/codecs.h"
#include "registrar/trunk.h"
#include "settings/settings_registry.h"
#include "sip/sip_reasons.h"

void set_port_codecs(call_port& port, const str& codec_list) {
    port.codec_preference.clear();
    if (codec_list.trim(str::lws).empty()) {
        port.codec_preference = local_codec_maping.preference;
    } else {
        str rest = codec_list.trim(str(" \t\r\n"));
        while (!rest.empty()) {
            int blank = rest.find(" ");
            str word = blank < 0 ? rest : rest.left(blank);
            rest = blank < 0 ? str() : rest.substr(blank + 1).trim(str(" \t\r\n"));
            int codec = codec_of_text(word);
            if (codec >= 0) port.codec_preference.push_back(codec);
        }
        port.codec_preference.push_back(codec_dtmf);
    }
    log_line(log_media, level_verbose, "Call port %d: set_codecs for %s codecs \"%s\", codec_preference count %d",
             port.index, &port.call_id, &codec_list, static_cast<int>(port.codec_preference.size()));
}

void update_codecs(call_port& port) {
    port.offer_codecs.clear();
    bool dtmf = false;
    std::set<int> taken;
    auto refused = [&](int c) {
        if (port.offer_state != 1 || port.peer_codecs.payload_of_codec(c) >= 0) return false;
        if (log_enabled(log_media, level_packet)) {
            str name = codec_name(c);
            log_line(log_media, level_packet,
                     "Call port %d: update_codecs for %s: Other side does not support codec %s", port.index,
                     &port.call_id, &name);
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
        log_line(log_media, level_notice,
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
            log_line(log_media, level_detail, "Call-leg %d: Codec %s is chosen for call id %s", port.index, &name,
                     &port.call_id);
        }
        // Once answered, the peer's codecs are those of the answer, with the
        // payload types it gives them: what a joined port may relay to it
        // and what a new offer starts from.
        port.peer_codecs.clear();
        for (const str& f : line.formats) {
            int payload = f.is_integer() && f.length() <= 2 ? f.to_int() : -1;
            if (payload >= 0 && payload <= 95 && local_codec_of_payload(payload) >= 0)
                port.peer_codecs.add(payload, local_codec_of_payload(payload));
        }
        for (const str& a : line.attributes) {
            if (a.length() < 2 || !a.left(2).equals_nocase("a=")) continue;
            int colon = a.find(":");
            if (colon < 0 || !a.substr(2, colon - 2).equals_nocase("rtpmap")) continue;
            str value = a.substr(colon + 1);
            str payload = value.word(0, str::lws);
            int codec = codec_id(value.word(1, str::lws));
            if (payload.is_integer() && codec >= 0 && port.peer_codecs.payload_of_codec(codec) < 0)
                port.peer_codecs.add(payload.to_int(), codec);
        }
    }
}

sdp relayed_sdp(call_port& port) {
    const std::set<int>& destinations = port_media(port.index).rtp_destinations;
    if (destinations.empty() || !call_ports || !is_call_port(*destinations.begin())) return sdp(str());
    bump_session_version(port);
    sdp relayed = port_media(*destinations.begin()).relay_sdp;
    relayed.role.clear();
    relayed.origin_user = str("-");
    relayed.session_id = port.local_sdp.session_id;
    relayed.session_version = port.local_sdp.session_version;
    relayed.session_name = str("-");
    // The printer leaves the direction member out: a hold passed on must
    // still say so.
    for (m_line& line : relayed.media)
        if (!line.direction.empty()) line.attributes.push_back(line.direction);
    return relayed;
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
        log_line(log_sip, level_trace, "Update: Don't update codecs because call is in state %d", code);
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
    if (port.has_held_update && (m.relay_state == 2 || m.relay_state == 3)) {
        // The joined port's answer to the offer the peer made by UPDATE.
        sdp relayed = relayed_sdp(port);
        answer_held_update(port, 200, c_ok, &relayed);
        return;
    }
    if (port.has_held_invite) {
        if (m.relay_state == 0) {
            set_sdp_kind(port);
            send_invite_response(port, code, d.state_reason, true);
            return;
        }
        if (m.relay_state == 2 || m.relay_state == 3) {
            send_invite_response(port, code, d.state_reason, relayed_sdp(port));
            return;
        }
    }
    sip_message request;
    if (port.peer_update) {
        request = dialog_request(port, m_update);
    } else {
        if (code < 200) return;
        request = dialog_request(port, m_invite);
        port.own_reinvite = true;
        port.invite_sent = rtimestamp::current();
        port.invite_pending = true;
    }
    request.to.set_tag(d.remote_identity.get_tag());
    if (m.relay_state != 0) {
        request.content_type = str("application/sdp");
        request.sdp_bodies.clear();
        request.sdp_bodies.push_back(relayed_sdp(port));
    } else {
        set_sdp_kind(port);
        attach_local_sdp(port, request);
    }
    add_common_headers(request);
    request.secure_media = m.secure_media;
    send_request(port, request);
}

// The new offer of one port: its codecs against its own peer and the port
// it is joined to, a new SDP version, sent by UPDATE or re-INVITE.
void offer_again(call_port& port) {
    log_line(log_sip, level_verbose, str("Performing Re-INVITE"));
    update_codecs(port);
    bump_session_version(port);
    write_audio_lines(port);
    // The offer goes in a request of the dialog, not in an answer.
    bool held = port.has_held_invite;
    port.has_held_invite = false;
    offer_answer_step(port);
    port.has_held_invite = held;
}

void engine_send_reinvite(call_port& port) {
    if (port.is_free() || !call_ports) return;
    const std::set<int>& destinations = port_media(port.index).rtp_destinations;
    if (destinations.size() != 1 || !is_call_port(*destinations.begin())) {
        log_line(log_sip, level_event, str("Re-INVITE is not possible because there is no other side"));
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
            log_line(log_sip, level_event, str("Re-INVITE on trunk"));
            if (ctrl_read_registry(setting::trunk_reinvite) == "true") target = &port;
        }
    } else if (port.offer_state == 4 || port.offer_state == 5) {
        target = &other;
    } else if (other.offer_state == 4 || other.offer_state == 5) {
        target = &port;
    }
    if (!target) {
        log_line(log_sip, level_event, str("Cannot perform Re-INVITE"));
        return;
    }
    if (target->offer_state == 3 && !target->peer_update) {
        log_line(log_sip, level_event,
                 str("Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)"));
        return;
    }
    offer_again(*target);
}

void send_deferred_hold(call_port& port) {
    call_port::deferred what = port.deferred_offer;
    if (what == call_port::deferred::none || port.is_free() || port.hangup_begun || port.offer_state == 3) return;
    port.deferred_offer = call_port::deferred::none;
    engine_send_hold(port, what == call_port::deferred::hold);
}

void engine_send_hold(call_port& port, bool hold) {
    if (port.is_free() || !call_ports) return;
    if (port.offer_state == 3 && !port.peer_update) {
        // A peer without UPDATE takes one offer at a time: the hold or
        // resume goes once the answer to the one still out came, rather
        // than being lost while the client was told it was done. The last
        // wish counts.
        str what(hold ? "hold" : "resume");
        log_line(log_sip, level_event, "Call port %d: the %s waits for the answer to the offer sent", port.index,
                 &what);
        port.deferred_offer = hold ? call_port::deferred::hold : call_port::deferred::resume;
        return;
    }
    str what(hold ? "holding" : "resuming");
    log_line(log_sip, level_event, "Call port %d: %s the phone", port.index, &what);
    port.hold_direction = str(hold ? "sendonly" : "sendrecv");
    port.on_hold = hold;
    port.hold_ticks = 0;
    if (!hold) port.marker_sent = false;
    offer_again(port);
    // Once taken up again the peer's answer decides the direction, as
    // before the hold.
    if (!hold) port.hold_direction.clear();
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
