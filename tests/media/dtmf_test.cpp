// DTMF detector and generator: keys, the fax calling tone and what is not
// a key, at levels up to full scale (the recursion must not wrap); keys are
// accepted once per press on their second block whatever the framing; the
// generator's tones are continuous per key and decoded as the right keys by
// our detector, by multimon-ng (after sox resampling), and sox-made key
// pairs in PCMU at several levels and twists are found as the right keys.
#include <gtest/gtest.h>

#include <cmath>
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
            run("sox -n -r 8000 -e u-law -t raw " + key + " synth 0.1 sine " + std::to_string(p.low) + " sine " +
                    std::to_string(p.high) + " remix 1v" + linear(l.low_db) + ",2v" + linear(l.high_db) + " pad 0 0.1",
                &status);
            ASSERT_EQ(status, 0);
            files += " -t raw -r 8000 -c 1 -e u-law " + key;
            expected += p.key;
        }
        // The fax calling tone, 1100 Hz for half a second.
        std::string cng = path("cng.ul"), stream = path("stream.ul");
        run("sox -n -r 8000 -e u-law -t raw " + cng + " synth 0.5 sine 1100 vol " + linear(l.low_db) + " pad 0 0.2",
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
