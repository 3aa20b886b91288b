// The integer Goertzel power shared by the DTMF and tone detectors: the
// coefficient is 2 cos(2 pi f / 8000) scaled by 32768. The recursion and
// the products run in 64 bits: near full scale (a doubled 16-bit sample,
// 640 steps) the state times the coefficient and the squares of the final
// state pass 2^31, and 32-bit products would wrap into false powers.
#pragma once

#include <cstdint>
#include <cstring>

inline int64_t goertzel_power(const int32_t* samples, int count, int coefficient) {
    const int64_t c = coefficient;
    int64_t u = 0, v = 0;
    for (int i = 0; i < count; i++) {
        int64_t w = ((c * (u >> 8)) >> 7) + samples[i] - v;
        v = u;
        u = w;
    }
    int64_t a = u >> 8, b = v >> 8;
    return ((a * a) >> 15) + ((b * b) >> 15) - ((((a * b) >> 15) * c) >> 15);
}

// The powers of N frequencies over the same samples, each exactly as
// goertzel_power gives it. The recursions run side by side, up to five in
// one pass over the samples (the rest in further passes): one recursion
// alone waits on its own multiply at every sample, while the others' steps
// fill that wait; and five keep their states in registers, where all nine
// of the DTMF detector spilled theirs to memory and waited on its loads.
template <int N, int first = 0>
inline void goertzel_powers(const int32_t* samples, int count, const int (&coefficients)[N], int64_t* powers) {
    constexpr int group = N - first < 5 ? N - first : 5;
    int64_t u[group] = {}, v[group] = {};
    for (int i = 0; i < count; i++) {
        const int64_t x = samples[i];
#pragma GCC unroll 5
        for (int k = 0; k < group; k++) {
            int64_t w = ((int64_t(coefficients[first + k]) * (u[k] >> 8)) >> 7) + x - v[k];
            v[k] = u[k];
            u[k] = w;
        }
    }
#pragma GCC unroll 5
    for (int k = 0; k < group; k++) {
        const int64_t c = coefficients[first + k];
        int64_t a = u[k] >> 8, b = v[k] >> 8;
        powers[first + k] = ((a * a) >> 15) + ((b * b) >> 15) - ((((a * b) >> 15) * c) >> 15);
    }
    if constexpr (first + group < N) goertzel_powers<N, first + group>(samples, count, coefficients, powers);
}

// A sample scaled by a gain in 1/256 units, truncated toward zero. Held
// within 2^24 (512 times full scale) whatever the configured gain, so that
// the squares of a 640-step recursion stay within 64 bits.
inline int32_t apply_gain(int16_t x, int gain) {
    constexpr int64_t limit = int64_t(1) << 24;
    int64_t scaled = int64_t(x) * gain / 256;
    if (scaled > limit) return int32_t(limit);
    if (scaled < -limit) return int32_t(-limit);
    return int32_t(scaled);
}

// Count 16-bit samples (host order, unaligned) scaled by the gain, each as
// apply_gain gives it. A gain below 256 times unity keeps the product of a
// 16-bit sample within 32 bits and the result below the clamp, so those
// run in 32 bits, eight samples at a time (the division toward zero written
// as the shift it is, with the bias that negative products need).
inline void apply_gain_samples(const char* p, int count, int gain, int32_t* out) {
    int i = 0;
    if (gain > -65536 && gain < 65536) {
        for (; i + 8 <= count; i += 8) {
            int16_t x[8];
            std::memcpy(x, p + 2 * i, sizeof x);
            for (int j = 0; j < 8; j++) {
                int32_t y = int32_t(x[j]) * gain;
                out[i + j] = (y + ((y >> 31) & 255)) >> 8;
            }
        }
    }
    for (; i < count; i++) {
        int16_t x;
        std::memcpy(&x, p + 2 * i, 2);
        out[i] = apply_gain(x, gain);
    }
}
