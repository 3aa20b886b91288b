// The dialog layer of the call ports: policy, held requests, the state
// from the control side, play list, codecs, identities and application
// timers. Run by the bus handlers and the port's own request processing
// under srv_run_mutex; never blocks and never logs credentials.
#include "callport/call_port_dialog.h"

#include <vector>

#include "bus/bus.h"
#include "bus/dialog_event_messages.h"
#include "bus/dialog_response_messages.h"
#include "callport/call_port.h"
#include "callport/call_port_engine.h"
#include "callport/call_port_media.h"
#include "callport/call_port_trace.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "media/confmix.h"
#include "net/ip_port.h"
#include "settings/settings_registry.h"

namespace {

// Immortal: destroyed at exit, their timers would take the timer lock
// after its destruction.
call_port_dialog* dialogs = new call_port_dialog[call_port_count];

void note_action(int port, const char* action) { dialogs[port].dialog_actions.push_back(str(action)); }

// The ports whose dialog may wait for credentials: every port with
// awaiting_credentials set is here (it is added when that is set), and
// one whose flag went again is dropped at the next walk. Every new call
// asks about the waiting challenges, which are a handful at most, so the
// walk covers these instead of all the ports' dialogs.
std::vector<int> challenge_ports;
bool* challenge_port_listed = new bool[call_port_count]();

}  // namespace

void note_awaiting_credentials(int port) {
    if (!is_call_port(port) || challenge_port_listed[port]) return;
    challenge_port_listed[port] = true;
    challenge_ports.push_back(port);
}

call_port_dialog& port_dialog(int port) { return dialogs[port]; }

void clear_call_port_dialog(int port) {
    if (!is_call_port(port)) return;
    call_port_dialog& d = dialogs[port];
    d.dialog_timers.clear();
    d.credentials_timer.clear();
    // What the recordings still buffer is written before they go.
    for (auto& r : d.recordings) r.second.recorder.close();
    d = call_port_dialog();
}

bool has_dialog(int port) { return is_call_port(port) && !dialogs[port].dialog_tags.empty(); }

namespace {

// A phone answers its challenge within moments, so only a caller that never
// does holds many such ports, and it must not take everybody else's.
constexpr int max_challenged_calls_per_address = 16;
// Nor may callers from many addresses together: beyond a quarter of the
// ports the oldest unanswered challenge goes, so that a real call always
// finds a port and a phone that answers its challenge at once keeps its own.
constexpr int max_challenged_calls = call_port_count / 4;

bool holds_challenge(int n) {
    return dialogs[n].awaiting_credentials && !dialogs[n].challenge_refused && !call_ports[n].is_free();
}

}  // namespace

// Drops the listed ports whose dialog no longer waits for credentials.
void prune_challenge_ports() {
    for (size_t at = 0; at < challenge_ports.size();) {
        int n = challenge_ports[at];
        if (dialogs[n].awaiting_credentials) {
            at++;
            continue;
        }
        challenge_port_listed[n] = false;
        challenge_ports[at] = challenge_ports.back();
        challenge_ports.pop_back();
    }
}

int ports_awaiting_credentials(const str& address) {
    if (!call_ports) return 0;
    prune_challenge_ports();
    str key = source_address_key(address);
    int count = 0;
    for (int n : challenge_ports)
        if (holds_challenge(n) && source_address_key(dialogs[n].challenged_address) == key) count++;
    return count;
}

bool too_many_challenged_calls(const sip_message& invite) {
    // One pass over the waiting ports for both limits: every new call asks.
    int waiting = 0, total = 0, oldest = -1;
    if (call_ports) prune_challenge_ports();
    str key = source_address_key(invite.peer.address);
    for (size_t at = 0; call_ports && at < challenge_ports.size(); at++) {
        int n = challenge_ports[at];
        if (!holds_challenge(n)) continue;
        if (source_address_key(dialogs[n].challenged_address) == key) waiting++;
        total++;
        // The list is in no order: of equally old challenges the lowest
        // port goes, as it did when the walk went through the ports in turn.
        if (oldest < 0 || dialogs[n].challenged_at < dialogs[oldest].challenged_at ||
            (!(dialogs[oldest].challenged_at < dialogs[n].challenged_at) && n < oldest))
            oldest = n;
    }
    if (waiting >= max_challenged_calls_per_address) {
        // One line for each call refused, naming it: a busy source whose
        // answers wait behind our own backlog loses calls here, and each
        // must show in the log as refused.
        str source = invite.peer.to_text();
        log_line(log_sip, level_notice,
                 "%d calls from %s wait for their credentials: Not accepting more calls, call %s refused with 503",
                 waiting, &source, &invite.call_id);
        return true;
    }
    if (total < max_challenged_calls || oldest < 0) return false;
    str call_id = call_ports[oldest].call_id;
    log_line(log_sip, level_notice, "%d calls wait for their credentials: releasing call port %d of %s", total, oldest,
             &call_id);
    release_challenged_port(oldest);
    return false;
}

bool caller_claims_honoured(int port) {
    if (!is_call_port(port)) return false;
    const call_port_dialog& d = dialogs[port];
    return d.policy_received && !d.policy_trunk && !d.username.empty() && d.caller_authenticated;
}

bool request_ends_call(int port, const sip_message& request) {
    if (!is_call_port(port)) return false;
    const call_port_dialog& d = dialogs[port];
    if (d.last_request_challenged) return false;
    if (request.method == m_bye) return true;
    return request.method == m_ack && d.state_code >= 300;
}

void replay_held_requests(int port) {
    if (!is_call_port(port)) return;
    // Taken off first: processing may hold a request again.
    std::list<sip_message> held;
    held.swap(dialogs[port].held_requests);
    if (!call_ports) return;
    for (sip_message& request : held) call_ports[port].process_request(request);
}

void set_play_files(int port, const str& list, bool cache) {
    if (!is_call_port(port)) return;
    call_port_dialog& d = dialogs[port];
    if (list == d.play_list) return;
    // The playback speed outlives a change of list.
    int speed = d.reader.speed;
    d.reader.close();
    d.play_cache = cache;
    d.play_waiting.clear();
    d.play_current = str();
    d.play_failed = false;
    d.play_heard = false;
    for (int k = 0;; k++) {
        str name = list.field(k, ' ');
        if (name.empty()) break;
        d.play_waiting.push_back(name);
    }
    if (!d.play_waiting.empty()) {
        // The first file opens now, so the media clock plays it from the
        // next frame; the others follow it in order.
        d.play_current = d.play_waiting.front();
        d.play_waiting.erase(d.play_waiting.begin());
        d.reader.open(d.play_current, cache);
        d.play_failed = d.reader.file.empty();
    }
    d.reader.speed = speed;
    d.play_list = list;
    update_passthrough(port);
}

void set_conference(int port, int conference) {
    if (!is_call_port(port)) return;
    call_port_dialog& d = dialogs[port];
    if (conference == d.conference) return;
    if (d.conference != 0) {
        auto it = confmixs.find(d.conference);
        if (it != confmixs.end()) {
            it->second.remove_member(port);
            if (it->second.members.empty()) confmixs.erase(it);
        }
    }
    d.conference = conference;
    if (conference != 0) confmix_of(conference).add_member(port);
    int seconds = 0;
    if (!bus_number(ctrl_read_registry(setting::timeout_conference), seconds) || seconds < 10) seconds = 10;
    set_rtp_timeout(port, seconds);
}

void set_state_code(int port, int code, const str& reason) {
    if (!is_call_port(port)) return;
    call_port_dialog& d = dialogs[port];
    int current = d.state_code;
    if (current >= 300) return;
    int effective = code;
    if (code > completed_elsewhere_mark) {
        effective = code - completed_elsewhere_mark;
        d.cancel_completed_elsewhere = true;
    }
    if (current >= 200 && effective < 200) return;
    log_line(log_media, level_trace, "call port %d: state code from %d to %d", port, current, code);
    d.state_code = effective;
    d.state_reason = reason;
    replay_held_requests(port);
    if (call_ports && call_ports[port].in_use) apply_state_code(call_ports[port], current);
    if (effective == current) return;
    bool incoming = call_ports && call_ports[port].incoming;
    if (effective >= 300) {
        note_action(port, "hangup bye");
    } else if (effective < 200) {
        if (!incoming)
            note_action(port, "invite");
        else if (d.ringing && effective >= 180)
            note_action(port, "180 Ringing");
        else
            note_action(port, "183 early media");
    } else if (incoming) {
        note_action(port, "200 answer");
    }
}

void start_dialog_media(int port) {
    if (!is_call_port(port)) return;
    call_port_dialog& d = dialogs[port];
    if (d.state_code >= 300) return;
    d.dialog_media_started = true;
}

void set_codecs(int port, const str& codec_list, bool lock, const str& dtmf_mode) {
    if (!is_call_port(port)) return;
    call_port_dialog& d = dialogs[port];
    d.codecs = codec_list;
    d.codec_lock = lock;
    d.dtmf_mode = dtmf_mode;
    if (call_ports && call_ports[port].in_use) set_port_codecs(call_ports[port], codec_list);
}

void send_cid(int port, const str& from, const str& to, bool only) {
    if (!is_call_port(port)) return;
    call_port_dialog& d = dialogs[port];
    int done = call_ports && call_ports[port].in_use ? engine_send_cid(call_ports[port], from, to, only) : 0;
    if (done == 2) return;
    if (done == 1) {
        // Kept as a trace of what went to the peer.
        if (d.peer_supports_callerid)
            d.cid_infos.push_back(str("From: ") + from + str("\r\nTo: ") + to + str("\r\n"));
        else if (d.peer_supports_from_change && !only)
            d.cid_infos.push_back(str("From: ") + to + str("\r\nTo: ") + from + str("\r\n"));
        return;
    }
    if (d.peer_supports_callerid) {
        d.cid_infos.push_back(str("From: ") + from + str("\r\nTo: ") + to + str("\r\n"));
    } else if (d.peer_supports_from_change && !only) {
        d.cid_infos.push_back(str("From: ") + to + str("\r\nTo: ") + from + str("\r\n"));
    } else {
        // The new identities keep the dialog's tags.
        str local_tag = d.local_identity.get_tag(), remote_tag = d.remote_identity.get_tag();
        d.local_identity.assign(from);
        d.remote_identity.assign(to);
        if (!local_tag.empty()) d.local_identity.set_tag(local_tag);
        if (!remote_tag.empty()) d.remote_identity.set_tag(remote_tag);
    }
}

void set_dialog_timeout(int port, int delay_ms, const str& name, const str& argument) {
    if (!is_call_port(port)) return;
    timeout& t = dialogs[port].dialog_timers[name];
    t.callback(sip_thread_queue, rtimestamp::from_ms(delay_ms),
               callback_argument(call_port_on_timeout, str(port, 0), name, argument));
}

void clear_dialog_timeout(int port, const str& name) {
    if (!is_call_port(port)) return;
    dialogs[port].dialog_timers.erase(name);
}

void clear_dialog_timers(int port) {
    if (!is_call_port(port)) return;
    dialogs[port].dialog_timers.clear();
}

void call_port_on_timeout(const str& port_text, const str& name, const str& argument) {
    if (!port_text.is_integer() || port_text.length() > 3) return;
    int port = port_text.to_int();
    if (!is_call_port(port)) return;
    auto it = dialogs[port].dialog_timers.find(name);
    if (it == dialogs[port].dialog_timers.end()) return;
    post_dialog_timeout_report({number_text(port), name, argument});
    dialogs[port].dialog_timers.erase(it);
}

// ---- playback, music on hold, recording ------------------------------------------

void set_reader_speed(int port, int speed) {
    if (is_call_port(port)) dialogs[port].reader.set_speed(speed);
}

void set_moh_source(int port, const str& text) {
    if (!is_call_port(port)) return;
    call_port_dialog& d = dialogs[port];
    if (text == d.moh.source) return;
    if (text.empty())
        d.moh.stop();
    else
        d.moh.set(text);
    update_passthrough(port);
    start_media(port);
}

void set_recording(int port, const str& id, const str& file, bool compress, int duration, bool append) {
    if (!is_call_port(port)) return;
    call_port_dialog& d = dialogs[port];
    if (file.empty()) {
        auto it = d.recordings.find(id);
        if (it == d.recordings.end()) return;
        it->second.recorder.close();
        d.recordings.erase(it);
        update_passthrough(port);
        return;
    }
    call_port_dialog::recording& r = d.recordings[id];
    r.compress = compress;
    r.duration = duration;
    r.append = append;
    // The limit counts 10 ms units; a duration whose units do not fit stops
    // at the largest limit rather than wrapping to a negative one.
    int units = duration > 0 && duration <= 21474836 ? duration * 100 : (duration > 0 ? 2147483647 : 0);
    r.recorder.start(file, compress ? wav_recorder::format_gsm : wav_recorder::format_ulaw, units, append);
    update_passthrough(port);
}

void change_record_filename(int port, const str& id, const str& file) {
    if (!is_call_port(port)) return;
    auto it = dialogs[port].recordings.find(id);
    if (it == dialogs[port].recordings.end() || !it->second.recorder.running()) return;
    change_filename(it->second.recorder, file);
}

// ---- re-INVITE of a joined call -----------------------------------------------------

namespace {

// The one destination port, or -1 when there is not exactly one.
int single_destination(int port) {
    const std::set<int>& destinations = port_media(port).rtp_destinations;
    return destinations.size() == 1 ? *destinations.begin() : -1;
}

}  // namespace

bool bridge_is_connected(int port) {
    if (!is_call_port(port) || dialogs[port].state_code < 200) return false;
    int peer = single_destination(port);
    return is_call_port(peer) && dialogs[peer].state_code >= 200;
}

void refresh_peer_port(int port) {
    if (is_call_port(port)) port_media(port).peer_port = single_destination(port);
}

void send_reinvite(int port) {
    if (!is_call_port(port)) return;
    note_action(port, "reinvite");
    if (call_ports && call_ports[port].in_use) engine_send_reinvite(call_ports[port]);
}

void send_hold(int port, bool hold) {
    if (!is_call_port(port)) return;
    note_action(port, hold ? "hold" : "resume");
    if (call_ports && call_ports[port].in_use) engine_send_hold(call_ports[port], hold);
}

// ---- what the peer asks within the dialog ------------------------------------------

bool peer_may_control_call(int port) {
    if (!is_call_port(port)) return false;
    if (caller_claims_honoured(port)) return true;
    bool incoming = call_ports && call_ports[port].incoming;
    return !incoming && dialogs[port].trunk.empty() && !port_media(port).registration.empty();
}

char dtmf_event_char(int event) {
    if (event >= 0 && event <= 9) return static_cast<char>('0' + event);
    if (event == 10) return '*';
    if (event == 11) return '#';
    if (event == 16) return 'R';
    if (event == 31) return 'S';
    return 0;
}

int dtmf_relay_event(const str& signal) {
    str value = signal.trim(str::lws);
    if (value.is_integer() && value.length() <= 3) return value.to_int();
    if (value == "*") return 10;
    if (value == "#") return 11;
    if (value.length() == 1) {
        int c = value.at(0);
        if (c >= 'A' && c <= 'D') return 12 + (c - 'A');
        if (c >= 'a' && c <= 'd') return 12 + (c - 'a');
    }
    return 16;
}

str handle_info_request(int port, const sip_message& info) {
    if (!is_call_port(port)) return str();
    call_port_dialog& d = dialogs[port];
    if (info.content_type.trim(str::lws).equals_nocase("application/dtmf-relay")) {
        for (const str& body : info.other_bodies) {
            str rest = body;
            while (!rest.empty()) {
                int newline = rest.find("\n");
                str line = newline >= 0 ? rest.left(newline) : rest;
                rest = newline >= 0 ? rest.substr(newline + 1) : str();
                int equals = line.find("=");
                if (equals < 0 || !line.left(equals).trim(str::lws).equals_nocase("Signal")) continue;
                int event = dtmf_relay_event(line.substr(equals + 1).trim(str("\r \t")));
                log_line(log_sip, level_trace, "Received INFO DTMF %d", event);
                char key = dtmf_event_char(event);
                if (key && d.dtmf_report) post_dialog_dtmf(port, key);
            }
        }
    }
    str code = info.get_header(str("X-ClientCode"), str());
    str record = info.get_header(str("Record"), str());
    if (!peer_may_control_call(port)) {
        // A stranger's client code or recording switch is not taken, and the
        // answer does not confirm a recording state.
        if (!code.empty() || !record.empty())
            log_line(log_sip, level_info, "Call port %d: INFO from an unproven peer, recording and client code ignored",
                     port);
        return str();
    }
    if (!code.empty()) post_cmc(port, code);
    if (!record.empty()) post_dialog_rec(port, record);
    return record;
}

int handle_refer_request(int port, const sip_message& refer) {
    if (!is_call_port(port)) return 481;
    if (!peer_may_control_call(port)) {
        log_line(log_sip, level_info, "Call port %d: REFER from an unproven peer refused", port);
        return 403;
    }
    post_dialog_refer(port, refer.get_header(str("Refer-To"), str("r")), refer.get_header(str("Referred-By"), str("b")),
                      dialogs[port].peer_user_agent);
    return 202;
}
