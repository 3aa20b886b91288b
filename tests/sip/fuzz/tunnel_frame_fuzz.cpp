// libFuzzer target of the tunnel frame reader: every input is taken as the
// front of a stream buffer, its framing state decided and, when complete,
// the frame read, its address printed and the frame written again from what
// was read and read back. Built with -DTARVELO_FUZZ=ON (clang); run by
// tools/fuzz.
#include <cstddef>
#include <cstdint>

#include "net/ip_port.h"
#include "sip/sip_tunnel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    str bytes(data, static_cast<int>(size));
    tunnel_packet_starts(bytes);
    tunnel_packet_complete(bytes);
    if (tunnel_packet_state(bytes) != tunnel_frame_state::complete) {
        // The reader meets only complete frames, but must hold on any bytes.
        tunnel_packet_read(bytes);
        return 0;
    }
    tunnel_packet p(bytes);
    p.address.to_text();
    ip_adr_to_text(p.address.address, true);
    str frame = tunnel_packet_write(p.address, p.payload, static_cast<int>(p.transport & 0xff));
    tunnel_packet again(frame);
    // What the writer wrote, the reader reads back.
    if (again.payload != p.payload || again.address.address != p.address.address) __builtin_trap();
    return 0;
}
