// DTMF detector and generator: keys, the fax calling tone and what is not
// a key, at levels up to full scale (the recursion must not wrap); keys are
// accepted once per press on their second block whatever the framing; the
// generator's tones are continuous per key and decoded as the right keys by
// our detector, by multimon-ng (after sox resampling), and sox-made key
// pairs in PCMU at several levels and twists are found as the right keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/codecs.h"
#include "media/dtmf.h"
#include "media/goertzel.h"
#include "media/inband_detectors.h"
#include "settings/settings_registry.h"
#include "tests/log_capture.h"
#include "tests/media/audio_tools.h"
#include "tests/test_text.h"

namespace {

using namespace audio_tools;

class Dtmf : public logging_test {
protected:
    void SetUp() override {
        logging_test::SetUp();
        assign_setting_defaults();
        init_codecs();
    }
};

// The sum of sines, each (Hz, peak amplitude), for the number of samples.
std::vector<int16_t> mix(std::vector<std::pair<double, double>> tones, int samples) {
    std::vector<int16_t> v(static_cast<size_t>(samples));
    for (int i = 0; i < samples; i++) {
        double x = 0;
        for (auto [hz, amplitude] : tones) x += amplitude * std::sin(2 * M_PI * hz * i / 8000.0);
        v[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(std::clamp(x, -32768.0, 32767.0)));
    }
    return v;
}

// Every symbol the detector accepts when the samples arrive in frames of
// the given size, silence and "?" included.
std::string accepted(dtmf_detector& d, const std::vector<int16_t>& v, size_t frame = 80) {
    std::string out;
    for (size_t at = 0; at < v.size(); at += frame) {
        size_t n = std::min(frame, v.size() - at);
        d.process(str(v.data() + at, static_cast<int>(n * 2)), false);
        out += s(d.take_digits());
    }
    return out;
}

// Only the keys and "F".
std::string keys_in(const std::string& symbols) {
    std::string out;
    for (char c : symbols)
        if (c != ' ' && c != '?') out += c;
    return out;
}

std::vector<int16_t> operator+(std::vector<int16_t> a, const std::vector<int16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int16_t> quiet(int samples) { return std::vector<int16_t>(static_cast<size_t>(samples)); }

TEST_F(Dtmf, BlocksClassifiedAtEveryLevel) {
    // 160-sample blocks as the gain leaves them: 2 is the default gain,
    // 4 and 8 are dtmf_gain 1024 and 2048 on loud lines, where products of
    // the recursion pass 2^31 and 32-bit arithmetic would wrap.
    struct row {
        std::vector<std::pair<double, double>> tones;
        int scale;
        char symbol;
    };
    const row rows[] = {
        {{{697, 8000}, {1209, 8000}}, 2, '1'},
        {{{941, 8000}, {1336, 8000}}, 2, '0'},
        {{{941, 16000}, {1477, 16000}}, 2, '#'},
        {{{941, 16000}, {1209, 16000}}, 2, '*'},
        {{{852, 16000}, {1633, 16000}}, 2, 'C'},
        {{{770, 16000}, {1336, 16000}}, 2, '5'},
        {{{697, 16383}, {1633, 16383}}, 2, 'A'},
        {{{852, 16383}, {1477, 16383}}, 2, '9'},
        {{{697, 16000}, {1209, 16000}}, 8, '1'},
        {{{770, 16000}, {1477, 16000}}, 8, '6'},
        {{{941, 16000}, {1633, 16000}}, 8, 'D'},
        {{{697, 32000}}, 4, '?'},
        {{{1100, 32000}}, 2, 'F'},
        {{{1100, 32000}}, 8, 'F'},
        {{{1100, 2400}}, 2, 'F'},
        {{{697, 2400}, {1209, 2400}}, 2, '1'},
        {{{697, 12000}}, 2, '?'},
        {{{1209, 32000}}, 2, '?'},
        {{{697, 8000}, {770, 8000}}, 2, '?'},
        {{{697, 8000}, {1209, 8000}, {1477, 8000}}, 2, '?'},
        {{}, 2, ' '},
        {{{697, 1800}, {1209, 1800}}, 2, ' '},
    };
    for (const row& r : rows) {
        std::vector<int16_t> v = mix(r.tones, 160);
        int32_t block[160];
        for (int i = 0; i < 160; i++) block[i] = r.scale * v[static_cast<size_t>(i)];
        int64_t powers[9];
        EXPECT_EQ(dtmf_detector::classify(block, powers), r.symbol)
            << "tones " << r.tones.size() << " first " << (r.tones.empty() ? 0 : r.tones[0].first) << " amp "
            << (r.tones.empty() ? 0 : r.tones[0].second) << " x" << r.scale;
    }
}

// The recursions run side by side give every bin the power the single
// recursion gives, also at the largest gain the detector allows (samples
// held at 2^24) and over the 640 samples of the longest block.
TEST_F(Dtmf, SideBySidePowersEqualTheSingleRecursion) {
    constexpr int coefficients[9] = {55959, 53913, 51403, 48438, 42562, 38145, 32649, 26169, 18630};
    struct row {
        std::vector<std::pair<double, double>> tones;
        int gain;  // in 1/256 units, as dtmf_gain
        int samples;
    };
    const row rows[] = {
        {{{697, 8000}, {1209, 8000}}, 512, 160},
        {{{1100, 32767}}, 256 * 512, 640},
        {{{941, 32767}, {1633, 32767}}, 256 * 600, 640},
        {{}, 512, 160},
    };
    for (const row& r : rows) {
        std::vector<int16_t> v = mix(r.tones, r.samples);
        std::vector<int32_t> block(static_cast<size_t>(r.samples));
        for (int i = 0; i < r.samples; i++)
            block[static_cast<size_t>(i)] = apply_gain(v[static_cast<size_t>(i)], r.gain);
        int64_t together[9];
        goertzel_powers(block.data(), r.samples, coefficients, together);
        for (int k = 0; k < 9; k++)
            EXPECT_EQ(together[k], goertzel_power(block.data(), r.samples, coefficients[k])) << "bin " << k;
    }
}

// The detector as first written: each bin's recursion on its own, the
// gain sample by sample and every block through the filters (the step
// from the nine powers to a symbol is the detector's own). The faster
// detector (recursions side by side, the gain in runs, quiet blocks taken
// for silence without their filters) must accept the same symbols from the
// same blocks and hold the same last digit.
struct plain_detector {
    int32_t block[160];
    int fill = 0;
    char history[3] = {'?', '?', '?'};

    static char classify(const int32_t* samples) {
        constexpr int coefficients[9] = {55959, 53913, 51403, 48438, 42562, 38145, 32649, 26169, 18630};
        int64_t powers[9];
        for (int k = 0; k < 9; k++) powers[k] = goertzel_power(samples, 160, coefficients[k]);
        return dtmf_detector::symbol_of_powers(powers);
    }

    std::string process(const int16_t* v, size_t n, int gain) {
        std::string out;
        for (size_t i = 0; i < n; i++) {
            block[fill++] = apply_gain(v[i], gain);
            if (fill < 160) continue;
            fill = 0;
            char s = classify(block);
            if (s == history[2] && s != history[1]) out += s;
            history[0] = history[1];
            history[1] = history[2];
            history[2] = s;
        }
        return out;
    }
    char last_digit() const { return history[0] == history[1] && history[1] == history[2] ? history[2] : '?'; }
};

// A deterministic noise source: uniform in [-amplitude, amplitude].
struct noise_source {
    uint32_t state = 12345;
    int next(int amplitude) {
        state = state * 1103515245 + 12345;
        return amplitude == 0 ? 0 : int((state >> 8) % uint32_t(2 * amplitude + 1)) - amplitude;
    }
};

std::vector<int16_t> clamped(const std::vector<double>& x) {
    std::vector<int16_t> v(x.size());
    for (size_t i = 0; i < x.size(); i++) v[i] = static_cast<int16_t>(std::lround(std::clamp(x[i], -32768.0, 32767.0)));
    return v;
}

// A key: two tones (peak amplitudes) for ms, then quiet for gap ms, with
// noise of the given amplitude over both.
std::vector<int16_t> key_tone(double low, double high, double low_amplitude, double high_amplitude, int ms, int gap,
                              int noise, noise_source& source) {
    int tone_samples = ms * 8, all = (ms + gap) * 8;
    std::vector<double> x(static_cast<size_t>(all));
    for (int i = 0; i < all; i++) {
        double t = i < tone_samples ? low_amplitude * std::sin(2 * M_PI * low * i / 8000.0) +
                                          high_amplitude * std::sin(2 * M_PI * high * i / 8000.0)
                                    : 0;
        x[static_cast<size_t>(i)] = t + source.next(noise);
    }
    return clamped(x);
}

// Speech-like audio: two drifting tones, a slow syllable envelope and noise.
std::vector<int16_t> speech_like(double scale, int ms, noise_source& source) {
    std::vector<double> x(static_cast<size_t>(ms * 8));
    for (size_t i = 0; i < x.size(); i++) {
        double t = double(i) / 8000.0;
        double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        x[i] = scale * (envelope * (9000 * std::sin(2 * M_PI * (180 + 40 * std::sin(2 * M_PI * 2 * t)) * t * 2) +
                                    4000 * std::sin(2 * M_PI * 1150 * t)) +
                        source.next(1500));
    }
    return clamped(x);
}

TEST_F(Dtmf, SameSymbolsAsTheDetectorFirstWritten) {
    const double low[4] = {697, 770, 852, 941}, high[4] = {1209, 1336, 1477, 1633};
    noise_source source;
    std::vector<std::pair<std::string, std::vector<int16_t>>> signals;
    // Every key at levels from near full scale to below the silence level
    // (about 2,000 a tone at the default gain), for 20 to 100 ms.
    for (double amplitude : {16000.0, 6000.0, 2600.0, 2100.0, 1900.0, 1700.0, 1000.0, 300.0}) {
        std::vector<int16_t> v;
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++)
                for (int ms : {20, 30, 45, 100})
                    v = v + key_tone(low[r], high[c], amplitude, amplitude, ms, ms == 100 ? 60 : 20, 0, source);
        signals.push_back({"keys at " + std::to_string(int(amplitude)), v});
    }
    // Twists either way, around the ten-to-one power rule.
    for (double twist : {2.0, 3.0, 3.16, 3.3, 4.0, 0.5, 0.3, 0.25}) {
        std::vector<int16_t> v;
        for (int r = 0; r < 4; r++) v = v + key_tone(low[r], high[(r + 1) % 4], 6000, 6000 * twist, 60, 40, 0, source);
        signals.push_back({"twist " + std::to_string(twist), v});
    }
    // Keys in noise, the fax calling tone, speech-like audio at several
    // levels, noise alone around the quiet-block limit, clicks in silence,
    // a loud 440 Hz tone (the calls benchmark's), and a DC offset.
    for (int noise : {300, 1500, 4000, 8000}) {
        std::vector<int16_t> v;
        for (int r = 0; r < 4; r++) v = v + key_tone(low[r], high[3 - r], 5000, 5000, 80, 40, noise, source);
        signals.push_back({"keys in noise " + std::to_string(noise), v});
    }
    for (double amplitude : {30000.0, 8000.0, 2200.0, 1800.0, 500.0})
        signals.push_back({"fax tone " + std::to_string(int(amplitude)),
                           key_tone(1100, 1100, amplitude / 2, amplitude / 2, 500, 100, 0, source)});
    for (double scale : {1.0, 0.3, 0.1, 0.05, 0.02})
        signals.push_back({"speech-like x" + std::to_string(scale), speech_like(scale, 3000, source)});
    for (int amplitude : {400, 1300, 1450, 1500, 1550, 1700, 3000}) {
        std::vector<int16_t> v;
        for (int i = 0; i < 8000; i++) v.push_back(static_cast<int16_t>(source.next(amplitude)));
        signals.push_back({"noise " + std::to_string(amplitude), v});
    }
    {
        std::vector<int16_t> v = quiet(8000);
        for (size_t at = 37; at < v.size(); at += 411) v[at] = static_cast<int16_t>(at % 2 ? 32767 : -32768);
        signals.push_back({"clicks", v});
    }
    signals.push_back({"440 Hz", mix({{440, 32124}}, 8000)});
    signals.push_back({"DC", std::vector<int16_t>(4000, -700) + std::vector<int16_t>(4000, 800)});

    int gated = 0;
    for (const auto& [name, v] : signals) {
        for (size_t frame : {size_t(160), size_t(80), size_t(37)}) {
            dtmf_detector d;
            plain_detector plain;
            std::string ours, theirs;
            for (size_t at = 0; at < v.size(); at += frame) {
                size_t n = std::min(frame, v.size() - at);
                // A block whose filters did not run leaves the sentinel.
                d.powers[0] = INT64_MIN;
                d.process(str(v.data() + at, static_cast<int>(n * 2)), false);
                if (frame == 160 && n == 160 && d.powers[0] == INT64_MIN) gated++;
                ours += s(d.take_digits());
                theirs += plain.process(v.data() + at, n, 512);
                ASSERT_EQ(d.last_digit(), plain.last_digit()) << name << " frame " << frame << " at " << at;
            }
            EXPECT_EQ(ours, theirs) << name << " frame " << frame;
        }
    }
    // The comparison covered quiet blocks that skipped their filters.
    EXPECT_GT(gated, 200);
}

// A block whose absolute sum stays below the quiet limit reaches no power
// of 50 at any bin, also shaped to make one bin as strong as it can be:
// an impulse, each bin's own tone and square wave at several phases, and
// an offset of either sign (the recursion's rounding is one-sided).
TEST_F(Dtmf, QuietBlocksReachNoSilenceLevel) {
    constexpr int64_t limit = dtmf_detector::quiet_sum - 1;
    const double hz[9] = {697, 770, 852, 941, 1100, 1209, 1336, 1477, 1633};
    std::vector<std::vector<double>> shapes;
    for (int at : {0, 1, 80, 158, 159}) {
        std::vector<double> impulse(160, 0.0);
        impulse[static_cast<size_t>(at)] = 1;
        shapes.push_back(impulse);
    }
    for (double f : hz) {
        for (double phase : {0.0, 0.4, 0.785, 1.571, 2.5}) {
            std::vector<double> sine(160), square(160);
            for (int i = 0; i < 160; i++) {
                double c = std::cos(2 * M_PI * f * i / 8000.0 + phase);
                sine[static_cast<size_t>(i)] = c;
                square[static_cast<size_t>(i)] = c < 0 ? -1 : 1;
            }
            shapes.push_back(sine);
            shapes.push_back(square);
        }
    }
    shapes.push_back(std::vector<double>(160, 1.0));
    shapes.push_back(std::vector<double>(160, -1.0));
    int64_t highest = 0;
    for (size_t n = 0; n < shapes.size(); n++) {
        for (double sign : {1.0, -1.0}) {
            double sum = 0;
            for (double x : shapes[n]) sum += std::abs(x);
            int32_t block[160];
            int64_t total = 0;
            for (int i = 0; i < 160; i++) {
                block[i] = int32_t(sign * shapes[n][static_cast<size_t>(i)] * double(limit) / sum);
                total += std::abs(int64_t(block[i]));
            }
            ASSERT_LE(total, limit) << n;
            int64_t powers[9];
            EXPECT_EQ(dtmf_detector::classify(block, powers), ' ') << "shape " << n;
            for (int64_t p : powers) highest = std::max(highest, p);
        }
    }
    EXPECT_LT(highest, 50);
    // Near the limit the strongest shapes come within a factor of about
    // two of it: the gate is not much weaker than the filters.
    EXPECT_GT(highest, 10);
}

// The gain in runs gives what the gain sample by sample gives, for every
// 16-bit sample, gains of either sign on both sides of the 32-bit path's
// limit, and runs that are not whole groups of eight, from odd addresses.
TEST_F(Dtmf, GainInRunsEqualsTheSampleGain) {
    std::vector<char> bytes(2 * 65536 + 1);
    for (int v = -32768; v < 32768; v++) {
        int16_t x = static_cast<int16_t>(v);
        std::memcpy(bytes.data() + 1 + 2 * (v + 32768), &x, 2);
    }
    std::vector<int32_t> out(65536);
    for (int gain : {-1 << 20, -70000, -65536, -65535, -513, -256, -1, 0, 1, 255, 256, 257, 512, 2048, 65535, 65536,
                     70000, 1 << 20}) {
        for (int count : {65536, 65533, 7, 1}) {
            apply_gain_samples(bytes.data() + 1, count, gain, out.data());
            int wrong = 0;
            for (int i = 0; i < count; i++)
                if (out[static_cast<size_t>(i)] != apply_gain(static_cast<int16_t>(i - 32768), gain)) wrong++;
            EXPECT_EQ(wrong, 0) << "gain " << gain << " count " << count;
        }
    }
}

TEST_F(Dtmf, KeysAcceptedOncePerPress) {
    struct row {
        const char* name;
        std::vector<int16_t> audio;
        size_t frame;
        std::string symbols;
    };
    auto one = mix({{697, 8000}, {1209, 8000}}, 160);
    auto five = mix({{770, 8000}, {1336, 8000}}, 160);
    const row rows[] = {
        // The second block of a symbol accepts it, a held key only once.
        {"silence then a held key", quiet(480) + one + one + one + one + one, 80, " 1"},
        {"one block is not a press", quiet(320) + one + quiet(320), 80, "  "},
        {"same key after a pause", quiet(320) + one + one + quiet(320) + one + one, 80, " 1 1"},
        {"key to key", quiet(320) + one + one + five + five, 160, " 15"},
        {"odd frame sizes", quiet(320) + one + one + five + five, 37, " 15"},
        {"one sample at a time", one + one + quiet(320), 1, "1 "},
    };
    for (const row& r : rows) {
        dtmf_detector d;
        EXPECT_EQ(accepted(d, r.audio, r.frame), r.symbols) << r.name;
    }
}

TEST_F(Dtmf, LastDigitNeedsThreeEqualBlocks) {
    dtmf_detector d;
    auto one = mix({{697, 8000}, {1209, 8000}}, 160);
    accepted(d, quiet(480) + one + one);
    EXPECT_EQ(d.last_digit(), '?');
    accepted(d, one);
    EXPECT_EQ(d.last_digit(), '1');
    d.process(str(), false);  // no samples: nothing changes
    EXPECT_EQ(d.last_digit(), '1');
    accepted(d, quiet(160));
    EXPECT_EQ(d.last_digit(), '?');
    d.reset();
    EXPECT_EQ(d.last_digit(), '?');
    EXPECT_EQ(d.fill, 0);
}

TEST_F(Dtmf, PowersTracedAtLevelNine) {
    dtmf_detector d;
    std::vector<int16_t> v = mix({{697, 8000}, {1209, 8000}}, 320);
    d.process(str(v.data(), 640), true);
    EXPECT_EQ(count_logged("9 DTMF: Power: "), 2);
    clear_log();
    d.process(str(v.data(), 640), false);
    EXPECT_EQ(count_logged("DTMF: Power"), 0);
}

TEST_F(Dtmf, GeneratorFramesAndContinuity) {
    dtmf_generator g;
    for (int digit : {-1, 12, 100}) {
        str frame = g.next_frame(digit);
        EXPECT_EQ(frame.length(), 160);
        EXPECT_EQ(to_samples(frame), quiet(80)) << digit;
    }
    EXPECT_EQ(g.digit, 0);
    // One long tone is the frames put together; a new key restarts both
    // tables, so its first frame equals a fresh generator's.
    dtmf_generator a, b;
    std::vector<int16_t> joined;
    for (int i = 0; i < 4; i++) joined = joined + to_samples(a.next_frame(5));
    std::vector<int16_t> straight;
    for (int i = 0; i < 320; i++) {
        // 770 Hz table (52/5) plus 1336 Hz table (6/1), as the frames run.
        auto entry = [](int n, int k, int at) {
            int e = int(2000.0 * std::sin(2 * M_PI * k * (at % n) / n));
            return std::clamp(e, -1999, 1999);
        };
        straight.push_back(static_cast<int16_t>(entry(52, 5, i) + entry(6, 1, i)));
    }
    EXPECT_EQ(joined, straight);
    str switched = a.next_frame(9);
    EXPECT_EQ(s(switched), s(b.next_frame(9)));
    for (int digit = 0; digit < 12; digit++) {
        dtmf_generator c;
        for (int i = 0; i < 50; i++)
            for (int16_t x : to_samples(c.next_frame(digit))) ASSERT_LE(std::abs(x), 3998);
    }
}

// 100 ms of each key's tone, then 100 ms of silence.
std::vector<int16_t> generated(const std::vector<int>& digits) {
    dtmf_generator g;
    std::vector<int16_t> out;
    for (int digit : digits) {
        for (int i = 0; i < 10; i++) out = out + to_samples(g.next_frame(digit));
        out = out + quiet(800);
    }
    return out;
}

std::vector<int16_t> louder(std::vector<int16_t> v) {
    for (int16_t& x : v) x = static_cast<int16_t>(2 * x);
    return v;
}

const std::vector<int> all_keys = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 11};

TEST_F(Dtmf, GeneratorKeysDetected) {
    // The generator's tones (2000 each) sit at the detector's silence
    // threshold at the default gain; 6 dB more, as a peer's level control
    // might give, must make every key.
    dtmf_detector d;
    EXPECT_EQ(keys_in(accepted(d, louder(generated(all_keys)))), "123456789*0#");
}

TEST_F(Dtmf, GeneratorKeysDecodedByMultimon) {
    if (!have_sox() || run("command -v multimon-ng").empty()) GTEST_SKIP() << "sox or multimon-ng missing";
    std::vector<int16_t> v = quiet(1600) + generated(all_keys) + quiet(1600);
    std::string raw = path("keys8k.s16"), wide = path("keys22k.s16");
    write_bytes(raw, v.data(), v.size() * 2);
    int status = 0;
    run("sox -t raw -r 8000 -e signed -b 16 -c 1 " + raw + " -t raw -r 22050 -e signed -b 16 -c 1 " + wide, &status);
    ASSERT_EQ(status, 0);
    std::string out = run("multimon-ng -q -t raw -a DTMF " + wide + " 2>/dev/null");
    std::string keys;
    for (size_t at = out.find("DTMF: "); at != std::string::npos; at = out.find("DTMF: ", at + 1)) keys += out[at + 6];
    EXPECT_EQ(keys, "123456789*0#") << out;
}

// sox makes each key as two sines at the given levels (dB below full
// scale), writes them as PCMU and joins them into one stream, which is
// decoded as a call port would and fed to the detectors in 20 ms frames.
// Below about -24 dB per tone (power 50 at the default gain) a key is
// silence to the detector.
TEST_F(Dtmf, SoxKeysInPcmuAtLevelsAndTwists) {
    if (!have_sox()) GTEST_SKIP() << "sox missing";
    struct pair {
        char key;
        int low, high;
    };
    const pair pairs[] = {{'1', 697, 1209}, {'5', 770, 1336}, {'9', 852, 1477}, {'0', 941, 1336},
                          {'#', 941, 1477}, {'*', 941, 1209}, {'D', 941, 1633}, {'A', 697, 1633}};
    struct level {
        double low_db, high_db;
        bool heard;
    };
    // Near full scale, ordinary, quiet, twists either way, too quiet.
    const level levels[] = {{-7, -7, true},   {-12, -10, true}, {-20, -20, true},
                            {-20, -14, true}, {-14, -20, true}, {-35, -35, false}};
    auto linear = [](double db) { return std::to_string(std::pow(10.0, db / 20)); };
    codec_state decoder;
    for (const level& l : levels) {
        std::string expected, files;
        int status = 0;
        for (const pair& p : pairs) {
            std::string key = path(std::string("key") + std::to_string(expected.size()) + ".ul");
            run("sox -D -n -r 8000 -e u-law -t raw " + key + " synth 0.1 sine " + std::to_string(p.low) + " sine " +
                    std::to_string(p.high) + " remix 1v" + linear(l.low_db) + ",2v" + linear(l.high_db) + " pad 0 0.1",
                &status);
            ASSERT_EQ(status, 0);
            files += " -t raw -r 8000 -c 1 -e u-law " + key;
            expected += p.key;
        }
        // The fax calling tone, 1100 Hz for half a second.
        std::string cng = path("cng.ul"), stream = path("stream.ul");
        run("sox -D -n -r 8000 -e u-law -t raw " + cng + " synth 0.5 sine 1100 vol " + linear(l.low_db) + " pad 0 0.2",
            &status);
        ASSERT_EQ(status, 0);
        files += " -t raw -r 8000 -c 1 -e u-law " + cng;
        expected += 'F';
        run("sox" + files + " -t raw -e u-law " + stream, &status);
        ASSERT_EQ(status, 0);
        std::string ulaw = read_bytes(stream);
        ASSERT_GT(ulaw.size(), 8000u);
        inband_detectors detectors;
        detectors.prepare(50, 5, false);
        detectors.set_needs(true, true, false);
        std::string found;
        for (size_t at = 0; at + 160 <= ulaw.size(); at += 160) {
            str samples = decoder.decode(codec_ulaw, to_str(ulaw.substr(at, 160)));
            found += s(detectors.feed(samples));
        }
        EXPECT_EQ(found, l.heard ? expected : "") << "levels " << l.low_db << " / " << l.high_db << " dB";
    }
}

TEST_F(Dtmf, GatedDetectorsReportOnlyWhatIsNeeded) {
    std::vector<int16_t> audio = louder(generated({1, 2})) + mix({{1100, 8000}}, 4000) + quiet(800);
    struct row {
        bool keys, fax;
        std::string expected;
    };
    const row rows[] = {{true, true, "12F"}, {true, false, "12"}, {false, true, "F"}, {false, false, ""}};
    for (const row& r : rows) {
        inband_detectors d;
        d.prepare(50, 5, false);
        d.set_needs(r.keys, r.fax, false);
        EXPECT_EQ(d.active(), r.keys || r.fax);
        std::string found;
        for (size_t at = 0; at < audio.size(); at += 160) found += s(d.feed(str(audio.data() + at, 320)));
        EXPECT_EQ(found, r.expected) << r.keys << r.fax;
        // Off, the detector saw nothing: its block stays empty.
        if (!r.keys && !r.fax) {
            EXPECT_EQ(d.dtmf.history[2], '?');
        }
    }
    EXPECT_EQ(dtmf_event_of('0'), 0);
    EXPECT_EQ(dtmf_event_of('#'), 11);
    EXPECT_EQ(dtmf_event_of('D'), 15);
    EXPECT_EQ(dtmf_event_of('F'), -1);
}

}  // namespace
