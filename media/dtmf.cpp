#include "media/dtmf.h"

#include <cmath>
#include <cstring>

#include "core/log.h"
#include "core/log_helpers.h"
#include "media/goertzel.h"
#include "settings/settings_registry.h"

namespace {

// 697, 770, 852, 941, 1100, 1209, 1336, 1477, 1633 Hz.
constexpr int coefficients[dtmf_detector::bins] = {55959, 53913, 51403, 48438, 42562, 38145, 32649, 26169, 18630};
constexpr char keys[4][4] = {{'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};

int cached_gain = 0;

}  // namespace

int dtmf_detector_gain() {
    if (cached_gain == 0) cached_gain = ctrl_read_registry(setting::dtmf_gain).to_int();
    return cached_gain;
}

void dtmf_detector::reset() {
    history[0] = history[1] = history[2] = '?';
    fill = 0;
    detected.clear();
}

char dtmf_detector::classify(const int32_t* samples, int64_t* powers_out) {
    goertzel_powers(samples, block_samples, coefficients, powers_out);
    return symbol_of_powers(powers_out);
}

char dtmf_detector::symbol_of_powers(const int64_t* powers) {
    int64_t m = 0;
    for (int k = 0; k < bins; k++)
        if (powers[k] > m) m = powers[k];
    if (m < 50) return ' ';
    bool on[bins];
    int count = 0;
    for (int k = 0; k < bins; k++) {
        on[k] = powers[k] > m / 10;
        if (on[k]) count++;
    }
    if (count == 1) return on[4] ? 'F' : '?';
    if (count != 2) return '?';
    for (int row = 0; row < 4; row++) {
        if (!on[row]) continue;
        for (int column = 0; column < 4; column++)
            if (on[5 + column]) return keys[row][column];
        return '?';
    }
    return '?';
}

namespace {

// Whether a block is too quiet for any filter to reach the silence level
// (power 50), so that it is silence without running them. Each filter's
// final states are those of the exact recursion fed the samples less each
// step's rounding (0 to 437: the state's low 8 bits times the coefficient,
// and the shift); the power form of exact states is the squared DFT
// magnitude of what fed them, at most the sum of its absolute values. The
// states' cut by 256 adds under 2 to the magnitude's 256th part and the
// power's own shifts under 3 to the power, so power 50 needs a magnitude
// above 317,184; the rounding makes at most 160 * 437 = 69,920 of it, and
// samples whose absolute values sum to less than 240,000 reach no power of
// 50 at any of the nine frequencies.
bool below_silence(const int32_t* samples) {
    int64_t sum = 0;
    for (int i = 0; i < dtmf_detector::block_samples; i++) sum += samples[i] < 0 ? -int64_t(samples[i]) : samples[i];
    return sum < dtmf_detector::quiet_sum;
}

}  // namespace

void dtmf_detector::process(const str& samples, bool trace) {
    const int gain = dtmf_detector_gain();
    const int n = samples.length() / 2;
    const char* p = samples.data();
    // A traced block shows its powers, silence included.
    const bool traced = trace && log_enabled(log_media, level_packet);
    for (int i = 0; i < n;) {
        int take = n - i < block_samples - fill ? n - i : block_samples - fill;
        apply_gain_samples(p + 2 * i, take, gain, block + fill);
        fill += take;
        i += take;
        if (fill < block_samples) break;
        char s = !traced && below_silence(block) ? ' ' : classify(block, powers);
        fill = 0;
        char before = history[1], previous = history[2];
        history[0] = history[1];
        history[1] = history[2];
        history[2] = s;
        if (s == previous && s != before) detected += s;
        if (traced && s != '?') {
            str text;
            for (int k = 0; k < bins; k++)
                text += str_format(" %d", int(powers[k] > INT32_MAX ? INT32_MAX : powers[k]));
            log_line(log_media, level_packet, "DTMF: Power:%s", &text);
        }
    }
}

str dtmf_detector::take_digits() {
    str out = detected;
    detected.clear();
    return out;
}

char dtmf_detector::last_digit() const {
    return history[0] == history[1] && history[1] == history[2] ? history[2] : '?';
}

namespace {

struct tone_table {
    int length;
    int16_t entries[65];
};

tone_table make_table(int n, int k) {
    tone_table t{n, {}};
    for (int i = 0; i < n; i++) {
        double v = 2000.0 * std::sin(2 * M_PI * k * i / n);
        int e = int(v);  // toward zero
        if (e >= 2000) e = 1999;
        if (e <= -2000) e = -1999;
        t.entries[i] = int16_t(e);
    }
    return t;
}

// Rows 697, 770, 852, 941 Hz; columns 1209, 1336, 1477 Hz.
const tone_table row_tables[4] = {make_table(23, 2), make_table(52, 5), make_table(47, 5), make_table(17, 2)};
const tone_table column_tables[3] = {make_table(53, 8), make_table(6, 1), make_table(65, 12)};

}  // namespace

str dtmf_generator::next_frame(int digit_number) {
    int16_t out[80];
    if (digit_number < 0 || digit_number > 11) {
        std::memset(out, 0, sizeof out);
        return str(out, int(sizeof out));
    }
    if (digit_number != digit) {
        row_position = column_position = 0;
        digit = digit_number;
    }
    int row, column;
    if (digit_number == 0) {
        row = 3, column = 1;
    } else if (digit_number == 10) {
        row = 3, column = 0;
    } else if (digit_number == 11) {
        row = 3, column = 2;
    } else {
        row = (digit_number - 1) / 3, column = (digit_number - 1) % 3;
    }
    const tone_table& r = row_tables[row];
    const tone_table& c = column_tables[column];
    for (int i = 0; i < 80; i++) {
        out[i] = int16_t(r.entries[row_position] + c.entries[column_position]);
        if (++row_position == r.length) row_position = 0;
        if (++column_position == c.length) column_position = 0;
    }
    return str(out, int(sizeof out));
}
