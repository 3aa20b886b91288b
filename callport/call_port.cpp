// The array of call ports and what the RTP thread calls on them. Until the
// dialog engine exists no port is in use, so the media entries only keep
// their contracts. Runs under srv_run_mutex.
#include "callport/call_port.h"

#include "core/log.h"
#include "core/log_helpers.h"
#include "core/str_format.h"

call_port* call_ports = nullptr;
std::multimap<str, int> call_port_map;
std::list<udp> multicast_ports4;
std::list<udp> multicast_ports6;

int call_port_map_size() { return static_cast<int>(call_port_map.size()); }

void allocate_call_ports() {
    if (call_ports) return;
    call_ports = new call_port[call_port_count];
    for (int i = 0; i < call_port_count; i++) call_ports[i].index = i;
}

void open_multicast_sockets() {}

void receive_rtp(call_port&, const str&, const ip_port&, const rtimestamp&, uint32_t) {}

void receive_rtcp(call_port&, const str&, const ip_port&, const rtimestamp&) {}

void receive_relay_packet(relay_entry& entry, const ip_port& source) {
    rtimestamp now = rtimestamp::current();
    if (source != entry.destination && (!entry.last_packet.is_set() || now.ms_since(entry.last_packet) > 100)) {
        log_line(log_media, 5, str("Passthrough: Changing destination"));
        entry.destination = source;
    }
    entry.last_packet = now;
}

void preempt_call_on_cpu_load(int port, int load, int limit, int calls) {
    log_line(log_media, 1, "Media CPU usage %d, threshold %d: Dropping call %d, last_numcalls %d", load, limit, port,
             calls);
    if (is_call_port(port) && call_ports) call_ports[port].media_started = false;
}
