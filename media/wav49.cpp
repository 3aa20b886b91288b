#include "media/wav49.h"

#include <gsm/gsm.h>

#include <cstring>

namespace {

gsm fresh_state() {
    gsm g = gsm_create();
    if (!g) return g;
    int one = 1;
    int zero = 0;
    gsm_option(g, GSM_OPT_WAV49, &one);
    gsm_option(g, GSM_OPT_FRAME_INDEX, &zero);
    return g;
}

}  // namespace

wav49_coder::~wav49_coder() {
    if (state) gsm_destroy(static_cast<gsm>(state));
}

void wav49_coder::reset() {
    if (state) gsm_destroy(static_cast<gsm>(state));
    state = nullptr;
}

void wav49_coder::decode_block(const uint8_t* block, int16_t* samples) {
    if (!state) state = fresh_state();
    if (!state) {
        std::memset(samples, 0, 2 * 320);
        return;
    }
    gsm g = static_cast<gsm>(state);
    // The first frame takes 33 bytes (with half a byte of the second), the
    // second the remaining 32.
    gsm_byte buffer[65];
    std::memcpy(buffer, block, 65);
    gsm_decode(g, buffer, samples);
    gsm_decode(g, buffer + 33, samples + 160);
}

void wav49_coder::encode_block(const int16_t* samples, uint8_t* block) {
    if (!state) state = fresh_state();
    if (!state) {
        std::memset(block, 0, 65);
        return;
    }
    gsm g = static_cast<gsm>(state);
    gsm_signal buffer[320];
    std::memcpy(buffer, samples, sizeof buffer);
    gsm_encode(g, buffer, block);
    gsm_encode(g, buffer + 160, block + 32);
}
