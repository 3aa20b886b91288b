// libFuzzer target of the STUN reader: every input is parsed as a datagram,
// its attributes are read, the Binding Response to it is built and parsed,
// and the parsed message encoded and parsed again. Built with
// -DTARVELO_FUZZ=ON (clang); run by tools/fuzz.
#include <cstddef>
#include <cstdint>

#include "net/ip_port.h"
#include "sip/stun_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    str datagram(data, static_cast<int>(size));
    stun_message m(datagram);
    for (const str& value : m.attribute_values) read_be16(value, 2);
    static const ip_port peer(str("\xc0\x00\x02\x01", 4), 5060);
    stun_message answer(stun_binding_answer(m, peer));
    read_be16(answer.attribute_values[0], 2);
    stun_message again(m.encode());
    read_be16(again.attribute_values[5], 0);
    return 0;
}
