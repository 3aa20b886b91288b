// The codec registry and G.711: the standard code words, round trips within
// the quantisation step, interned names, and the local map with its
// preference order taken from codec_preference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/codec_preference.h"
#include "media/codecs.h"
#include "settings/settings_registry.h"
#include "tests/test_text.h"

namespace {

TEST(G711, CodeWordsOfKnownSamples) {
    struct row {
        int sample;
        int ulaw;
        int alaw;
    } rows[] = {
        {0, 0xff, 0xd5}, {-1, 0x7f, 0x55}, {32767, 0x80, 0xaa}, {-32768, 0x00, 0x2a}, {1000, 0xce, 0xfa},
    };
    for (const row& r : rows) {
        EXPECT_EQ(linear_to_ulaw(r.sample), r.ulaw) << r.sample;
        EXPECT_EQ(linear_to_alaw(r.sample), r.alaw) << r.sample;
    }
    EXPECT_EQ(ulaw_to_linear(0xff), 0);
    EXPECT_EQ(alaw_to_linear(0xd5), 8);
}

TEST(G711, EveryCodeWordSurvivesDecodeAndEncode) {
    for (int c = 0; c < 256; c++) {
        unsigned char code = static_cast<unsigned char>(c);
        // u-law has two code words for zero; both decode to 0.
        if (c != 0x7f) {
            EXPECT_EQ(linear_to_ulaw(ulaw_to_linear(code)), code) << c;
        }
        EXPECT_EQ(linear_to_alaw(alaw_to_linear(code)), code) << c;
    }
}

TEST(G711, FramesRoundTripWithinTheQuantisationStep) {
    std::vector<int16_t> samples;
    for (int i = 0; i < 80; i++) samples.push_back(static_cast<int16_t>((i - 40) * 811));
    str linear(samples.data(), 160);
    codec_state state;
    for (int codec : {codec_ulaw, codec_alaw}) {
        str payload = state.encode(codec, linear);
        ASSERT_EQ(payload.length(), 80);
        str back = state.decode(codec, payload);
        ASSERT_EQ(back.length(), 160);
        for (int i = 0; i < 80; i++) {
            int16_t v;
            std::memcpy(&v, back.data() + 2 * i, 2);
            int tolerance = std::abs(samples[static_cast<size_t>(i)]) / 16 + 16;
            EXPECT_LE(std::abs(v - samples[static_cast<size_t>(i)]), tolerance) << codec << " " << i;
        }
    }
    // Codecs that are not coded yet give nothing rather than noise.
    EXPECT_TRUE(state.encode(codec_g729, linear).empty());
    EXPECT_TRUE(state.decode(codec_gsm, str("abc")).empty());
}

TEST(CodecRegistry, NamesAreInternedInLowerCase) {
    init_codecs();
    EXPECT_EQ(codec_id(str("PCMU/8000")), codec_ulaw);
    EXPECT_EQ(codec_id(str("telephone-event/8000/1")), codec_dtmf);
    EXPECT_EQ(s(codec_name(codec_dtmf)), "telephone-event/8000");
    EXPECT_EQ(s(codec_name(codec_alaw)), "pcma/8000");
    int opus = codec_id(str("OPUS/48000/2"));
    EXPECT_GE(opus, 256);
    EXPECT_EQ(codec_id(str("opus/48000")), opus);
    EXPECT_EQ(s(codec_name(opus)), "opus/48000");
    EXPECT_NE(codec_id(str("speex/8000")), opus);
    EXPECT_TRUE(codec_name(12345).empty());
    EXPECT_EQ(codec_of_text(str("alaw")), codec_alaw);
    EXPECT_EQ(codec_of_text(str("0")), codec_ulaw);
    EXPECT_LT(codec_of_text(str("nothing")), 0);
}

TEST(CodecRegistry, LocalMapAndPreference) {
    struct row {
        const char* setting;
        std::vector<int> preference;
    } rows[] = {
        {"8 0 18", {codec_alaw, codec_ulaw, codec_dtmf}},
        {"0 8 9 18 2 3", {codec_ulaw, codec_alaw, codec_dtmf}},
        // Nothing that can be coded: the two every peer understands.
        {"18", {codec_ulaw, codec_alaw, codec_dtmf}},
    };
    for (const row& r : rows) {
        ctrl_write_setting(setting::codec_preference, str(r.setting));
        init_codecs();
        EXPECT_EQ(local_codec_maping.preference, r.preference) << r.setting;
    }
    ctrl_write_setting(setting::codec_preference, str("0"));
    load_codec_preference();
    EXPECT_EQ(local_codec_maping.preference, (std::vector<int>{codec_ulaw, codec_dtmf}));
    EXPECT_EQ(local_payload_type(codec_dtmf), 101);
    EXPECT_EQ(local_codec_of_payload(8), codec_alaw);
    EXPECT_EQ(local_codec_of_payload(18), -1);  // offered once G.729 is coded

    codec_map m;
    m.add(96, codec_dtmf);
    m.add(97, codec_dtmf);  // the first pair stays
    EXPECT_EQ(m.payload_of_codec(codec_dtmf), 96);
    EXPECT_EQ(m.codec_of_payload(97), -1);
    m.clear();
    EXPECT_TRUE(m.empty());
}

}  // namespace
