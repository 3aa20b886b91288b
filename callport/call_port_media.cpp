// Outgoing-dialog and media-wiring keeps of the call ports, run by the bus
// handlers under srv_run_mutex; never blocks and never logs credentials.
#include "callport/call_port_media.h"

#include "bus/dialog_response_messages.h"
#include "bus/trunk_status_messages.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_engine.h"
#include "callport/call_port_rtcp.h"
#include "callport/call_port_sdp.h"
#include "callport/call_port_trace.h"
#include "callport/call_ports.h"
#include "callport/media_engine.h"
#include "callport/media_handover.h"
#include "callport/port_dialog_setup_handlers.h"
#include "core/constant_strings.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/timer.h"
#include "media/codecs.h"
#include "registrar/reg_in.h"
#include "settings/settings_registry.h"
#include "sip/sip_transaction.h"

namespace {

// Immortal like the dialog keeps: nothing here must run at exit.
call_port_media* medias = new call_port_media[call_port_count];

// Port d gives port p one of its two leg slots; none when both are taken.
void take_slot(int d, int p, int kind) {
    for (leg_slot& s : medias[d].slots)
        if (s.port == p && s.kind == kind) return;
    for (leg_slot& s : medias[d].slots) {
        if (s.port < 0) {
            s.reset();
            s.port = p;
            s.kind = kind;
            return;
        }
    }
}

void free_slot(int d, int p, int kind) {
    for (leg_slot& s : medias[d].slots)
        if (s.port == p && s.kind == kind) s.reset();
}

}  // namespace

void leg_slot::reset() {
    port = -1;
    kind = -1;
    dtmf_idle = true;
    dtmf_renewed = rtimestamp();
    given_up_dtmf_key.clear();
    clear_queue();
    for (entry& e : queue) e.frame.clear();
    decoder.reset();
}

call_port_media& port_media(int port) { return medias[port]; }

void attach_peer(int port, int peer, int kind) {
    if (is_call_port(port) && is_call_port(peer)) take_slot(port, peer, kind);
}

void detach_peer(int port, int peer, int kind) {
    if (is_call_port(port)) free_slot(port, peer, kind);
}

void clear_call_port_media(int port) {
    if (!is_call_port(port)) return;
    call_port_media& m = medias[port];
    for (int d : m.rtp_destinations) free_slot(d, port, leg_slot::kind_destination);
    if (call_ports)
        for (int l : call_ports[port].listeners)
            if (is_call_port(l)) free_slot(l, port, leg_slot::kind_listener);
    if (call_ports) call_ports[port].listeners.clear();
    m = call_port_media();
}

int allocate_outgoing_call_port(const str& call_id, const str& tag) { return allocate_call_port(call_id, tag); }

void init_for_call(int port, const str& call_id, bool open_media) {
    if (!is_call_port(port)) return;
    clear_call_port_media(port);
    init_allocated_for_call(port, call_id, open_media);
}

void init_allocated_for_call(int port, const str& call_id, bool open_media) {
    if (!is_call_port(port)) return;
    clear_dialog_timers(port);
    if (!call_ports) return;
    call_port& p = call_ports[port];
    p.call_id = call_id;
    p.hangup_reason = str();
    p.media_started = false;
    p.invite_time = rtimestamp::current();
    p.init_for_call(call_id, open_media);
}

void set_secure_media(int port, bool secure) {
    if (!is_call_port(port)) return;
    medias[port].secure_media = secure;
    // A clear flag leaves the transport as it is.
    if (secure && call_ports) call_ports[port].transport = m_line::m_rtp_savp;
}

void set_peer_port(int port, int peer) {
    if (is_call_port(port) && is_call_port(peer)) medias[port].peer_port = peer;
}

void start_media(int port) {
    if (!is_call_port(port)) return;
    if (port_dialog(port).state_code >= 300) return;
    start_dialog_media(port);
    if (!call_ports) return;
    call_port& p = call_ports[port];
    if (!p.media_started) {
        p.media_started = true;
        p.packet_clock = 0;
        p.on_clock = false;  // joins the media clock afresh, even if it stopped since its last tick
        // The sending context is keyed by the first packet sent under SRTP
        // (srtp_sender): media often start before the answer, and an answer
        // that keeps plain RTP leaves the key unused.
        start_rtcp(p);
        // Only the newest interval's worth of what waited is sent.
        int keep = p.packet_ms / 10;
        for (leg_slot& s : medias[port].slots)
            if (s.waiting_frames() > keep) s.read = (s.write - keep + leg_slot::queue_size) % leg_slot::queue_size;
    }
    if (!media_clock_timer.is_active())
        next_rtp_batch();
    else
        pull_media_clock_back_for(port);
}

bool update_media_destination(int port) {
    if (!is_call_port(port) || !call_ports) return false;
    call_port& p = call_ports[port];
    call_port_media& m = medias[port];
    // A paging port streams to its group through the paging sockets.
    if (m.multicast) return false;
    ip_port candidate;
    if (p.symmetric_rtp && ip_port_is_usable(p.rtp_source))
        candidate = p.rtp_source;
    else if (ip_port_is_usable(p.remote_media))
        candidate = p.remote_media;
    if (!ip_port_is_usable(candidate)) return false;
    if (candidate == p.rtp_destination) return true;
    bool ipv6 = candidate.address.length() == 16 && !is_ipv4_mapped(candidate.address);
    if (ipv6) {
        // Once the peer's family is known only that family's pair stays open.
        p.media4 = false;
        p.media6 = p.rtp6.get_socket() >= 0;
        p.rtp6.set_destination(candidate);
        close_media_socket(p.rtp4);
        close_media_socket(p.rtcp4);
    } else {
        p.media6 = false;
        p.media4 = p.rtp4.get_socket() >= 0;
        p.rtp4.set_destination(candidate);
        close_media_socket(p.rtp6);
        close_media_socket(p.rtcp6);
    }
    p.rtp_destination = candidate;
    udp& rtcp = p.media4 ? p.rtcp4 : p.rtcp6;
    if (rtcp.get_socket() >= 0 && !p.rtcp_destination.is_empty()) rtcp.set_destination(p.rtcp_destination);
    if (log_enabled(log_media, level_detail)) {
        str text = candidate.to_text();
        if (p.send_codec < 0) {
            log_line(log_media, level_detail, "Call-leg %d: Sending RTP for %s to %s, codec not set yet", port,
                     &p.call_id, &text);
        } else {
            str codec = codec_name(p.send_codec);
            log_line(log_media, level_detail, "Call-leg %d: Sending RTP for %s to %s, codec %s", port, &p.call_id,
                     &text, &codec);
        }
    }
    return true;
}

void set_rtp_timeout(int port, int seconds) {
    if (!is_call_port(port)) return;
    // Once the line played its hang-up tone the call ends; nothing puts
    // that off.
    if (call_ports && call_ports[port].hangup_tone_heard) return;
    medias[port].rtp_timeout = seconds;
    // A paging port only sends; its end comes from the control side.
    if (!call_ports || seconds <= 0 || medias[port].multicast) return;
    call_port& p = call_ports[port];
    p.media_timer.callback(sip_thread_queue, rtimestamp::from_ms(seconds * 1000),
                           callback_argument(call_port_media_timeout, str(port, 0), p.call_id, str()));
}

void call_port_media_timeout(const str& port_text, const str& call_id, const str&) {
    if (!port_text.is_integer() || port_text.length() > 3 || !call_ports) return;
    int port = port_text.to_int();
    if (!is_call_port(port)) return;
    call_port& p = call_ports[port];
    if (p.is_free() || p.call_id != call_id || medias[port].multicast) return;
    int seconds = medias[port].rtp_timeout;
    if (seconds <= 0 && !p.hangup_tone_heard) return;
    rtimestamp now = rtimestamp::current();
    if (!p.hangup_tone_heard && p.last_media.is_set() && now.seconds_since(p.last_media) < seconds) {
        int left_ms = seconds * 1000 - now.ms_since(p.last_media);
        p.media_timer.callback(sip_thread_queue, rtimestamp::from_ms(left_ms < 1 ? 1 : left_ms),
                               callback_argument(call_port_media_timeout, port_text, call_id, str()));
        return;
    }
    log_line(log_media, level_notice, "Media timeout on call port %d, SIP call id %s", port, &call_id);
    str reason = hangup_reason_nomedia;
    if (p.hangup_tone_heard) {
        p.bye_reason = str("Preemption;cause=3;text=\"Busy Tone\"");
        reason = hangup_reason_busydetected;
        str local = port_dialog(port).local_identity.get_uri().get_user();
        str remote = port_dialog(port).remote_identity.get_uri().get_user();
        log_line(log_media, level_event, "Tone: Hangup tone detected on call from %s to %s", &local, &remote);
    }
    // An answered call whose hang-up has not begun tells its peer why it
    // ends, and the administrator hears of a call that lost (or never had)
    // its media. A fax call that moved to T.38 has no RTP to miss.
    if (!p.hangup_tone_heard && !p.hangup_begun && p.connect_time.is_set()) {
        str local = port_dialog(port).local_identity.get_uri().text();
        str remote = port_dialog(port).remote_identity.get_uri().text();
        if (medias[port].t38_started) {
            log_line(log_media, level_info,
                     str("Looks like a fax call. Need not generate the RTP hangup email for this..."));
            reason = str();
        } else if (p.rtp_sent != 0) {
            p.bye_reason = str("Preemption;cause=3;text=\"No Media\"");
            log_line(log_media, level_event, str("RTP timeout"));
            post_admin_email(setting_name(setting::email_rtp_timeout), str("RTP timeout"),
                             str_format("The call between %s and %s has been disconnected because of media timeout "
                                        "(%d seconds), %d/%d packets have been received/sent\r\n",
                                        &local, &remote, seconds, (int)p.rtp_received, (int)p.rtp_sent),
                             call_port_trace(port));
        } else {
            p.bye_reason = str("Preemption;cause=3;text=\"Media Timeout\"");
            reason = hangup_reason_oneway;
            log_line(log_media, level_event, str("Unconnected call"));
            str source = p.request_peer.to_text();
            post_admin_email(setting_name(setting::email_call_timeout), str("Unconnected call"),
                             str_format("The call between %s and %s has been disconnected because media session "
                                        "was not established (source=%s).\r\n\r\n",
                                        &local, &remote, &source),
                             call_port_trace(port));
        }
    }
    // The peer learns of the end too: a BYE, or the final answer its
    // INVITE still waits for.
    if (!p.hangup_begun) hangup_port(p, reason.empty() ? hangup_reason_nomedia : reason);
    if (p.hangup_reason.empty() || p.hangup_reason == "forced_cleanup") p.hangup_reason = reason;
    if (!p.hangup_reported) post_dialog_hangup({number_text(port), p.hangup_reason, build_vq_session_report(port)});
    release_call_port(port);
}

void call_port_max_duration(const str& port_text, const str& call_id, const str&) {
    int port = port_text.is_integer() && port_text.length() <= 3 ? port_text.to_int() : -1;
    if (!is_call_port(port) || !call_ports || call_ports[port].is_free() || call_ports[port].call_id != call_id) {
        log_line(log_media, level_warning, "Maximum call duration: Call %d not found", port);
        return;
    }
    call_port& p = call_ports[port];
    log_line(log_media, level_event, "%s on %s", &p.duration_text, &p.call_id);
    p.bye_reason = str("Preemption;cause=3;text=\"Maximum Call Duration\"");
    call_port_dialog& d = port_dialog(port);
    if (!p.connect_time.is_set()) {
        d.state_code = 580;
        d.state_reason = str("Precondition Failure");
    }
    hangup_port(p, hangup_reason_callduration);
}

void add_rtp_destination(int port, int destination) {
    if (!is_call_port(port) || !is_call_port(destination) || destination == port) return;
    if (!medias[port].rtp_destinations.insert(destination).second) return;
    take_slot(destination, port, leg_slot::kind_destination);
}

void remove_rtp_destination(int port, int destination) {
    if (!is_call_port(port) || !is_call_port(destination)) return;
    if (!medias[port].rtp_destinations.erase(destination)) return;
    free_slot(destination, port, leg_slot::kind_destination);
}

void set_rtp_destinations(int port, const std::set<int>& destinations) {
    if (!is_call_port(port)) return;
    std::set<int> old = medias[port].rtp_destinations;
    for (int d : old)
        if (!destinations.count(d)) remove_rtp_destination(port, d);
    for (int d : destinations) add_rtp_destination(port, d);
}

void add_listener(int port, int listener) {
    if (!is_call_port(port) || !is_call_port(listener) || !call_ports) return;
    if (!call_ports[port].listeners.insert(listener).second) return;
    take_slot(listener, port, leg_slot::kind_listener);
    update_passthrough(port);
}

void remove_listener(int port, int listener) {
    if (!is_call_port(port) || !is_call_port(listener) || !call_ports) return;
    if (!call_ports[port].listeners.erase(listener)) return;
    free_slot(listener, port, leg_slot::kind_listener);
    update_passthrough(port);
}

void copy_media_state(int from, int to) {
    if (!is_call_port(from) || !is_call_port(to) || from == to) return;
    const call_port_dialog& f = port_dialog(from);
    call_port_dialog& t = port_dialog(to);
    t.play_list = f.play_list;
    t.play_cache = f.play_cache;
    t.play_current = f.play_current;
    t.play_waiting = f.play_waiting;
    t.play_loop = f.play_loop;
    t.play_alert = f.play_alert;
    t.play_failed = f.play_failed;
    t.play_heard = f.play_heard;
    t.reader = f.reader;
    t.dtmf_report = f.dtmf_report;
    t.moh = f.moh;
    t.moh_volume = f.moh_volume;
    t.moh_delta = f.moh_delta;
    t.moh_destination = f.moh_destination;
    // The ports the target fed stop taking its audio.
    set_rtp_destinations(to, std::set<int>());
    set_conference(to, f.conference);
    // The application timers go on for the target and report with its number.
    t.dialog_timers.clear();
    for (const auto& [name, timer] : f.dialog_timers) {
        timeout& copy = t.dialog_timers[name];
        if (!timer.is_active()) continue;
        rtimestamp due;
        {
            mutex_hold hold(timer_mutex, "copy_media_state", __LINE__);
            if (!timer.queue) continue;
            due = timer.due();
        }
        copy.callback_at(*timer.queue, due, callback_argument(call_port_on_timeout, str(to, 0), timer.b, timer.c));
    }
    if (call_ports) {
        call_ports[to].ring_timer.clear();
        const timeout& ring = call_ports[from].ring_timer;
        if (ring.is_active()) {
            rtimestamp due;
            bool scheduled = false;
            {
                mutex_hold hold(timer_mutex, "copy_media_state", __LINE__);
                if (ring.queue) {
                    due = ring.due();
                    scheduled = true;
                }
            }
            if (scheduled)
                call_ports[to].ring_timer.callback_at(
                    sip_thread_queue, due, callback_argument(cancel_timeout_proc, static_cast<uintptr_t>(to)));
        }
    }
    update_passthrough(to);
}

void start_t38(int port) {
    if (!is_call_port(port) || !call_ports) return;
    call_port& p = call_ports[port];
    if (!offer_t38(p)) return;
    send_invite(p);
    // From the next media tick on the port sends T.38.
    p.t30.identification = fax_identification(p);
    medias[port].t38_started = true;
    pull_media_clock_back();
}
