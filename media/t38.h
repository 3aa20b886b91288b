// Fax over T.38: the UDPTL packets of a call port's fax session (each with
// one primary IFP and up to three earlier ones for redundancy), the small
// T.30 sender that answers a calling tone with CED, and the reception of
// the peer's packets. The call port's 10 ms media tick asks `next_frame`
// for the packet to send; its T.38 sockets hand what they receive to
// `t38_receive`. Server side under srv_run_mutex.
#pragma once

#include <cstdint>
#include <map>

#include "core/clock.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "net/udp.h"

// The octet with its bit order reversed (HDLC octets are written with the
// first transmitted bit as the most significant one).
uint8_t bit_reverse(uint8_t octet);

class t30_state {
public:
    static constexpr int indicator_no_signal = 0;
    static constexpr int indicator_cng = 1;
    static constexpr int indicator_ced = 2;

    // First: the media clock asks every port at each tick whether it is idle.
    str identification;  // empty: T.38 is not active
    int phase = 0;
    int counter = 0;
    int send_sequence = 0;       // of the next new packet; its low 16 bits go out
    int highest_received = -1;   // UDPTL sequence number, -1: none yet
    str frame_octets;            // HDLC octets of a frame being received
    std::map<int, str> history;  // primaries sent, each with its length octet
    int redundancy_depth = 3;
    str output;

    // Where the peer's packets come from and ours go: the SDP's address
    // and port (offered), or a NAT fallback's source (judge_media_source),
    // then kept for the call.
    ip_port peer;
    ip_port offered;
    bool peer_latched = false;
    rtimestamp fallback_since;

    void reset();
    // Back to sending no-signal (a new SDP from the peer).
    void restart() { phase = counter = 0; }
    bool is_idle() const { return identification.empty(); }
    // One 10 ms tick: the packet to send now (the last one built is sent
    // again until a new one replaces it).
    str next_frame();
    void send_indicator(int value);
    void send_data(const str& element);
    // A received UDPTL packet; false when it is refused (stale or repeated
    // sequence number, malformed, or of no use to us).
    bool parse_packet(const str& packet);

private:
    void send_primary(const str& primary);
    bool parse_data(const uint8_t* ifp, int length);
};

// Takes the peer's address from an SDP (the session or media c= address
// and the image line's port; `address` may be empty) and points the socket
// of its family at it. Ends any earlier latching.
void t38_set_peer(t30_state& state, udp& socket4, udp& socket6, const ip_port& address);

// One packet received on a T.38 socket at arrival. Whose packets are taken
// is judge_media_source's rule: the SDP's address and port at once, another
// port of that host or signaling_host (where the peer's SIP comes from)
// only as a NAT fallback once the call is answered; the first accepted
// packet latches the peer ("Receiving T.38 from ..." at media level 6 when
// that moves it), and nobody else is heard afterwards. True when the packet
// was taken: the caller then records the time as the port's last media.
bool t38_receive(t30_state& state, udp& socket4, udp& socket6, const str& packet, const ip_port& source,
                 const str& signaling_host, bool answered, const rtimestamp& arrival);
