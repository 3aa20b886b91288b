// `call_port`: the per-leg engine of one SIP dialog and its media. So far
// the fixed array of 512 ports and the media fields that the RTP thread
// reads and counts; the dialog and media engine fill the record in.
// Server-side state: everything here is used under srv_run_mutex.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "callport/call_port_trace.h"
#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "media/codecs.h"
#include "media/dtmf.h"
#include "media/inband_detectors.h"
#include "media/rtcp_stats.h"
#include "media/t38.h"
#include "net/ip_port.h"
#include "net/udp.h"
#include "security/srtp.h"
#include "sip/name_addr.h"
#include "sip/sdp.h"
#include "sip/sip_auth.h"
#include "sip/sip_message.h"
#include "sip/sip_uri.h"

// One pass-through relay of a port: the socket media arrive on and the
// address they are forwarded to.
struct relay_entry {
    udp socket;
    ip_port destination;
    rtimestamp last_packet;
    // The entry of the port's own peer (made from the peer's SDP): its
    // destination is where that peer's packets must come from.
    bool own_peer = false;
    // The address and port the peer's SDP named for this stream.
    ip_port offered;
    // Set once the relay took its peer's source (the SDP's address and port,
    // or a NAT fallback); after that no other sender moves it, however long
    // the peer was quiet.
    bool latched = false;
    // When a NAT fallback was first heard while nothing came from offered.
    rtimestamp fallback_since;
};

// The receive reorder buffer of a port: up to four packets held in
// sequence order, and the sequence numbers of the last four released.
struct reorder_slot {
    int64_t sequence = 0;
    int codec = -1;
    str payload;
};
struct reorder_buffer {
    reorder_slot slots[4];
    int held = 0;
    int64_t history[4] = {};
    int history_count = 0;
    void clear();
};

// The route set of one dialog of a port: the route in sending order with
// the remote target as the last element; fixed once a 2xx or a request of
// the peer established it.
struct route_entry {
    bool established = false;
    std::vector<name_addr> hops;
};

class alignas(64) call_port {
public:
    // ---- what a packet touches ------------------------------------------
    // The fields that the RTP thread reads or writes for each packet a port
    // receives, relays or sends come first, side by side, in a few cache
    // lines: spread over the port's 17 KB they were some thirty lines a
    // packet, each a wait for memory once the port's state had gone cold in
    // the 20 ms between its packets, and more of them on a busy machine,
    // where another process takes the caches between two rounds.
    int index = -1;  // the port's number, 0 to 511
    bool in_use = false;
    bool media4 = false;  // IPv4 media active: rtp4 and rtcp4 are polled
    bool media6 = false;
    // The RTP/RTCP pair of an incoming call opens only once its INVITE has
    // passed the caller's authentication: a caller that never answers its
    // challenge holds no media sockets.
    bool media_deferred = false;
    udp rtp4, rtcp4, rtp6, rtcp6;
    // The media clock reads these four of every port at each tick: they
    // share the first line.
    int packet_ms = 20;
    int packet_clock = 0;   // ms counted towards packet_ms
    bool on_clock = false;  // counted by the media clock since its last tick
    bool media_started = false;
    bool marker_sent = false;
    bool media_received = false;  // a packet from the peer got through
    bool relay_offsets_valid = false;
    // Receive side: the extended sequence number of the last packet taken
    // is valid once have_sequence is set.
    bool have_sequence = false;
    // Symmetric RTP: set once the port took a packet's source as the
    // address to answer; from then on only that source is heard, until the
    // peer's stream moves to another port of its host after a pause, or an
    // SDP of the peer names another address.
    bool latched = false;
    bool dtmf_event_started = false;
    bool analog_trunk = false;
    bool inband_dtmf = false;
    bool on_hold = false;
    bool rtcp_timer_active = false;  // reports run; cleared by the RTCP BYE
    udp t38_4, t38_6;
    int send_codec = -1;
    int rtp_sequence = 0;
    int rtp_timestamp = 0;
    // The peer's telephone-event payload type once seen (-1 before).
    int dtmf_payload = -1;
    int frame_octets = 0;   // payload length of the last audio packet
    int silent_frames = 0;  // intervals withheld because the feed was empty
    int lost_frames = 0;    // 10 ms frames a single feeder did not deliver
    int hold_ticks = 0;
    uint32_t sequence_offset = 0, timestamp_offset = 0;
    rtimestamp last_media;
    rtimestamp last_rtp;  // when the peer's last RTP packet came (RTCP aside)
    rtimestamp last_send_time;
    int64_t last_sequence = 0;
    // The receive counters of the reports: the first extended sequence
    // number of the stream, the highest, and the packets received (the
    // counts at the previous report are kept with the RTCP fields).
    int64_t base_sequence = 0;
    int64_t highest_sequence = 0;
    uint64_t report_received = 0;
    uint64_t rtp_sent = 0, bytes_sent = 0, rtp_received = 0, bytes_received = 0;
    // Packets dropped unheard: from another source than the latched one, or
    // of a second stream while the port's own is alive.
    uint64_t rtp_dropped = 0;
    str ssrc;         // 4 bytes
    str remote_ssrc;  // the sender's
    str remote_key;   // the peer's SRTP master key and salt, 30 bytes
    str local_key;    // ours; empty while the port sends plain RTP
    ip_port rtp_destination;
    ip_port rtp_source;  // where RTP last came from
    // The SIP dialog as the front doors see it (with local_tag and
    // remote_tag below).
    str call_id;
    std::set<int> listeners;  // ports that receive what this one relays
    std::map<str, relay_entry> relays;
    // Of the larger members a packet reads only a few bytes: the state of
    // the fax sender (idle without an identification), the payload type's
    // codec and back, the encoder's codec and left-over samples, the
    // jitter's sums, the in-band detectors' needs.
    t30_state t30;  // fax over T.38: the T.30 sender and what it learnt of the peer
    codec_map peer_codecs;
    codec_state encoder;
    rtcp_stats receive_stats;
    inband_detectors detectors;

    // ---- the rest -----------------------------------------------------------
    uint64_t relay_packets_received = 0;
    uint64_t relay_packets_sent = 0;
    uint64_t relay_bytes_received = 0;
    uint64_t relay_bytes_sent = 0;

    // The SIP dialog as the front doors see it (call_id above). local_tag
    // is the system's own tag: the From tag of the port's requests, the To
    // tag of its answers.
    str local_tag;
    str remote_tag;
    bool incoming = false;
    // A 100 Trying went out for the request being handled; cleared by the
    // front door for every new request of the port.
    bool sent_trying = false;
    str hangup_reason;        // why the call ends, when the port knows
    rtimestamp connect_time;  // unset while the call was never answered
    rtimestamp invite_time;   // when the port's INVITE went or came

    // What the front doors handed over; the dialog engine acts on them.
    // Until it exists they are only counted, so the hand-over can be seen.
    int requests_processed = 0;
    str last_request_method;
    int responses_matched = 0;
    int last_response_status = 0;
    int disposition_delay = -1;  // ms from our BYE to its response; -1 not noted
    rtimestamp request_time;     // when the port sent its BYE

    // A request of the port's dialog; the port answers it.
    void process_request(sip_message& request);
    // A response to the port's open request.
    void match_response(const sip_message& response);
    // Stores the milliseconds since the port's BYE for the quality report.
    void note_disposition_delay();

    // ---- dialog routing (call_port_routes.cpp) ---------------------------
    int invite_timeout = 0;  // seconds for the next INVITE's transaction; 0 default
    // One route set per remote tag; the empty tag before any is known.
    std::map<str, route_entry> dialog_routes;
    str outbound_proxy;             // next hop of requests without a To tag
    bool always_use_proxy = false;  // ... and of every request
    str socket_key;                 // the local SIP socket the dialog leaves by
    sip_uri own_contact;
    ip_port trunk_external_address;  // what the trunk learnt for us by STUN
    bool trunk_dtmf = false;
    bool symmetric_rtp = true;  // send media where it comes from
    rtimestamp start_time;

    // ---- media sockets, SDP and SRTP (call_port_sdp.cpp) ----------------
    sdp local_sdp;
    sdp remote_sdp;
    std::vector<int> offer_codecs;  // what the port puts in its SDP, in order
    // 0 none, 1 an offer arrived, 2 the answer to ours arrived, 3 our offer
    // was sent, 4 our answer went in a provisional, 5 in the final response.
    int offer_state = 0;
    std::vector<int> codec_preference;  // a copy of the system's at preparation
    // The peer's media address from its SDP: read for a packet only until
    // the port latched to its source, or when the stream moves.
    ip_port remote_media;
    // When a packet from another port of that host (or from the SIP host)
    // was first heard after the answer while nothing came from remote_media:
    // the start of the wait before such a NAT fallback may take the port.
    rtimestamp nat_fallback_since;
    str crypto_suite;
    int crypto_tag = 1;
    str transport;  // of the audio line: "RTP/AVP" or "RTP/SAVP"
    srtp_context srtp_in;
    srtp_context srtp_out;
    str remote_ptime;  // the peer's ptime text, repeated in ours
    str tos;           // type of service of the media sockets
    int srtcp_index = 0;
    bool xr_loss_rle = true, xr_dup_rle = true, xr_rcpt_times = true, xr_rcvr_rtt = true, xr_stat_summary = true,
         xr_voip_metrics = true;
    str peer_xr;  // the RTCP XR blocks the peer offers
    ip_port rtcp_destination;
    codec_state decoder;
    // ---- the media engine (media_engine.cpp, media_clock.cpp, media_sending.cpp, rtp_receive.cpp) ----
    // Decoded audio of the peer (16-bit samples, 10 ms each) for the
    // port's recordings and listeners: at most 15 wait.
    str heard_frames[16];
    int heard_read = 0, heard_write = 0;
    int srtp_auth_failures = 0;
    reorder_buffer reorder;
    // DTMF sending: the event in progress (its code, RTP time stamp, the
    // duration so far and the key of the received event it repeats), and
    // the tone generator for a peer without telephone events.
    int dtmf_event = 0;
    uint32_t dtmf_event_time = 0;
    uint32_t dtmf_event_duration = 0;
    str dtmf_event_key;
    dtmf_generator dtmf_tones_out;
    // Received telephone events as heard audio: the tone of the event in
    // progress and the samples of it already made, so that each packet of
    // the event adds only what its grown duration covers.
    dtmf_generator dtmf_tones_in;
    int dtmf_tones_in_samples = 0;
    bool dtmf_tones_in_open = false;  // the key has not yet ended
    // Keys and tones in what the peer sends: the time stamp of the last
    // event reported (one report per key press), and whether the line
    // played its hang-up tone.
    uint32_t dtmf_in_timestamp = 0;
    bool dtmf_in_seen = false;
    bool hangup_tone_heard = false;
    // A digit heard in the audio that goes on to destinations on trunks
    // that want telephone events: its event code (-1 none), its duration
    // in samples so far and the time stamp of its start.
    int dtmf_conv_digit = -1;
    uint32_t dtmf_conv_duration = 0;
    uint32_t dtmf_conv_timestamp = 0;
    // ---- RTCP (call_port_rtcp.cpp) ----------------------------------------
    ip_port rtcp_source;        // where the peer's RTCP comes from, once taken
    str cname;                  // our CNAME, without the terminating zero byte
    str last_sr_ntp;            // the middle of the NTP time of the peer's last SR
    uint64_t last_sr_time = 0;  // when it arrived, wall-clock ms
    uint32_t remote_jitter = 0;
    str last_report_in;   // the peer's last VoIP-metrics block
    str last_report_out;  // ours, as last sent
    timeout rtcp_timer;
    // The receive counters at the previous report.
    int64_t expected_prior = 0;
    uint64_t received_prior = 0;
    // Resets the media engine's members for a new call.
    void reset_media_engine();

    // Ends a call whose peer sends no media (set_rtp_timeout), so that a
    // dialog that never gets going cannot hold its port for ever.
    timeout media_timer;
    // Ends the call once it has lasted max_call_duration, answered or not;
    // duration_text names the cause in the log.
    timeout duration_timer;
    str duration_text;

    // ---- the dialog engine (call_port_engine.h) -------------------------
    int request_transport = 0;  // of the last request: 1 udp, 2 tcp, 3 tls
    ip_port request_peer;
    ip_port sip_peer;             // where the dialog's last request or response came from
    str auth_flow;                // transport and address the caller authenticated from
    bool request_proven = false;  // the request in hand proved the caller's credentials
    nonces issued_nonces;
    bool peer_100rel = false, peer_update = false, peer_telephone_event = false;
    std::list<sip_message> state_held;  // requests waiting for the state code
    bool has_held_invite = false;
    sip_message held_invite;  // the INVITE the port's answers answer
    bool has_last_request = false;
    sip_message last_request;  // the non-INVITE request respond() answers
    // An UPDATE whose offer went on to the joined port: answered with that
    // port's answer, as a re-INVITE's is.
    bool has_held_update = false;
    sip_message held_update;
    bool has_open_invite = false, has_open_request = false;
    sip_message open_invite, open_request;  // the port's own, until a final response
    // Which of the five messages above were written since reset_engine,
    // which clears only those: each is written through keep_message, and a
    // reset of an untouched one (a port is reset at its release and again
    // for its next call) would only build and move an empty message.
    uint8_t kept_messages = 0;
    // Stores a copy of the message into one of the five above.
    void keep_message(sip_message& slot, const sip_message& message);
    // The five, in the order of kept_messages' bits.
    std::array<sip_message*, 5> kept_slots() {
        return {&held_invite, &last_request, &held_update, &open_invite, &open_request};
    }
    bool invite_pending = false;      // our INVITE has no final response yet
    bool invite_provisional = false;  // our INVITE has had a provisional response
    bool cancel_deferred = false;     // a CANCEL waits for that provisional response
    bool invite_handled = false;      // the first INVITE was handled (later ones re-INVITE)
    bool own_reinvite = false;        // the INVITE pending is our re-INVITE of an established dialog
    bool hangup_begun = false;
    bool hangup_reported = false;  // DialogHangup was posted
    int last_answer_code = 0;      // the last INVITE response sent, with its INVITE's CSeq
    uint32_t last_answer_cseq = 0;
    // The direction our own offers carry while the system holds the phone
    // (a CTI client's hold key); empty when the peer's SDP decides.
    str hold_direction;
    // A hold or resume that had to wait for the answer to the offer still
    // out, sent once that answer came.
    enum class deferred { none, hold, resume };
    deferred deferred_offer = deferred::none;
    // A digest challenge with qop "auth" that the peer sent for one of the
    // port's requests: later requests of the dialog carry credentials from
    // it at once. next_nonce is the peer's nextnonce, which replaces the
    // stored nonce for the next request.
    stored_challenge challenge;
    str next_nonce;
    str bye_reason;  // the Reason of a BYE the media side causes
    str service_access_result;
    int post_dial_delay = -1;
    int access_failures = -1;             // the trunk's failed attempts before this call rang; -1 not taken
    bool access_failure_counted = false;  // this call counted itself as a failed attempt
    str termination;                      // who ended the call: "AN" the peer, "OR" this side
    rtimestamp invite_sent;
    timeout ring_timer;
    timeout cleanup_timer;
    // Resets everything above for a new call.
    void reset_engine();

    // Prepares the numbered port for a new dialog of that Call-ID: dialog
    // and media members reset, a fresh RTP/RTCP pair (unless open_media is
    // false: then media_deferred is set and the pair opens later), the
    // local SDP with a new SRTP key, SSRC and sequence start.
    void init_for_call(const str& sip_call_id, bool open_media = true);
    // Closes every socket and empties everything the dialog held; the port
    // is free afterwards. Nothing on a free port.
    void clear();

    bool is_free() const { return !in_use; }
    // Whether the statistics need the kernel's receive times of RTP.
    bool wants_receive_times() const { return false; }
};

// The 512 call ports of the server side, index = call-port number; null
// until allocate_call_ports runs at process start.
extern call_port* call_ports;

// SIP Call-ID to the numbers of the ports in use (ports sharing a Call-ID
// are told apart by their dialog tags). Every insertion, erasure and
// clearing counts as a change, so that the media loop can tell that a port
// it found in the map is still there without a lookup by Call-ID for each
// packet; only these members may change the map.
// Each port's entries are counted too, so that releasing a port looks for
// an entry under another Call-ID only when one is there. The entries of a
// Call-ID are found by its hash: every SIP message and most bus messages
// ask for their Call-ID's ports, and the walk down the tree compared the
// Call-ID at each of its levels.
struct call_port_index : std::multimap<str, int> {
    using base = std::multimap<str, int>;
    using entry = std::pair<str, int>;
    uint64_t changes = 0;
    int per_port[call_port_count] = {};
    // For each port, the count of changes when one of its entries last came
    // or went (0: never).
    uint64_t port_changed[call_port_count] = {};

    // The port's entries (0 for a number that is no call port's).
    int entries_of(int port) const { return port >= 0 && port < call_port_count ? per_port[port] : 0; }
    // The count of changes when an entry of the port last came or went: a
    // port found under a Call-ID is still there under it while this stays
    // below the count at which it was found and its Call-ID is the same,
    // whatever other ports' entries did meanwhile. A number that is no call
    // port's has always just changed.
    uint64_t changed_at(int port) const { return port >= 0 && port < call_port_count ? port_changed[port] : changes; }
    // The entries in the map's order, kept beside it in one array as the
    // map changes: the media clock takes its ports again after every change,
    // and walking the tree's nodes for them waited on memory at each node.
    const std::vector<entry>& in_order() const { return ordered; }

    iterator insert(const value_type& entry) {
        changes++;
        iterator at = base::insert(entry);
        tally(at->second, 1);
        add_ordered(at);
        add_to_run(at);
        return at;
    }
    template <typename... Args>
    iterator emplace(Args&&... args) {
        changes++;
        iterator at = base::emplace(std::forward<Args>(args)...);
        tally(at->second, 1);
        add_ordered(at);
        add_to_run(at);
        return at;
    }
    iterator erase(const_iterator at) {
        changes++;
        tally(at->second, -1);
        auto run = runs.find(at->first);
        ordered.erase(ordered.begin() + std::ptrdiff_t(ordered_index(at, run)));
        if (run != runs.end()) {
            if (--run->second.count <= 0)
                runs.erase(run);
            else if (run->second.first == at)
                run->second.first = std::next(run->second.first);
        }
        return base::erase(at);
    }
    iterator erase(iterator at) { return erase(const_iterator(at)); }
    size_type erase(const str& key) {
        changes++;
        auto range = equal_range(key);
        for (auto it = range.first; it != range.second; ++it) tally(it->second, -1);
        auto first = std::lower_bound(ordered.begin(), ordered.end(), key, key_after);
        auto last = std::upper_bound(first, ordered.end(), key, key_before);
        ordered.erase(first, last);
        runs.erase(key);
        return base::erase(key);
    }
    void clear() {
        changes++;
        for (int& n : per_port) n = 0;
        for (uint64_t& at : port_changed) at = changes;
        ordered.clear();
        runs.clear();
        base::clear();
    }

    // The entries of the Call-ID, in the map's order.
    std::pair<iterator, iterator> equal_range(const str& key) {
        auto run = runs.find(key);
        if (run == runs.end()) return {end(), end()};
        return {run->second.first, std::next(run->second.first, run->second.count)};
    }
    std::pair<const_iterator, const_iterator> equal_range(const str& key) const {
        auto run = runs.find(key);
        if (run == runs.end()) return {end(), end()};
        return {run->second.first, std::next(const_iterator(run->second.first), run->second.count)};
    }
    // The first entry of the Call-ID.
    iterator find(const str& key) {
        auto run = runs.find(key);
        return run == runs.end() ? end() : run->second.first;
    }
    const_iterator find(const str& key) const {
        auto run = runs.find(key);
        return run == runs.end() ? end() : const_iterator(run->second.first);
    }
    size_type count(const str& key) const {
        auto run = runs.find(key);
        return run == runs.end() ? 0 : size_type(run->second.count);
    }

private:
    std::vector<entry> ordered;
    // Per Call-ID its first entry and how many it has: the map puts a new
    // entry after those of an equal key, so the first only changes when it
    // is erased.
    struct key_run {
        iterator first;
        int count;
    };
    std::unordered_map<str, key_run, str_hash> runs;

    void add_to_run(iterator at) {
        auto [run, added] = runs.try_emplace(at->first, key_run{at, 1});
        if (!added) run->second.count++;
    }

    static bool key_after(const entry& e, const str& key) { return e.first < key; }
    static bool key_before(const str& key, const entry& e) { return key < e.first; }
    void tally(int port, int step) {
        if (port < 0 || port >= call_port_count) return;
        per_port[port] += step;
        port_changed[port] = changes;
    }
    // The map puts an entry after those of an equal key: so does the array.
    void add_ordered(const_iterator at) {
        auto place = std::upper_bound(ordered.begin(), ordered.end(), at->first, key_before);
        ordered.insert(place, entry(at->first, at->second));
    }
    // Where the map's entry is in the array: after the smaller keys, at its
    // place among those of its own key, counted from the key's first entry
    // that its run names (no second walk down the tree for it).
    size_t ordered_index(const_iterator at, std::unordered_map<str, key_run, str_hash>::const_iterator run) const {
        size_t index = size_t(std::lower_bound(ordered.begin(), ordered.end(), at->first, key_after) - ordered.begin());
        const_iterator it = run != runs.end() ? const_iterator(run->second.first) : base::lower_bound(at->first);
        for (; it != at; ++it) index++;
        return index;
    }
};
extern call_port_index call_port_map;
int call_port_map_size();

// The UDP sockets joined to paging multicast groups.
extern std::list<udp> multicast_ports4;
extern std::list<udp> multicast_ports6;

// Creates the 512 ports once; later calls do nothing.
void allocate_call_ports();

// Opens the UDP sockets for multicast paging once at start-up: one on any
// port of each address of the setting mcast_addresses (space-separated,
// IPv6 ones in multicast_ports6), or, when it is empty, one on the
// any-address of each enabled family. Each socket opened is logged.
void open_multicast_sockets();

// The SRTP sending context of a port that sends under its own key, keyed
// from local_key and ssrc on its first use (init_for_call leaves it empty).
inline srtp_context& srtp_sender(call_port& port) {
    if (!port.srtp_out.keyed && port.local_key.length() >= 30)
        port.srtp_out.set_keys(port.local_key.left(16), port.local_key.substr(16, 14), port.ssrc);
    return port.srtp_out;
}

// Media of a port as the RTP thread reads it; receive_time in 1/8000 s, 0
// when the port does not want receive times. False when the packet was
// dropped unused (counted in rtp_dropped): it came from another source than
// the one the port latched to, or belongs to a second stream while the
// port's own is alive.
bool receive_rtp(call_port& port, const str& data, const ip_port& source, const rtimestamp& arrival,
                 uint32_t receive_time);
// RTCP of a port as the RTP thread reads it (call_port_rtcp.cpp).
void receive_rtcp(call_port& port, const str& data, const ip_port& source, const rtimestamp& arrival);
// A relayed packet from source, arrived at arrival: whether it is the
// peer's and may be passed on. The address and port of the peer's SDP
// latches the relay at once; another port of its host, or signaling_host
// (where its SIP messages come from), only once the call is answered and
// the SDP's port has stayed silent for a while (a NAT that maps the media
// elsewhere). A latched relay hears only its source.
bool receive_relay_packet(relay_entry& peer, const ip_port& source, const str& signaling_host, bool answered,
                          const rtimestamp& arrival);
// The same for a packet that came in on the port's relay socket of key: the
// port's own peer of that media kind must have sent it.
bool receive_relay_packet(call_port& port, const str& key, const ip_port& source);
// Ends the call of the port because the media load stayed above the limit.
void preempt_call_on_cpu_load(int port, int load, int limit, int calls);
