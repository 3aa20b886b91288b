// The call ports as the media benchmarks prepare them: every port cleared,
// then the first ones in use, each with an RTP socket on loopback sending
// G.711 to the generator's sink. Under srv_run_mutex.
#pragma once

#include "bench/rtp_load.h"
#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "callport/media_engine.h"
#include "media/codecs.h"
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
