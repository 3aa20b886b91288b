// G.726-32 and G.722 (through its 8 kHz adapter) code by code against
// libspandsp on seconds of speech-like and of overload input, and the
// properties of the G.726 state the reference does not show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/codecs.h"
#include "media/g726.h"
#include "tests/media/audio_tools.h"
#include "tests/media/spandsp_reference.h"

namespace {

using namespace audio_tools;

// Voiced sounds with a gliding pitch, formant-like harmonics, syllable
// envelope, pauses and some noise; deterministic.
std::vector<int16_t> speech_like(int seconds) {
    std::vector<double> x;
    uint32_t seed = 12345;
    double phase = 0, peak = 1;
    for (int i = 0; i < 8000 * seconds; i++) {
        double t = i / 8000.0;
        double pitch = 120 + 40 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * pitch / 8000.0;
        double voiced = 0;
        for (int h = 1; h <= 12; h++) {
            double formant = std::exp(-std::pow((h * pitch - 700 - 300 * std::sin(t * 3)) / 400, 2)) +
                             0.5 * std::exp(-std::pow((h * pitch - 1800) / 500, 2));
            voiced += formant * std::sin(h * phase);
        }
        double envelope = std::pow(std::max(0.0, std::sin(2 * M_PI * 2.5 * t)), 0.7);
        seed = seed * 1103515245 + 12345;
        double noise = (static_cast<int>((seed >> 16) & 0x7fff) - 16384) / 16384.0;
        x.push_back(envelope * voiced + 0.02 * noise);
        peak = std::max(peak, std::fabs(x.back()));
    }
    // Loud speech: peaks at half of full scale.
    std::vector<int16_t> v;
    for (double value : x) v.push_back(static_cast<int16_t>(std::lround(16000 * value / peak)));
    return v;
}

// Full-scale square and clipped sine bursts, steps between the rails, noise.
std::vector<int16_t> overload(int seconds) {
    std::vector<int16_t> v;
    uint32_t seed = 777;
    for (int i = 0; i < 8000 * seconds; i++) {
        int part = (i / 4000) % 4;
        double x;
        if (part == 0)
            x = (i / 7) % 2 ? 32767 : -32768;
        else if (part == 1)
            x = 3 * 32767 * std::sin(2 * M_PI * 300 * i / 8000.0);
        else if (part == 2)
            x = (i / 40) % 2 ? 32767 : -32768;
        else {
            seed = seed * 1103515245 + 12345;
            x = (static_cast<int>((seed >> 8) & 0xffff) - 32768) * 1.0;
        }
        v.push_back(static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, x))));
    }
    return v;
}

std::vector<uint8_t> bytes_of(const str& payload) {
    return std::vector<uint8_t>(payload.udata(), payload.udata() + payload.length());
}

// Encodes in 20 ms frames, as the sender does.
std::vector<uint8_t> encode_frames(codec_state& state, int codec, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < samples.size(); at += 160) {
        std::vector<int16_t> frame(samples.begin() + static_cast<long>(at),
                                   samples.begin() + static_cast<long>(std::min(samples.size(), at + 160)));
        std::vector<uint8_t> part = bytes_of(state.encode(codec, to_str(frame)));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<int16_t> decode_packets(codec_state& state, int codec, const std::vector<uint8_t>& payload, size_t size) {
    std::vector<int16_t> out;
    for (size_t at = 0; at < payload.size(); at += size) {
        size_t n = std::min(size, payload.size() - at);
        std::vector<int16_t> part = to_samples(state.decode(codec, str(payload.data() + at, static_cast<int>(n))));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

struct input {
    const char* name;
    std::vector<int16_t> samples;
};

std::vector<input> inputs() { return {{"speech-like", speech_like(4)}, {"overload", overload(3)}}; }

TEST(G726, MatchesTheReferenceCodeByCode) {
    for (const input& in : inputs()) {
        codec_state state;
        std::vector<uint8_t> ours = encode_frames(state, codec_g726, in.samples);
        std::vector<uint8_t> reference = reference_g726_encode(in.samples);
        ASSERT_EQ(ours.size(), in.samples.size() / 2) << in.name;
        ASSERT_EQ(ours.size(), reference.size()) << in.name;
        int wrong = 0;
        for (size_t i = 0; i < ours.size(); i++)
            if (ours[i] != reference[i] && wrong++ < 5)
                ADD_FAILURE() << in.name << " byte " << i << " ours " << int(ours[i]) << " reference "
                              << int(reference[i]);
        EXPECT_EQ(wrong, 0) << in.name;

        // Decoding the same codes: equal samples, except that where the
        // reconstructed signal leaves the 14-bit range ours saturates and
        // the reference wraps around.
        std::vector<int16_t> decoded = decode_packets(state, codec_g726, reference, 80);
        std::vector<int16_t> expected = reference_g726_decode(reference);
        ASSERT_EQ(decoded.size(), expected.size()) << in.name;
        int saturated = 0;
        wrong = 0;
        for (size_t i = 0; i < decoded.size(); i++) {
            if (decoded[i] == expected[i]) continue;
            bool at_rail = decoded[i] == 32764 || decoded[i] == -32768;
            int unwrapped = expected[i] + (decoded[i] > 0 ? 65536 : -65536);
            if (at_rail && std::abs(unwrapped) > 32764 && std::abs(unwrapped) < 65536) {
                saturated++;
                continue;
            }
            if (wrong++ < 5)
                ADD_FAILURE() << in.name << " sample " << i << " ours " << decoded[i] << " reference " << expected[i];
        }
        EXPECT_EQ(wrong, 0) << in.name;
        if (in.name == std::string("speech-like")) {
            EXPECT_EQ(saturated, 0);
        }
    }
}

TEST(G726, SilenceAndAnyCodeSequence) {
    g726_state encoder;
    g726_init(encoder, 4);
    for (int i = 0; i < 2000; i++) {
        ASSERT_EQ(g726_encode(encoder, 0), 15) << i;
        ASSERT_EQ(encoder.yu, 544) << i;
    }
    // The payload's low nibble is the first code word.
    codec_state state;
    std::vector<int16_t> a = to_samples(state.decode(codec_g726, str("\x21", 1)));
    g726_state by_hand;
    g726_init(by_hand, 4);
    int16_t first = g726_decode(by_hand, 1);
    int16_t second = g726_decode(by_hand, 2);
    EXPECT_EQ(a, (std::vector<int16_t>{first, second}));

    g726_state decoder;
    g726_init(decoder, 4);
    uint32_t seed = 99;
    int lowest = 0, highest = 0;
    for (int i = 0; i < 200000; i++) {
        seed = seed * 1103515245 + 12345;
        // Long runs of the largest codes drive the reconstruction to the rails.
        int code = (i / 3000) % 2 ? static_cast<int>((seed >> 16) & 15) : ((seed >> 20) & 1 ? 7 : 8);
        int v = g726_decode(decoder, code);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_GE(lowest, -32768);
    EXPECT_LE(highest, 32764);
}

TEST(G722, MatchesTheReferenceThroughThe8kHzAdapter) {
    for (const input& in : inputs()) {
        // The adapter's 16 kHz input: the midpoint to the previous 15-bit
        // value, then the value; the reference takes them at twice the scale.
        std::vector<int16_t> wide;
        int previous = 0;
        for (int16_t s : in.samples) {
            int x = s / 2;
            wide.push_back(static_cast<int16_t>(2 * ((x + previous) / 2)));
            wide.push_back(static_cast<int16_t>(2 * x));
            previous = x;
        }
        codec_state state;
        std::vector<uint8_t> ours = encode_frames(state, codec_g722, in.samples);
        std::vector<uint8_t> reference = reference_g722_encode_16k(wide);
        ASSERT_EQ(ours.size(), in.samples.size()) << in.name;
        ASSERT_EQ(ours.size(), reference.size()) << in.name;
        int wrong = 0;
        for (size_t i = 0; i < ours.size(); i++)
            if (ours[i] != reference[i] && wrong++ < 5)
                ADD_FAILURE() << in.name << " octet " << i << " ours " << int(ours[i]) << " reference "
                              << int(reference[i]);
        EXPECT_EQ(wrong, 0) << in.name;

        // Each octet decodes to the mean of the reference's two 16 kHz values.
        std::vector<int16_t> decoded = decode_packets(state, codec_g722, reference, 160);
        std::vector<int16_t> pairs = reference_g722_decode_16k(reference);
        ASSERT_EQ(decoded.size(), reference.size()) << in.name;
        ASSERT_EQ(pairs.size(), 2 * reference.size()) << in.name;
        wrong = 0;
        int wrapped = 0;
        for (size_t i = 0; i < decoded.size(); i++) {
            int mean = ((pairs[2 * i] >> 1) + (pairs[2 * i + 1] >> 1)) / 2 * 2;
            int expected = std::max(-32768, std::min(32767, mean));
            if (decoded[i] == expected) continue;
            // On overload the reference's 16 kHz output wraps around where
            // ours saturates: unwrapping its values must give ours.
            bool unwrapped = false;
            for (int k1 = -1; k1 <= 1; k1++)
                for (int k2 = -1; k2 <= 1; k2++) {
                    auto limit = [](int v) { return std::max(-16384, std::min(16383, v >> 1)); };
                    int first = limit(pairs[2 * i] + 65536 * k1), second = limit(pairs[2 * i + 1] + 65536 * k2);
                    unwrapped = unwrapped || ((k1 || k2) && (first + second) / 2 * 2 == decoded[i]);
                }
            if (unwrapped) {
                wrapped++;
                continue;
            }
            if (wrong++ < 5)
                ADD_FAILURE() << in.name << " sample " << i << " ours " << decoded[i] << " reference " << expected;
        }
        EXPECT_EQ(wrong, 0) << in.name;
        if (in.name == std::string("speech-like")) {
            EXPECT_EQ(wrapped, 0);
        }
    }
}

}  // namespace
