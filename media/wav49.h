// GSM 06.10 in the WAV49 packing of WAV files: 65-byte blocks of two frames
// (320 samples, 40 ms). One coder serves one file, reading or writing; its
// state is made on first use and reset at the start of every file. A copy
// starts with a state of its own.
#pragma once

#include <cstdint>

struct wav49_coder {
    void* state = nullptr;  // the GSM 06.10 state, WAV49 option set

    wav49_coder() = default;
    wav49_coder(const wav49_coder&) {}
    wav49_coder& operator=(const wav49_coder&) {
        reset();
        return *this;
    }
    ~wav49_coder();

    // Back to the first frame of a block, with a fresh predictor.
    void reset();
    // 65 bytes to 320 samples.
    void decode_block(const uint8_t* block, int16_t* samples);
    // 320 samples to 65 bytes.
    void encode_block(const int16_t* samples, uint8_t* block);
};
