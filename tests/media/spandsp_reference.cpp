// libspandsp's coders, used as a black box.
#include "tests/media/spandsp_reference.h"

#include <tiffio.h>
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>

std::vector<uint8_t> reference_g726_encode(const std::vector<int16_t>& samples) {
    g726_state_t* s = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    std::vector<uint8_t> out(samples.size() / 2 + 1);
    int n = g726_encode(s, out.data(), samples.data(), static_cast<int>(samples.size()));
    out.resize(static_cast<size_t>(n));
    g726_free(s);
    return out;
}

std::vector<int16_t> reference_g726_decode(const std::vector<uint8_t>& payload) {
    g726_state_t* s = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    std::vector<int16_t> out(payload.size() * 2);
    int n = g726_decode(s, out.data(), payload.data(), static_cast<int>(payload.size()));
    out.resize(static_cast<size_t>(n));
    g726_free(s);
    return out;
}

std::vector<uint8_t> reference_g722_encode_16k(const std::vector<int16_t>& samples) {
    g722_encode_state_t* s = g722_encode_init(nullptr, 64000, 0);
    std::vector<uint8_t> out(samples.size() / 2);
    int n = g722_encode(s, out.data(), samples.data(), static_cast<int>(samples.size()));
    out.resize(static_cast<size_t>(n));
    g722_encode_free(s);
    return out;
}

std::vector<int16_t> reference_g722_decode_16k(const std::vector<uint8_t>& octets) {
    g722_decode_state_t* s = g722_decode_init(nullptr, 64000, 0);
    std::vector<int16_t> out(octets.size() * 2);
    int n = g722_decode(s, out.data(), octets.data(), static_cast<int>(octets.size()));
    out.resize(static_cast<size_t>(n));
    g722_decode_free(s);
    return out;
}

struct reference_coder {
    int which = 0;
    g726_state_t* g726 = nullptr;
    g722_encode_state_t* g722_enc = nullptr;
    g722_decode_state_t* g722_dec = nullptr;
};

reference_coder* reference_coder_new(int which) {
    reference_coder* c = new reference_coder;
    c->which = which;
    if (which <= 1) c->g726 = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    if (which == 2) c->g722_enc = g722_encode_init(nullptr, 64000, 0);
    if (which == 3) c->g722_dec = g722_decode_init(nullptr, 64000, 0);
    return c;
}

int reference_coder_run(reference_coder* c, const void* in, int count, void* out) {
    switch (c->which) {
    case 0: return g726_encode(c->g726, static_cast<uint8_t*>(out), static_cast<const int16_t*>(in), count);
    case 1: return g726_decode(c->g726, static_cast<int16_t*>(out), static_cast<const uint8_t*>(in), count);
    case 2: return g722_encode(c->g722_enc, static_cast<uint8_t*>(out), static_cast<const int16_t*>(in), count);
    default: return g722_decode(c->g722_dec, static_cast<int16_t*>(out), static_cast<const uint8_t*>(in), count);
    }
}

void reference_coder_free(reference_coder* c) {
    if (c->g726) g726_free(c->g726);
    if (c->g722_enc) g722_encode_free(c->g722_enc);
    if (c->g722_dec) g722_decode_free(c->g722_dec);
    delete c;
}
