// The call ports as the media benchmarks prepare them: every port cleared,
// then the first ones in use, each with an RTP socket on loopback sending
// G.711 to the generator's sink. Under srv_run_mutex.
#pragma once

#include <pthread.h>

#include <thread>

#include "bench/rtp_load.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "callport/media_engine.h"
#include "media/codecs.h"
#include "server/rtp_thread.h"
#include "settings/settings_registry.h"

// The ports' tables, allocated once; the clock stopped and every port
// clear.
inline void clear_bench_ports() {
    static bool allocated = false;
    if (!allocated) {
        assign_setting_defaults();
        ctrl_write_registry(setting::performance_limit, str("100"), false);
        allocate_call_ports();
        install_media_engine();
        allocated = true;
    }
    stop_media_clock();
    call_port_map.clear();
    for (int n = 0; n < call_port_count; n++) {
        clear_call_port_dialog(n);
        clear_call_port_media(n);
        call_ports[n].clear();
        call_ports[n] = call_port();
        call_ports[n].index = n;
    }
}

// Port n in use with an answered dialog, sending PCMA (alaw) or PCMU to
// the generator's first sink; the generator sends to it.
inline void open_bench_port(generator& g, int n, bool alaw) {
    call_port& p = call_ports[n];
    p.in_use = true;
    p.call_id = str("bench") + str(n, 0);
    p.rtp4.bind(0, parse_ip_adr(str("127.0.0.1")), false);
    p.media4 = true;
    p.ssrc = str("\x01\x02\x03\x04", 4);
    p.packet_ms = 20;
    p.symmetric_rtp = false;
    p.peer_codecs.add(alaw ? 8 : 0, alaw ? codec_alaw : codec_ulaw);
    p.send_codec = alaw ? codec_alaw : codec_ulaw;
    p.remote_media = ip_port(parse_ip_adr(str("127.0.0.1")), local_port(g.sinks[0]));
    update_media_destination(n);
    port_dialog(n).state_code = 200;
    call_port_map.insert({p.call_id, n});
    g.targets[n] = p.rtp4.get_local_port();
    g.payload_types[n] = alaw ? 8 : 0;
}

// The media of the first count ports running, relayed where they can be.
inline void start_bench_ports(int count) {
    for (int n = 0; n < count; n++) {
        start_media(n);
        update_passthrough(n);
    }
}

// A generator of count streams from one socket, whose replies come back to
// a sink of their own.
inline void set_up_generator(generator& g, int count) {
    g.sender = udp_socket(0);
    g.sinks = {udp_socket(0), g.sender};
    g.targets.assign(count, 0);
    g.payload_types.assign(count, 0);
}

// The CPU and wall time of the server's RTP thread (started on the first
// call, it never returns) while the generator runs for measure_ms after
// warm_up_ms.
struct bench_times {
    int64_t cpu = 0, wall = 0;
};
inline bench_times run_on_rtp_thread(generator& g, int warm_up_ms, int measure_ms) {
    static std::thread rtp_thread;
    static clockid_t rtp_clock;
    if (!rtp_thread.joinable()) {
        rtp_thread = std::thread(run_tarvsrv_rtp);
        pthread_getcpuclockid(rtp_thread.native_handle(), &rtp_clock);
    }
    g.run(warm_up_ms, false);
    int64_t cpu0 = cpu_ns(rtp_clock), wall0 = now_ns();
    g.run(measure_ms, true);
    return {cpu_ns(rtp_clock) - cpu0, now_ns() - wall0};
}
