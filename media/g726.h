// G.726 adaptive differential PCM with linear samples on both sides. The
// system uses it at 32 kbit/s (4-bit code words); the state follows the
// standard's block structure and integer widths so that encoder and decoder
// stay in step with any other conforming implementation.
#pragma once

#include <cstdint>

// Quantized differences and reconstructed samples are kept in the standard's
// floating form: bit 10 sign, bits 6..9 exponent, bits 0..5 mantissa.
struct g726_state {
    int code_bits = 4;
    int yu = 544;                   // unlocked scale factor
    int yl = 34816;                 // locked scale factor
    int dms = 0;                    // short-term average magnitude
    int dml = 0;                    // long-term average magnitude
    int ap = 0;                     // speed control
    int a[2] = {0, 0};              // pole coefficients A1, A2
    int b[6] = {0, 0, 0, 0, 0, 0};  // zero coefficients B1..B6
    int dq[6] = {32, 32, 32, 32, 32, 32};
    int sr[2] = {32, 32};
    int pk[2] = {0, 0};  // signs of the last two partial reconstructions
    int td = 0;          // tone detected
};

// Resets the state; only 4-bit code words are supported, other sizes are
// taken as 4.
void g726_init(g726_state& state, int code_bits);
// One 16-bit sample to one code word (0..15).
int g726_encode(g726_state& state, int16_t sample);
// One code word (its low four bits) to one 16-bit sample.
int16_t g726_decode(g726_state& state, int code);
