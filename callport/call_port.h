// `call_port`: the per-leg engine of one SIP dialog and its media. So far
// the fixed array of 512 ports and the media fields that the RTP thread
// reads and counts; the dialog and media engine fill the record in.
// Server-side state: everything here is used under srv_run_mutex.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>

#include "callport/call_port_trace.h"
#include "core/clock.h"
#include "core/str.h"
#include "net/ip_port.h"
#include "net/udp.h"

class sip_message;

// One pass-through relay of a port: the socket media arrive on and the
// address they are forwarded to.
struct relay_entry {
    udp socket;
    ip_port destination;
    rtimestamp last_packet;
};

class call_port {
public:
    int index = -1;  // the port's number, 0 to 511
    bool in_use = false;

    bool media4 = false;  // IPv4 media active: rtp4 and rtcp4 are polled
    bool media6 = false;
    udp rtp4, rtcp4, rtp6, rtcp6;
    std::map<str, relay_entry> relays;
    std::set<int> listeners;  // ports that receive what this one relays
    udp t38_4, t38_6;

    uint64_t relay_packets_received = 0;
    uint64_t relay_packets_sent = 0;
    uint64_t relay_bytes_received = 0;
    uint64_t relay_bytes_sent = 0;
    rtimestamp last_media;
    bool media_started = false;

    // The SIP dialog as the front doors see it. local_tag is the system's
    // own tag: the From tag of the port's requests, the To tag of its answers.
    str call_id;
    str local_tag;
    str remote_tag;
    bool incoming = false;
    bool sent_trying = false;  // 100 Trying sent for the current request
    str hangup_reason;         // why the call ends, when the port knows
    rtimestamp connect_time;   // unset while the call was never answered
    rtimestamp invite_time;    // when the port's INVITE went or came

    // What the front doors handed over; the dialog engine acts on them.
    // Until it exists they are only counted, so the hand-over can be seen.
    int requests_processed = 0;
    str last_request_method;
    int responses_matched = 0;
    int last_response_status = 0;
    int disposition_delay = -1;  // seconds from INVITE to the end; -1 not noted

    // A request of the port's dialog; the port answers it.
    void process_request(sip_message& request);
    // A response to the port's open request.
    void match_response(const sip_message& response);
    // Stores the seconds since the port's INVITE for the quality report.
    void note_disposition_delay();

    bool is_free() const { return !in_use; }
    // Whether the statistics need the kernel's receive times of RTP.
    bool wants_receive_times() const { return false; }
};

// The 512 call ports of the server side, index = call-port number; null
// until allocate_call_ports runs at process start.
extern call_port* call_ports;

// SIP Call-ID to the numbers of the ports in use (ports sharing a Call-ID
// are told apart by their dialog tags).
extern std::multimap<str, int> call_port_map;
int call_port_map_size();

// The UDP sockets joined to paging multicast groups.
extern std::list<udp> multicast_ports4;
extern std::list<udp> multicast_ports6;

// Creates the 512 ports once; later calls do nothing.
void allocate_call_ports();

// Opens the UDP sockets for multicast paging (start-up).
void open_multicast_sockets();

// Media of a port as the RTP thread reads it; receive_time in 1/8000 s, 0
// when the port does not want receive times.
void receive_rtp(call_port& port, const str& data, const ip_port& source, const rtimestamp& arrival,
                 uint32_t receive_time);
void receive_rtcp(call_port& port, const str& data, const ip_port& source, const rtimestamp& arrival);
// A relayed packet from source: a new sender becomes the destination once
// the old one has been quiet for 100 ms.
void receive_relay_packet(relay_entry& entry, const ip_port& source);
// Ends the call of the port because the media load stayed above the limit.
void preempt_call_on_cpu_load(int port, int load, int limit, int calls);
