// Outgoing-dialog and media-wiring keeps of a call port: round-robin allocation,
// INVITE texts and route, the media-only form, destinations, listeners, mute and fax.
// Server side under srv_run_mutex; never blocks, sends or logs a password.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "core/clock.h"
#include "core/str.h"
#include "media/codecs.h"
#include "media/confmix.h"
#include "net/ip_port.h"
#include "sip/name_addr.h"
#include "sip/sdp.h"

// One of the two leg slots a port gives to another port that feeds it:
// the feeder's 10 ms frames wait here until the port's media clock takes
// them. At most 15 frames wait; positions wrap from 15 to 0.
struct leg_slot {
    static constexpr int queue_size = 16;
    static constexpr int kind_destination = 0;  // a call partner sends to the port
    static constexpr int kind_listener = 1;     // the port listens to the feeder
    static constexpr int kind_conference = 2;   // the port's conference mix

    // What queueing and taking a frame read and write come first, the
    // queue's positions beside its ends, in as few cache lines as fit.
    int port = -1;  // the feeding port; -1 free
    int kind = -1;
    bool dtmf_idle = true;  // no DTMF event is being sent from this feed
    // The time stamp of the last frame taken, once one was: a frame that
    // arrives after a later one was played is stale and is not queued.
    bool taken = false;
    uint32_t taken_timestamp = 0;
    int read = 0, write = 0;
    // A frame with its codec and time stamp: queueing or taking one
    // touches one or two cache lines, where three arrays took three or four.
    struct entry {
        str frame;
        int codec = 0;
        uint32_t timestamp = 0;
    };
    entry queue[queue_size];
    // Each feeder has its own decoding history: two stateful streams mixed
    // into one port must never run through one adaptive decoder.
    codec_state decoder;
    // When the DTMF frame at the head was last renewed by an event packet,
    // and the key that was ended for want of such packets: the rest of that
    // key, should it still come, starts nothing.
    rtimestamp dtmf_renewed;
    str given_up_dtmf_key;

    int waiting_frames() const { return (write - read + queue_size) % queue_size; }
    void clear_queue() {
        read = write = 0;
        taken = false;
    }
    // The frame at the head of the queue, removed from it.
    str take_frame() {
        str frame = std::move(queue[read].frame);
        queue[read].frame.clear();
        taken = true;
        taken_timestamp = queue[read].timestamp;
        read = (read + 1) % queue_size;
        return frame;
    }
    void reset();
};

struct alignas(64) call_port_media {
    // Media routing, first: each packet reads the mode, the destinations
    // and the head of a leg slot, and these share the first cache lines.
    std::set<int> rtp_destinations;
    bool passthrough = false;
    bool conference_mute = false;
    bool fax_detection = false;
    bool multicast = false;      // RTP goes out through the paging sockets
    int passthrough_checks = 0;  // how often the mode was evaluated
    bool t38_started = false;
    leg_slot slots[2];

    // The outgoing dialog (StartDialog).
    bool secure_media = false;  // SRTP, "RTP/SAVP" in the SDP
    str alert_info;
    str diversion;
    str ppi, pai, rpi, privacy, pcv;
    str user_header;
    str related_call_id;  // In-Reply-To of the INVITE
    int peer_port = -1;   // the other side of the call
    str auth_user;        // answers a challenge from the far end
    str auth_password;
    bool accept_redirect = false;
    std::vector<name_addr> route;  // the targets of the first INVITE
    str outbound_proxy;
    str registration;  // Call-ID of the registration routed along; empty none

    // The media-only form (multicast paging).
    ip_port media_destination;
    int send_codec = -1;           // -1: no send codec
    std::map<int, int> codec_map;  // payload type -> codec
    str crypto_local, crypto_remote;
    str rtcp_cname;       // ends in one zero byte
    int rtp_timeout = 0;  // seconds; 0 none

    // An SDP relayed between the peers with only its addresses changed: 0
    // none, 2 a relayed offer waits for its answer, 3 the answer was relayed.
    sdp relay_sdp;
    int relay_state = 0;
};

// The media keeps of port 0 to 511. Callers check the number first.
call_port_media& port_media(int port);
// Drops everything kept for the port; its slots on other ports are freed.
void clear_call_port_media(int port);

// The next free port after the one taken last, in round-robin order over 0
// to 511, for an outgoing dialog: entered under call_id in call_port_map,
// its own tag set and the dialog's CSeq counter started. -1 when every port
// is busy.
int allocate_outgoing_call_port(const str& call_id, const str& tag);

// Prepares the port for a new call of that Call-ID: its media and outgoing
// keeps start empty and its application timers are cancelled. With
// open_media false the RTP/RTCP pair waits for open_deferred_media.
void init_for_call(int port, const str& call_id, bool open_media = true);
// The same for a port that allocate_call_port has just handed out, with
// nothing done to it since: that cleared its media keeps already, and
// clearing them again built both leg slots' codec states and queues anew.
void init_allocated_for_call(int port, const str& call_id, bool open_media = true);
void set_secure_media(int port, bool secure);
// Numbers outside 0 to 511 are ignored.
void set_peer_port(int port, int peer);
// The first dialog entry of an outgoing port: the targets, the outbound
// proxy and, when it names a known registration, that registration.
void set_initial_route(int port, const std::vector<name_addr>& route, const str& outbound_proxy,
                       const str& registration);
// The port's media run from now on (once; a port whose code is 300 or more
// gets none).
void start_media(int port);
// Chooses where the port sends RTP: with symmetric RTP the source it
// latched to, else the address of the peer's SDP (the group of a paging
// port). True when a usable address is known.
bool update_media_destination(int port);
// The leg slot of port that peer feeds with that kind (leg_slot kinds);
// nothing recorded when both slots are taken.
void attach_peer(int port, int peer, int kind);
void detach_peer(int port, int peer, int kind);
// Arms the media time-out: when no RTP or RTCP has arrived for that many
// seconds the call ends (DialogHangup) and the port is released.
void set_rtp_timeout(int port, int seconds);
// The time-out's callback on sip_thread_queue (port number, Call-ID).
void call_port_media_timeout(const str& port_text, const str& call_id, const str&);
// The maximum call duration's callback (port number, Call-ID): the call
// ends with a BYE, or a ringing INVITE is answered with 580.
void call_port_max_duration(const str& port_text, const str& call_id, const str&);

// The destination set: adding port d to the set of port p makes d give p one
// of its two leg slots; removing it frees that slot. Numbers outside 0 to
// 511, the port itself and numbers already present (or absent) are ignored.
void add_rtp_destination(int port, int destination);
void remove_rtp_destination(int port, int destination);
// Makes the set exactly the given ports.
void set_rtp_destinations(int port, const std::set<int>& destinations);
// Listeners get a copy of the port's audio; each change re-evaluates the
// pass-through mode.
void add_listener(int port, int listener);
void remove_listener(int port, int listener);
// Media pass straight through while the port has exactly one destination,
// which sends back to it alone, and nobody listens, plays or mixes.
void update_passthrough(int port);
// Gives port `to` the media state of port `from`: the play list with what
// is still to play, its flags and the conference; `to` loses its own
// destinations. Recordings stay with `from`.
void copy_media_state(int from, int to);
// Opens T.38 and offers it to the peer.
void start_t38(int port);

// One conference mixer (media/confmix.h): while muted only moderators are heard.
using conference_mixer = confmix;
