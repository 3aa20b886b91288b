// libFuzzer target of the SDP reader: every input is parsed as a session
// description, every media section's attributes and payload maps are read
// and changed, the description printed and the print parsed again, and the
// input's SRTP keys masked as for a log line. Built with -DTARVELO_FUZZ=ON
// (clang); run by tools/fuzz.
#include <cstddef>
#include <cstdint>

#include "sip/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    str text(data, static_cast<int>(size));
    sdp s(text);
    s.get_audio_direction();
    s.has_no_media();
    s.get_media_port(m_line::m_audio);
    for (m_line& m : s.media) {
        m.has_port();
        m.get_ptime();
        m.get_attribute(str("fmtp"));
        m.get_attributes(str("crypto"));
        for (const str& format : m.formats) m.get_rtpmap(format.to_int());
        if (!m.formats.empty()) m.remove_rtpmap(m.formats.front().to_int());
    }
    s.set_audio_direction(str("sendonly"));
    str printed = s.text(true);
    sdp again(printed);
    again.text(false);
    mask_srtp_keys(text);
    mask_srtp_keys(printed);
    return 0;
}
