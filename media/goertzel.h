// The integer Goertzel power shared by the DTMF and tone detectors: the
// coefficient is 2 cos(2 pi f / 8000) scaled by 32768. The recursion and
// the products run in 64 bits: near full scale (a doubled 16-bit sample,
// 640 steps) the state times the coefficient and the squares of the final
// state pass 2^31, and 32-bit products would wrap into false powers.
#pragma once

#include <cstdint>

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
// goertzel_power gives it. The N recursions run side by side in one pass:
// one recursion alone waits on its own multiply at every sample, while the
// others' steps fill that wait.
template <int N>
inline void goertzel_powers(const int32_t* samples, int count, const int (&coefficients)[N], int64_t* powers) {
    int64_t u[N] = {}, v[N] = {};
    for (int i = 0; i < count; i++) {
        const int64_t x = samples[i];
        for (int k = 0; k < N; k++) {
            int64_t w = ((int64_t(coefficients[k]) * (u[k] >> 8)) >> 7) + x - v[k];
            v[k] = u[k];
            u[k] = w;
        }
    }
    for (int k = 0; k < N; k++) {
        const int64_t c = coefficients[k];
        int64_t a = u[k] >> 8, b = v[k] >> 8;
        powers[k] = ((a * a) >> 15) + ((b * b) >> 15) - ((((a * b) >> 15) * c) >> 15);
    }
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
