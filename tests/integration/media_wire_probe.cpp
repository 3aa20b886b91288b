// Prints, one per line in hex, the media packets of our own builders that
// the wire test hands to tshark:
//   xr    three RTCP XR packets of 5-second intervals of a 20 ms stream
//         with losses, a duplicate, a late packet and a reference time,
//         for a peer that asked for every block type;
//   t38   the UDPTL packets of 10 ms ticks of a fax session: no-signal,
//         then CED after a received calling tone, then HDLC data.
#include <cstdio>
#include <cstring>

#include "media/codecs.h"
#include "media/rtcp_stats.h"
#include "media/t38.h"

namespace {

void print_hex(const str& packet) {
    for (int i = 0; i < packet.length(); i++) std::printf("%02x", packet.udata()[i]);
    std::printf("\n");
}

int xr() {
    const str peer("\x11\x22\x33\x44"), own("\xaa\xbb\xcc\xdd");
    rtcp_stats r;
    r.reset();
    parse_rtcp_xr_attribute(r, str("pkt-loss-rle pkt-dup-rle pkt-rcpt-times stat-summary voip-metrics"));
    int sequence = 65400;  // the stream wraps its 16-bit numbers in the second interval
    for (int interval = 0; interval < 3; interval++) {
        rtimestamp now = rtimestamp::from_seconds(100 + 5 * interval);
        str rrt("\x04\x00\x00\x02\xe8\x00\x00\x01\x80\x00\x00\x00", 12);
        if (interval != 1) r.note_reference_time(rrt, rtimestamp(now.value - 300000000));
        for (int i = 0; i < 250; i++, sequence++) {
            if (i % 37 == 5 || i == 100 || i == 101) continue;  // lost
            uint32_t ts = uint32_t(sequence) * 160, arrival = ts + uint32_t(i % 7) * 8;
            r.add_jitter_sample(ts, arrival);
            r.add_packet(sequence, arrival);
            if (i == 60) r.add_packet(sequence, arrival + 40);  // a duplicate
        }
        if (interval == 2) r.add_packet(sequence - 600, 0);  // late, from the first interval
        r.add_rtt_sample(65536 / 20);
        build_rtcp_xr_voip_metrics(r, peer, codec_ulaw, 20);
        build_rtcp_xr_stat_summary(r, peer);
        str packet = build_rtcp_xr_report(r, peer, own, now);
        if (packet.empty()) return 1;
        print_hex(packet);
    }
    return 0;
}

int t38() {
    t30_state t;
    t.reset();
    t.identification = str("100");
    for (int tick = 0; tick < 5; tick++) print_hex(t.next_frame());
    // The peer's calling tone.
    if (!t.parse_packet(str("\x00\x00\x01\x02", 4))) return 1;
    for (int tick = 0; tick < 5; tick++) print_hex(t.next_frame());
    // A whole HDLC frame as a sender's identification goes out: address,
    // control, CSI, then the 20 characters last first, each bit-reversed;
    // then the frame check and the end of the signal.
    str frame("\xff\xc0\x02", 3);
    const char id[] = "                 100";
    for (int i = 19; i >= 0; i--) frame += char(bit_reverse(uint8_t(id[i])));
    for (int i = 0; i < frame.length(); i++) {
        str element("\x80\x00\x00", 3);
        element += char(frame.at(i));
        t.send_data(element);
        print_hex(t.output);
    }
    t.send_data(str("\x20\x00", 2));
    print_hex(t.output);
    t.send_data(str("\x10\x00", 2));
    print_hex(t.output);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "xr") == 0) return xr();
    if (argc == 2 && std::strcmp(argv[1], "t38") == 0) return t38();
    std::fprintf(stderr, "usage: media_wire_probe xr|t38\n");
    return 2;
}
