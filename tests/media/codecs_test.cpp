// The codec registry and G.711: fixed numbers of the known names, interning
// of new ones, the codec texts of settings and SDP, the local map with its
// preference order from codec_preference, and both laws against the ITU
// table and against sox over every code and every 16-bit sample, and their
// whole-payload forms against the one-sample functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/codec_preference.h"
#include "media/codecs.h"
#include "settings/settings_registry.h"
#include "tests/media/audio_tools.h"
#include "tests/test_text.h"

namespace {

using namespace audio_tools;

TEST(CodecRegistry, KnownNamesHaveFixedNumbers) {
    init_codecs();
    struct row {
        const char* name;
        int codec;
    } rows[] = {
        {"telephone-event/8000", 1},
        {"pcmu/8000", 2},
        {"pcma/8000", 3},
        {"gsm/8000", 4},
        {"g726-32/8000", 5},
        {"g722/8000", 6},
        {"g729/8000", 7},
        {"cn/8000", 8},
        {"l16/8000", 9},
        {"PCMU/8000/1", codec_ulaw},
        {"G729A/8000", codec_g729},
        {"telephone-event/8000/1", codec_dtmf},
    };
    for (const row& r : rows) EXPECT_EQ(codec_id(str(r.name)), r.codec) << r.name;
    EXPECT_EQ(s(codec_name(codec_dtmf)), "telephone-event/8000");
    EXPECT_EQ(s(codec_name(codec_alaw)), "pcma/8000");
    EXPECT_TRUE(codec_name(codec_internal).empty());
    EXPECT_TRUE(codec_name(12345).empty());
}

TEST(CodecRegistry, NewNamesAreInternedOnceInLowerCase) {
    init_codecs();
    int opus = codec_id(str("OPUS/48000/2"));
    EXPECT_GE(opus, 10);
    EXPECT_EQ(codec_id(str("opus/48000")), opus);
    EXPECT_EQ(s(codec_name(opus)), "opus/48000");
    int speex = codec_id(str("speex/8000"));
    EXPECT_EQ(speex, opus + 1);
    // Known by name only: never coded, so never offered or accepted.
    EXPECT_FALSE(codec_is_coded(opus));
    EXPECT_FALSE(codec_is_coded(codec_dtmf));
    EXPECT_FALSE(codec_is_coded(codec_cn));
}

TEST(CodecRegistry, CodecTexts) {
    init_codecs();
    struct row {
        const char* text;
        int codec;
    } rows[] = {
        {"0", codec_ulaw},
        {" 8 ", codec_alaw},
        {"ulaw", codec_ulaw},
        {"ALAW", codec_alaw},
        {"pcmu", codec_ulaw},
        {"gsm", codec_gsm},
        {"g726", codec_g726},
        {"g726-32", codec_g726},
        {"2", codec_g726},
        {"g722", codec_g722},
        {"9", codec_g722},
        {"g729", codec_g729},
        {"G729a", codec_g729},
        {"18", codec_g729},
        {"3", codec_gsm},
        {"l16", codec_l16},
        {"telephone-event", codec_dtmf},
        {"101", codec_dtmf},
        {"cn", codec_cn},
        {"10", -1},
        {"-1", -1},
        {"nothing", -1},
        {"", -1},
        {"1234567890123", -1},
    };
    for (const row& r : rows) EXPECT_EQ(codec_of_text(str(r.text)), r.codec) << r.text;
    // A short name works once an SDP has brought it.
    EXPECT_EQ(codec_of_text(str("ilbc")), -1);
    int ilbc = codec_id(str("iLBC/8000"));
    EXPECT_EQ(codec_of_text(str("ilbc")), ilbc);
}

TEST(CodecRegistry, LocalMapAndPreference) {
    assign_setting_defaults();
    init_codecs();
    EXPECT_EQ(local_codec_maping.preference, (std::vector<int>{2, 3, 6, 7, 5, 4, 1}));
    struct row {
        const char* setting;
        std::vector<int> preference;
    } rows[] = {
        {"8 0 18", {codec_alaw, codec_ulaw, codec_g729, codec_dtmf}},
        {"0 8 9 18 2 3", {codec_ulaw, codec_alaw, codec_g722, codec_g729, codec_g726, codec_gsm, codec_dtmf}},
        {"g726 gsm alaw", {codec_g726, codec_gsm, codec_alaw, codec_dtmf}},
        // L16 has no payload type of its own; nothing usable left: the two
        // every peer understands.
        {"l16", {codec_ulaw, codec_alaw, codec_dtmf}},
        // An empty setting as well: a port would offer no audio and every
        // call would end with 415.
        {"", {codec_ulaw, codec_alaw, codec_dtmf}},
    };
    for (const row& r : rows) {
        ctrl_write_setting(setting::codec_preference, str(r.setting));
        init_codecs();
        EXPECT_EQ(local_codec_maping.preference, r.preference) << r.setting;
    }
    ctrl_write_setting(setting::codec_preference, str("0"));
    load_codec_preference();
    EXPECT_EQ(local_codec_maping.preference, (std::vector<int>{codec_ulaw, codec_dtmf}));
    struct pair {
        int payload;
        int codec;
    } pairs[] = {{0, codec_ulaw}, {8, codec_alaw},   {3, codec_gsm},   {2, codec_g726},
                 {9, codec_g722}, {101, codec_dtmf}, {18, codec_g729}, {13, codec_cn}};
    for (const pair& p : pairs) {
        EXPECT_EQ(local_codec_of_payload(p.payload), p.codec) << p.payload;
        EXPECT_EQ(local_payload_type(p.codec), p.payload) << p.payload;
    }
    EXPECT_EQ(local_codec_of_payload(10), -1);
    EXPECT_EQ(local_payload_type(codec_l16), -1);

    codec_map m;
    m.add(96, codec_dtmf);
    m.add(97, codec_dtmf);  // the first pair stays
    EXPECT_EQ(m.payload_of_codec(codec_dtmf), 96);
    EXPECT_EQ(m.codec_of_payload(97), -1);
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.payload_of_codec(codec_dtmf), -1);
    EXPECT_EQ(m.codec_of_payload(96), -1);
    assign_setting_defaults();
}

// Pairs at and beyond the edges of the look-up by index (payload types
// above 127, codec numbers from 32 on) are found as well as the others,
// in copies too; a cleared map finds none of them.
TEST(CodecRegistry, PayloadMapLooksUpEveryPair) {
    struct pair {
        int payload, codec;
    } pairs[] = {{0, codec_ulaw}, {127, codec_g722}, {128, codec_gsm}, {300, codec_g726}, {96, 31},
                 {97, 32},        {98, 1000},        {70000, 2000},    {5, 70000}};
    codec_map m;
    for (const pair& p : pairs) m.add(p.payload, p.codec);
    codec_map copy = m;
    for (const codec_map* map : {&m, &copy}) {
        for (const pair& p : pairs) {
            EXPECT_EQ(map->codec_of_payload(p.payload), p.codec) << p.payload;
            EXPECT_EQ(map->payload_of_codec(p.codec), p.payload) << p.codec;
        }
        for (int absent : {-1, 1, 126, 129, 70001}) {
            EXPECT_EQ(map->codec_of_payload(absent), -1) << absent;
            EXPECT_EQ(map->payload_of_codec(absent), -1) << absent;
        }
    }
    m.clear();
    for (const pair& p : pairs) {
        EXPECT_EQ(m.codec_of_payload(p.payload), -1) << p.payload;
        EXPECT_EQ(m.payload_of_codec(p.codec), -1) << p.codec;
    }
    EXPECT_EQ(copy.codec_of_payload(0), codec_ulaw);
}

// The G.711 expansion in 16-bit form: u-law ((2q + 33) << e) - 33 and A-law
// 2q + 1 (segment 0) or (2q + 33) << (e - 1), in their 14 and 13 bits.
int itu_ulaw(int code) {
    int u = ~code & 0xff;
    int e = (u >> 4) & 7, q = u & 15;
    int magnitude = (((2 * q + 33) << e) - 33) * 4;
    return (u & 0x80) ? -magnitude : magnitude;
}

int itu_alaw(int code) {
    int a = code ^ 0x55;
    int e = (a >> 4) & 7, q = a & 15;
    int magnitude = (e == 0 ? 2 * q + 1 : (2 * q + 33) << (e - 1)) * 8;
    return (a & 0x80) ? magnitude : -magnitude;
}

TEST(G711, EveryCodeDecodesToTheStandardValue) {
    ASSERT_TRUE(have_sox()) << "sox is needed (tools/packages.txt)";
    std::vector<unsigned char> codes(256);
    for (int c = 0; c < 256; c++) codes[static_cast<size_t>(c)] = static_cast<unsigned char>(c);
    write_bytes(path("codes.raw"), codes.data(), codes.size());
    for (const char* law : {"ul", "al"}) {
        run(std::string("sox -t ") + law + " -r 8000 -c 1 " + path("codes.raw") + " -t raw -e signed -b 16 " +
            path("codes.s16"));
        std::vector<int16_t> by_sox = to_samples(read_bytes(path("codes.s16")));
        ASSERT_EQ(by_sox.size(), 256u) << law;
        bool ulaw = law[0] == 'u';
        for (int c = 0; c < 256; c++) {
            int ours =
                ulaw ? ulaw_to_linear(static_cast<unsigned char>(c)) : alaw_to_linear(static_cast<unsigned char>(c));
            EXPECT_EQ(ours, ulaw ? itu_ulaw(c) : itu_alaw(c)) << law << " " << c;
            EXPECT_EQ(ours, by_sox[static_cast<size_t>(c)]) << law << " " << c;
        }
    }
    // The sign is the standard's: decode then encode keeps polarity and level.
    EXPECT_EQ(ulaw_to_linear(0x00), -32124);
    EXPECT_EQ(ulaw_to_linear(0x80), 32124);
    EXPECT_EQ(alaw_to_linear(0xd5), 8);
    EXPECT_EQ(alaw_to_linear(0xaa), 32256);
}

TEST(G711, EverySampleEncodesAsSoxEncodesIt) {
    ASSERT_TRUE(have_sox());
    std::vector<int16_t> all(65536);
    for (int i = 0; i < 65536; i++) all[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
    write_bytes(path("all.s16"), all.data(), all.size() * 2);
    for (const char* law : {"ul", "al"}) {
        run(std::string("sox -D -t raw -r 8000 -e signed -b 16 -c 1 ") + path("all.s16") + " -t " + law + " " +
            path("all.law"));
        std::string by_sox = read_bytes(path("all.law"));
        ASSERT_EQ(by_sox.size(), 65536u) << law;
        bool ulaw = law[0] == 'u';
        int wrong = 0;
        for (int i = 0; i < 65536; i++) {
            int sample = i - 32768;
            unsigned char ours = ulaw ? linear_to_ulaw(sample) : linear_to_alaw(sample);
            if (ours != static_cast<unsigned char>(by_sox[static_cast<size_t>(i)]) && wrong++ < 5)
                ADD_FAILURE() << law << " sample " << sample << " ours " << int(ours) << " sox "
                              << int(static_cast<unsigned char>(by_sox[static_cast<size_t>(i)]));
        }
        EXPECT_EQ(wrong, 0) << law;
    }
}

TEST(G711, EveryCodeSurvivesDecodeAndEncode) {
    for (int c = 0; c < 256; c++) {
        unsigned char code = static_cast<unsigned char>(c);
        // u-law has two code words for zero; both decode to 0.
        if (c != 0x7f) {
            EXPECT_EQ(linear_to_ulaw(ulaw_to_linear(code)), code) << c;
        }
        EXPECT_EQ(linear_to_alaw(alaw_to_linear(code)), code) << c;
    }
}

// The direct recoding between the laws (and within one) gives what
// decoding and encoding again gives, for every code; the coding state's
// form of it agrees with its own decode and encode, and refuses other codecs.
TEST(G711, RecodingEqualsDecodingAndEncoding) {
    str all;
    for (int c = 0; c < 256; c++) all += static_cast<char>(c);
    const int laws[] = {codec_ulaw, codec_alaw};
    for (int from : laws) {
        for (int to : laws) {
            const unsigned char* table = g711_recode_table(from, to);
            ASSERT_NE(table, nullptr);
            codec_state decoder, encoder, recoder;
            str expected = encoder.encode(to, decoder.decode(from, all));
            ASSERT_EQ(expected.length(), 256);
            for (int c = 0; c < 256; c++) EXPECT_EQ(table[c], expected.udata()[c]) << from << "->" << to << " " << c;
            EXPECT_EQ(recoder.encode_g711_payload(to, from, all), expected) << from << "->" << to;
            EXPECT_EQ(recoder.codec, to);
        }
    }
    for (int other : {codec_internal, codec_gsm, codec_g722, codec_g726, codec_g729, codec_l16, codec_dtmf}) {
        EXPECT_EQ(g711_recode_table(other, codec_ulaw), nullptr) << other;
        EXPECT_EQ(g711_recode_table(codec_alaw, other), nullptr) << other;
        codec_state state;
        EXPECT_TRUE(state.encode_g711_payload(other, codec_ulaw, all).empty()) << other;
    }
    codec_state state;
    EXPECT_TRUE(state.encode_g711_payload(codec_alaw, codec_ulaw, str()).empty());
}

// The whole-payload forms (the decode table, the run encoder, and the
// coding state's decode and encode, which use them) give what the one-sample
// functions give, for every code and every 16-bit sample; other codecs have
// neither.
TEST(G711, PayloadFormsEqualTheSampleFunctions) {
    str codes;
    for (int c = 0; c < 256; c++) codes += static_cast<char>(c);
    // An odd offset: payloads and samples need not be aligned.
    std::vector<char> samples(2 * 65536 + 1);
    for (int v = -32768; v < 32768; v++) {
        int16_t x = static_cast<int16_t>(v);
        std::memcpy(samples.data() + 1 + 2 * (v + 32768), &x, 2);
    }
    for (int law : {codec_ulaw, codec_alaw}) {
        const int16_t* table = g711_decode_table(law);
        ASSERT_NE(table, nullptr);
        codec_state state;
        str decoded = state.decode(law, codes);
        ASSERT_EQ(decoded.length(), 512);
        for (int c = 0; c < 256; c++) {
            unsigned char code = static_cast<unsigned char>(c);
            int expected = law == codec_ulaw ? ulaw_to_linear(code) : alaw_to_linear(code);
            EXPECT_EQ(table[c], expected) << law << " " << c;
            int16_t got;
            std::memcpy(&got, decoded.data() + 2 * c, 2);
            EXPECT_EQ(got, expected) << law << " " << c;
        }
        std::vector<char> out(65536);
        ASSERT_TRUE(g711_encode(law, samples.data() + 1, 65536, out.data()));
        str encoded = state.encode(law, str(samples.data() + 1, 2 * 65536));
        ASSERT_EQ(encoded.length(), 65536);
        int wrong = 0;
        for (int v = -32768; v < 32768; v++) {
            unsigned char expected = law == codec_ulaw ? linear_to_ulaw(v) : linear_to_alaw(v);
            size_t at = static_cast<size_t>(v + 32768);
            if (static_cast<unsigned char>(out[at]) != expected || encoded.udata()[at] != expected) wrong++;
        }
        EXPECT_EQ(wrong, 0) << law;
    }
    char byte = 0;
    for (int other : {codec_internal, codec_gsm, codec_g722, codec_l16, codec_dtmf, -1}) {
        EXPECT_EQ(g711_decode_table(other), nullptr) << other;
        EXPECT_FALSE(g711_encode(other, samples.data(), 1, &byte)) << other;
    }
}

}  // namespace
