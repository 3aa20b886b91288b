// The hang-up tone detector: the symbols of 80 ms blocks up to full scale
// (where 32-bit products of the 640-step recursion would wrap), a steady
// tone after about 3 s, a 480 ms cadence at its seventh on-period, slow or
// broken cadences never, and nothing once decided or while not needed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/codecs.h"
#include "media/inband_detectors.h"
#include "media/tone_detector.h"
#include "settings/settings_registry.h"
#include "tests/log_capture.h"
#include "tests/media/audio_tools.h"
#include "tests/test_text.h"

namespace {

class ToneDetector : public logging_test {
protected:
    void SetUp() override {
        logging_test::SetUp();
        assign_setting_defaults();
    }
};

// Samples of the tones (Hz, peak) for the given time, the phase running on
// from the sample number `from`.
std::vector<int16_t> tones(std::vector<std::pair<double, double>> list, int ms, long from = 0) {
    std::vector<int16_t> v(static_cast<size_t>(ms * 8));
    for (size_t i = 0; i < v.size(); i++) {
        double x = 0;
        for (auto [hz, amplitude] : list) x += amplitude * std::sin(2 * M_PI * hz * double(from + long(i)) / 8000.0);
        v[i] = static_cast<int16_t>(std::lround(std::clamp(x, -32768.0, 32767.0)));
    }
    return v;
}

// Feeds 20 ms frames; the number of the frame at whose end the flag rose,
// or -1.
int frames_until_detected(tone_detector& d, const std::vector<int16_t>& v) {
    for (size_t at = 0, frame = 1; at + 160 <= v.size(); at += 160, frame++) {
        d.check(str(v.data() + at, 320));
        if (d.detected) return int(frame);
    }
    return -1;
}

// On for on_ms, off for off_ms, repeated for total_ms.
std::vector<int16_t> cadence(std::vector<std::pair<double, double>> list, int on_ms, int off_ms, int total_ms) {
    std::vector<int16_t> v;
    long at = 0;
    while (long(v.size()) < total_ms * 8L) {
        std::vector<int16_t> on = tones(list, on_ms, at);
        v.insert(v.end(), on.begin(), on.end());
        v.insert(v.end(), static_cast<size_t>(off_ms * 8), 0);
        at += (on_ms + off_ms) * 8;
    }
    return v;
}

TEST_F(ToneDetector, BlockSymbols) {
    struct row {
        std::vector<std::pair<double, double>> list;
        char symbol;
    };
    const row rows[] = {
        {{{350, 4000}}, '0'},
        {{{400, 4000}}, '1'},
        {{{425, 4000}}, '2'},
        {{{440, 4000}}, '3'},
        {{{450, 4000}}, '4'},
        {{{425, 32000}}, '2'},
        {{{350, 32700}}, '0'},
        {{{480, 4000}, {620, 4000}}, 'd'},
        {{{480, 16000}, {620, 16000}}, 'd'},
        {{{350, 4000}, {440, 4000}}, 'n'},
        {{{480, 4000}}, 'n'},
        {{{1000, 8000}}, 's'},
        {{}, 's'},
        {{{425, 100}}, 's'},
    };
    for (const row& r : rows) {
        std::vector<int16_t> v = tones(r.list, 80);
        int32_t block[640];
        for (int i = 0; i < 640; i++) block[i] = v[static_cast<size_t>(i)];
        tone_detector d;
        EXPECT_EQ(d.classify(block), r.symbol)
            << r.list.size() << " tones, first " << (r.list.empty() ? 0 : r.list[0].first) << " at "
            << (r.list.empty() ? 0 : r.list[0].second);
    }
}

TEST_F(ToneDetector, SteadyAndCadencedTones) {
    struct row {
        const char* name;
        std::vector<int16_t> audio;
        int frame;  // 20 ms frame of the decision, -1 never
    };
    const std::vector<std::pair<double, double>> tone425 = {{425, 8000}};
    const row rows[] = {
        // 38 blocks of the same tone: 3.04 s.
        {"425 Hz steady", tones(tone425, 5000), 38 * 4},
        {"425 Hz steady at full scale", tones({{425, 32767}}, 5000), 38 * 4},
        {"480+620 Hz steady", tones({{480, 6000}, {620, 6000}}, 5000), 38 * 4},
        // The seventh on-period begins after six cycles of 960 ms.
        {"425 Hz 480 ms on and off", cadence(tone425, 480, 480, 9000), 6 * 48 + 4},
        {"busy 480+620 Hz 480 ms", cadence({{480, 6000}, {620, 6000}}, 480, 480, 9000), 6 * 48 + 4},
        {"425 Hz 1 s periods", cadence(tone425, 1000, 1000, 20000), -1},
        {"425 Hz 80 ms blips", cadence(tone425, 80, 80, 10000), -1},
        {"silence", std::vector<int16_t>(8000 * 30), -1},
        {"two tones that are no signal", tones({{350, 6000}, {440, 6000}}, 10000), -1},
    };
    for (const row& r : rows) {
        clear_log();
        tone_detector d;
        EXPECT_EQ(frames_until_detected(d, r.audio), r.frame) << r.name;
        if (r.frame > 0 && r.frame == 38 * 4) {
            EXPECT_EQ(count_logged("8 Tone: Constant tone detected"), 1) << r.name;
        }
    }
}

// The streams a caller's network would play after the far end hung up,
// made by sox as PCMU and decoded as a call port does.
TEST_F(ToneDetector, SoxTonesInPcmu) {
    using namespace audio_tools;
    if (!have_sox()) GTEST_SKIP() << "sox missing";
    init_codecs();
    struct row {
        const char* name;
        const char* effects;
        int frame;
    };
    const row rows[] = {
        {"425 Hz steady, -10 dB", "synth 5 sine 425 vol 0.3", 38 * 4},
        {"425 Hz 480 ms cadence", "synth 0.48 sine 425 vol 0.3 pad 0 0.48 repeat 9", 6 * 48 + 4},
        {"480+620 Hz 480 ms cadence", "synth 0.48 sine 480 sine 620 remix 1v0.2,2v0.2 pad 0 0.48 repeat 9", 6 * 48 + 4},
        {"425 Hz 1 s cadence", "synth 1 sine 425 vol 0.3 pad 0 1 repeat 5", -1},
    };
    for (const row& r : rows) {
        std::string file = path("tone.ul");
        int status = 0;
        run(std::string("sox -D -n -r 8000 -e u-law -t raw ") + file + " " + r.effects, &status);
        ASSERT_EQ(status, 0) << r.name;
        std::string ulaw = read_bytes(file);
        codec_state decoder;
        tone_detector d;
        int frame = -1;
        for (size_t at = 0, n = 1; at + 160 <= ulaw.size() && frame < 0; at += 160, n++) {
            d.check(decoder.decode(codec_ulaw, to_str(ulaw.substr(at, 160))));
            if (d.detected) frame = int(n);
        }
        EXPECT_EQ(frame, r.frame) << r.name;
    }
}

TEST_F(ToneDetector, BrokenCadenceStartsAgain) {
    // Five good cycles, then two blocks that are no signal, then the
    // cadence again: the count starts from zero.
    tone_detector d;
    std::vector<int16_t> v = cadence({{425, 8000}}, 480, 480, 5 * 960);
    std::vector<int16_t> noise = tones({{350, 6000}, {440, 6000}}, 160);
    v.insert(v.end(), noise.begin(), noise.end());
    EXPECT_EQ(frames_until_detected(d, v), -1);
    EXPECT_EQ(d.cycles, 0);
    EXPECT_EQ(d.run, 0);
    std::vector<int16_t> again = cadence({{425, 8000}}, 480, 480, 9000);
    EXPECT_EQ(frames_until_detected(d, again), 6 * 48 + 4);  // as long as from a reset
}

TEST_F(ToneDetector, DecidedIgnoresAudioUntilReset) {
    tone_detector d;
    d.set_thresholds(50, 1);
    EXPECT_GT(frames_until_detected(d, cadence({{425, 8000}}, 320, 320, 5000)), 0);
    int fill = d.fill;
    std::vector<int16_t> more = tones({{425, 8000}}, 100);
    d.check(str(more.data(), 1600));
    EXPECT_EQ(d.fill, fill);
    d.reset();
    EXPECT_FALSE(d.detected);
    EXPECT_EQ(d.cycle_limit, 5);
    EXPECT_EQ(d.power_threshold, 50);
    // A high threshold makes the tone silence.
    d.set_thresholds(1 << 30, 5);
    EXPECT_EQ(frames_until_detected(d, tones({{425, 8000}}, 5000)), -1);
}

TEST_F(ToneDetector, PreparedFromSettings) {
    struct row {
        const char* threshold;
        const char* repeat;
        const char* show_gain;
        int power_threshold, cycle_limit;
        bool trace;
    };
    const row rows[] = {
        {"50", "5", "false", 50, 5, false}, {"400", "2", "true", 400, 2, true}, {"", "x", "yes", 50, 5, false}};
    for (const row& r : rows) {
        ctrl_write_setting(setting::tone_thres, str(r.threshold));
        ctrl_write_setting(setting::tone_repeat, str(r.repeat));
        ctrl_write_setting(setting::show_gain, str(r.show_gain));
        inband_detectors d;
        d.set_needs(true, true, true);
        d.prepare_for_call();
        EXPECT_EQ(d.tone.power_threshold, r.power_threshold) << r.threshold;
        EXPECT_EQ(d.tone.cycle_limit, r.cycle_limit) << r.repeat;
        EXPECT_EQ(d.trace, r.trace) << r.show_gain;
        EXPECT_FALSE(d.active());  // every need off until the port asks
        // Switching the tone watch on keeps the thresholds.
        d.set_needs(false, false, true);
        EXPECT_EQ(d.tone.power_threshold, r.power_threshold);
    }
    assign_setting_defaults();
}

TEST_F(ToneDetector, RunsOnlyWhenNeeded) {
    std::vector<int16_t> steady = tones({{425, 8000}}, 4000);
    inband_detectors ports[2];
    for (inband_detectors& p : ports) p.prepare(50, 5, false);
    ports[0].set_needs(false, false, true);
    for (size_t at = 0; at + 160 <= steady.size(); at += 160)
        for (inband_detectors& p : ports) p.feed(str(steady.data() + at, 320));
    EXPECT_TRUE(ports[0].tone.detected);
    EXPECT_FALSE(ports[0].active());
    EXPECT_FALSE(ports[1].tone.detected);
    EXPECT_EQ(ports[1].tone.fill, 0);  // never fed
}

}  // namespace
