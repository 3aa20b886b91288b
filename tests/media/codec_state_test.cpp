// Codec state: sizes and frame handling of every codec, GSM against sox
// (WAV49 blocks and standard frames), a G.729 Annex A round trip of a tone,
// and the review points: codecs known only by name are never coded as PCMU,
// copies start afresh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "media/codecs.h"
#include "tests/media/audio_tools.h"
#include "tests/test_text.h"

namespace {

using namespace audio_tools;

str silence(int samples) { return to_str(std::vector<int16_t>(static_cast<size_t>(samples))); }

str bytes(int n, unsigned char value = 0x55) { return to_str(std::string(static_cast<size_t>(n), char(value))); }

TEST(CodecState, SizesPerCodec) {
    init_codecs();
    struct row {
        const char* name;
        int codec;
        int payload_bytes;
        int decoded_samples;
        int samples;
        int encoded_bytes;
    } rows[] = {
        {"internal", codec_internal, 160, 80, 80, 160},
        {"L16", codec_l16, 160, 80, 80, 160},
        {"PCMU", codec_ulaw, 160, 160, 160, 160},
        {"PCMA", codec_alaw, 80, 80, 80, 80},
        {"G.726-32", codec_g726, 80, 160, 160, 80},
        {"G.722", codec_g722, 160, 160, 160, 160},
        {"G.729 two frames and a rest", codec_g729, 25, 160, 240, 30},
        {"G.729 rest of samples dropped", codec_g729, 20, 160, 250, 30},
        {"GSM two frames", codec_gsm, 66, 320, 320, 66},
        {"GSM one WAV49 block", codec_gsm, 65, 320, 160, 33},
        {"GSM too short", codec_gsm, 64, 0, 160, 33},
        {"comfort noise", codec_cn, 1, 0, 80, 0},
        {"telephone-event is not audio", codec_dtmf, 4, 0, 80, 0},
    };
    for (const row& r : rows) {
        codec_state state;
        EXPECT_EQ(state.decode(r.codec, bytes(r.payload_bytes)).length(), 2 * r.decoded_samples) << r.name;
        EXPECT_EQ(state.encode(r.codec, silence(r.samples)).length(), r.encoded_bytes) << r.name;
    }
}

TEST(CodecState, CodecsKnownByNameOnlyAreNotCodedAsPcmu) {
    init_codecs();
    int opus = codec_id(str("opus/48000/2"));
    codec_state state;
    EXPECT_TRUE(state.decode(opus, bytes(160)).empty());
    EXPECT_TRUE(state.encode(opus, silence(160)).empty());
    EXPECT_TRUE(state.decode(12345, bytes(160)).empty());
    EXPECT_TRUE(state.decode(-1, bytes(160)).empty());
}

TEST(CodecState, LinearFormats) {
    std::vector<int16_t> samples = {0, 1, -1, 0x1234, -32768, 32767};
    codec_state state;
    str l16 = state.encode(codec_l16, to_str(samples));
    ASSERT_EQ(l16.length(), 12);
    EXPECT_EQ(l16.udata()[6], 0x12);  // network byte order
    EXPECT_EQ(l16.udata()[7], 0x34);
    EXPECT_EQ(to_samples(state.decode(codec_l16, l16)), samples);
    EXPECT_EQ(to_samples(state.decode(codec_internal, to_str(samples))), samples);
    EXPECT_EQ(to_samples(state.encode(codec_internal, to_str(samples))), samples);
}

TEST(CodecState, GsmFramesAndLeftovers) {
    codec_state state;
    // A 20 ms packet handed out in two 10 ms steps when not whole.
    EXPECT_EQ(state.decode(codec_gsm, bytes(33), false).length(), 160);
    EXPECT_EQ(state.decode(codec_gsm, str(), false).length(), 160);
    EXPECT_EQ(state.decode(codec_gsm, str(), false).length(), 0);
    // A new payload replaces what was left.
    EXPECT_EQ(state.decode(codec_gsm, bytes(66), false).length(), 160);
    EXPECT_EQ(state.decode(codec_gsm, bytes(33), true).length(), 320);
    // Encoding collects samples up to a whole frame.
    EXPECT_TRUE(state.encode(codec_gsm, silence(80)).empty());
    EXPECT_EQ(state.encode(codec_gsm, silence(80)).length(), 33);
    EXPECT_TRUE(state.encode(codec_gsm, silence(120)).empty());
    EXPECT_EQ(state.encode(codec_gsm, silence(200)).length(), 66);  // 320 collected: two frames
}

// The data chunk of a RIFF WAVE file.
std::string wav_data(const std::string& file) {
    size_t at = 12;
    while (at + 8 <= file.size()) {
        uint32_t size;
        std::memcpy(&size, file.data() + at + 4, 4);
        if (file.compare(at, 4, "data") == 0) return file.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return std::string();
}

TEST(CodecState, GsmAgainstSox) {
    ASSERT_TRUE(have_sox()) << "sox is needed (tools/packages.txt)";
    // sox's WAV49 file of a tone, decoded block by block, gives what sox
    // decodes from it.
    run("sox -D -n -r 8000 -c 1 -e gsm-full-rate " + path("tone49.wav") + " synth 2 sine 1000 vol 0.5");
    std::string data = wav_data(read_bytes(path("tone49.wav")));
    ASSERT_EQ(data.size() % 65, 0u);
    ASSERT_GE(data.size(), 65u * 20);
    run("sox " + path("tone49.wav") + " -t raw -e signed -b 16 " + path("tone49.s16"));
    std::vector<int16_t> by_sox = to_samples(read_bytes(path("tone49.s16")));
    codec_state receiver;
    std::vector<int16_t> ours;
    for (size_t at = 0; at < data.size(); at += 65) {
        std::vector<int16_t> part = to_samples(receiver.decode(codec_gsm, to_str(data.substr(at, 65))));
        ours.insert(ours.end(), part.begin(), part.end());
    }
    ASSERT_EQ(ours.size(), data.size() / 65 * 320);
    ASSERT_GE(by_sox.size(), ours.size());
    by_sox.resize(ours.size());
    EXPECT_EQ(ours, by_sox);

    // Our 33-byte frames of a tone, decoded by sox and by us alike, keep the
    // tone's frequency and level.
    std::vector<int16_t> in = tone(1000, 12000, 16000);
    codec_state sender;
    str frames;
    for (size_t at = 0; at < in.size(); at += 160)
        frames += sender.encode(codec_gsm, to_str(std::vector<int16_t>(in.begin() + static_cast<long>(at),
                                                                       in.begin() + static_cast<long>(at + 160))));
    ASSERT_EQ(frames.length(), 100 * 33);
    write_bytes(path("ours.gsm"), frames.data(), static_cast<size_t>(frames.length()));
    run("sox -t gsm -r 8000 -c 1 " + path("ours.gsm") + " -t raw -e signed -b 16 " + path("ours.s16"));
    std::vector<int16_t> sox_decoded = to_samples(read_bytes(path("ours.s16")));
    codec_state decoder;
    std::vector<int16_t> decoded = to_samples(decoder.decode(codec_gsm, frames));
    EXPECT_EQ(decoded, sox_decoded);
    EXPECT_NEAR(frequency(decoded, 800), 1000, 10);
    EXPECT_NEAR(20 * std::log10(rms(decoded, 800) / rms(in)), 0, 2.0);
}

TEST(CodecState, G729KeepsAToneFrequencyAndLevel) {
    for (double hz : {1000.0, 440.0}) {
        std::vector<int16_t> in = tone(hz, 8000, 16000);
        codec_state sender, receiver;
        std::vector<int16_t> out;
        for (size_t at = 0; at < in.size(); at += 160) {
            str payload =
                sender.encode(codec_g729, to_str(std::vector<int16_t>(in.begin() + static_cast<long>(at),
                                                                      in.begin() + static_cast<long>(at + 160))));
            ASSERT_EQ(payload.length(), 20);  // no VAD: always two full frames
            std::vector<int16_t> part = to_samples(receiver.decode(codec_g729, payload));
            out.insert(out.end(), part.begin(), part.end());
        }
        ASSERT_EQ(out.size(), in.size());
        EXPECT_NEAR(frequency(out, 1600), hz, hz * 0.01) << hz;
        EXPECT_NEAR(20 * std::log10(rms(out, 1600) / rms(in)), 0, 3.0) << hz;
    }
}

TEST(CodecState, CopiesAndResetsStartAfresh) {
    std::vector<int16_t> in = tone(700, 9000, 800);
    for (int codec : {codec_g726, codec_g722, codec_g729, codec_gsm}) {
        codec_state fresh, used;
        str first = fresh.encode(codec, to_str(in));
        str again = used.encode(codec, to_str(in));
        ASSERT_EQ(first, again) << codec;
        codec_state copy(used);
        EXPECT_EQ(copy.encode(codec, to_str(in)), first) << codec;
        codec_state assigned;
        assigned.encode(codec, to_str(in));
        assigned = used;
        EXPECT_EQ(assigned.encode(codec, to_str(in)), first) << codec;
    }
    // A new call starts every codec afresh; samples of the last call that
    // did not fill a GSM frame are not sent in the next one.
    for (int codec : {codec_g726, codec_g722, codec_g729, codec_gsm}) {
        codec_state fresh, used;
        str first = fresh.encode(codec, to_str(in));
        used.encode(codec, to_str(in));
        used.encode(codec, to_str(tone(300, 5000, 100)));
        used.decode(codec, used.encode(codec, to_str(in)), false);
        used.reset();
        EXPECT_EQ(used.encode(codec, to_str(in)), first) << codec;
        EXPECT_TRUE(used.decode(codec, str(), false).empty()) << codec;
    }
    // A new talkspurt restarts the GSM and G.729 encoders.
    for (int codec : {codec_g729, codec_gsm}) {
        codec_state fresh, used;
        str first = fresh.encode(codec, to_str(in));
        used.encode(codec, to_str(in));
        used.reset_encoder(codec);
        EXPECT_EQ(used.encode(codec, to_str(in)), first) << codec;
    }
}

}  // namespace
