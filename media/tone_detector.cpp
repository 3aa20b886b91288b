#include "media/tone_detector.h"

#include <cstring>

#include "core/log.h"
#include "core/log_helpers.h"
#include "media/goertzel.h"
#include "settings/settings_registry.h"

namespace {

// 350, 400, 425, 440, 450, 480, 620 Hz.
constexpr int coefficients[tone_detector::bins] = {63075, 62328, 61919, 61662, 61485, 60934, 57918};

int cached_gain = 0;

int clamp_int(int64_t v) { return v > INT32_MAX ? INT32_MAX : int(v); }

}  // namespace

int tone_detector_gain() {
    if (cached_gain == 0) cached_gain = ctrl_read_registry(setting::tone_gain).to_int();
    return cached_gain;
}

void tone_detector::reset() {
    fill = 0;
    previous_symbol = 'n';
    run = 0;
    cycles = 0;
    detected = false;
    cycle_limit = 5;
    power_threshold = 50;
}

char tone_detector::classify(const int32_t* samples) {
    int64_t m = 0;
    goertzel_powers(samples, block_samples, coefficients, powers);
    for (int k = 0; k < bins; k++)
        if (powers[k] > m) m = powers[k];
    if (log_enabled(log_media, level_packet)) {
        str digits;
        for (int k = 0; k < bins; k++) digits += char('0' + (m < 1 || powers[k] < 1 ? 0 : 9 * powers[k] / m));
        log_line(log_media, level_packet, "Tone %s %d %d %d", &digits, clamp_int(m), run, cycles);
    }
    if (m < power_threshold) return 's';
    int count = 0, first = -1;
    bool on[bins];
    for (int k = 0; k < bins; k++) {
        on[k] = powers[k] > m / 4;
        if (on[k]) {
            count++;
            if (first < 0) first = k;
        }
    }
    if (count == 1 && first < 5) return char('0' + first);
    if (count == 2 && on[5] && on[6]) return 'd';
    return 'n';
}

void tone_detector::step(char s) {
    if (s == 'n') {
        if (previous_symbol == 'n') run = cycles = 0;
    } else if (s == previous_symbol) {
        run++;
        if (s != 's' && run > 37) {
            log_line(log_media, level_trace, str("Tone: Constant tone detected"));
            detected = true;
        }
    } else {
        // The segment that just ended lasted run blocks of 80 ms.
        if (run < 2 || run > 8) {
            cycles = 0;
        } else if (s != 's') {
            cycles++;
            if (cycles > cycle_limit) detected = true;
        }
        run = 1;
    }
    previous_symbol = s;
}

void tone_detector::check(const str& samples) {
    const int gain = tone_detector_gain();
    if (detected || samples.empty()) return;
    const int n = samples.length() / 2;
    const char* p = samples.data();
    for (int i = 0; i < n && !detected; i++) {
        int16_t x;
        std::memcpy(&x, p + 2 * i, 2);
        block[fill++] = apply_gain(x, gain);
        if (fill < block_samples) continue;
        char s = classify(block);
        fill = 0;
        step(s);
    }
}
