// libFuzzer target of the SIP message parser: every input is parsed, every
// lazily parsed part is read, the message is printed and the print parsed
// again. Built with -DTARVELO_FUZZ=ON (clang); run by tools/fuzz.
#include <cstddef>
#include <cstdint>

#include "net/ip_port.h"
#include "sip/sip_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    str text(data, static_cast<int>(size));
    sip_message m(text);
    m.request_uri.get_host();
    m.request_uri.get_param(str("transport"));
    m.from.get_tag();
    m.from.get_uri().get_user();
    m.to.get_display_name();
    for (const name_addr& a : m.contact) a.get_param(str("expires"));
    for (const name_addr& a : m.route) a.get_uri().has_param(str("lr"));
    for (const sdp& s : m.sdp_bodies)
        if (!s.media.empty()) s.media.front().get_rtpmap(0);
    static const ip_port destination(str("\x7f\x00\x00\x01", 4), 5060);
    str printed = m.print(destination, 3);
    sip_message again(printed);
    again.from.get_tag();
    return 0;
}
