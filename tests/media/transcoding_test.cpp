// Transcoding between a PCMU leg and a PCMA, G.722, GSM or G.729 leg, as a
// call port does it: each received packet decoded by one codec state,
// re-encoded by the other leg's. The streams on the far legs are made and
// read by independent tools (sox for PCMU, PCMA and GSM, ffmpeg for G.722
// and for decoding G.729); a 1 kHz test tone must keep its frequency and
// level, checked with sox's stat and by zero crossings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/codecs.h"
#include "tests/media/audio_tools.h"

namespace {

using namespace audio_tools;

bool have_ffmpeg() { return run("command -v ffmpeg").find("ffmpeg") != std::string::npos; }

struct leg {
    const char* name;
    int codec;
    size_t packet_bytes;  // 20 ms
    // Makes the file of a 2 s, 1 kHz tone at -9 dBFS in the leg's codec.
    std::string make;
    // Turns the leg's file into raw 16-bit samples at 8 kHz ("%in" and "%out").
    std::string read;
    double level_tolerance_db;
};

std::string with_files(std::string command, const std::string& in, const std::string& out) {
    size_t at;
    while ((at = command.find("%in")) != std::string::npos) command.replace(at, 3, in);
    while ((at = command.find("%out")) != std::string::npos) command.replace(at, 4, out);
    return command;
}

std::vector<leg> legs() {
    return {
        {"PCMA", codec_alaw, 160, "sox -D -n -r 8000 -c 1 -t al %out synth 2 sine 1000 vol 0.5",
         "sox -t al -r 8000 -c 1 %in -t raw -e signed -b 16 %out", 0.5},
        {"GSM", codec_gsm, 33, "sox -D -n -r 8000 -c 1 -t gsm %out synth 2 sine 1000 vol 0.5",
         "sox -t gsm -r 8000 -c 1 %in -t raw -e signed -b 16 %out", 1.5},
        {"G.722", codec_g722, 160,
         "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
         "'aevalsrc=0.5*sin(2*PI*1000*t):s=16000:d=2' -c:a g722 -f g722 %out",
         "ffmpeg -nostdin -hide_banner -loglevel error -y -f g722 -i %in -ar 8000 -f s16le %out", 1.0},
        // No independent G.729 encoder is at hand: the far end's stream is
        // made by our own encoder, and read by ffmpeg's decoder.
        {"G.729", codec_g729, 20, "", "ffmpeg -nostdin -hide_banner -loglevel error -y -f g729 -i %in -f s16le %out",
         2.0},
    };
}

// Passes a stream packet by packet from one codec to the other.
std::string transcode(const std::string& stream, int from, size_t packet_bytes, int to) {
    codec_state receiver, sender;
    std::string out;
    for (size_t at = 0; at + packet_bytes <= stream.size(); at += packet_bytes) {
        str samples = receiver.decode(from, to_str(stream.substr(at, packet_bytes)));
        str payload = sender.encode(to, samples);
        out.append(payload.data(), static_cast<size_t>(payload.length()));
    }
    return out;
}

void expect_tone(const std::vector<int16_t>& samples, double level, double tolerance_db, const std::string& what) {
    ASSERT_GE(samples.size(), 12000u) << what;
    std::vector<int16_t> steady(samples.begin() + 1600, samples.end() - 400);
    sox_stat stat = stat_of(steady);
    EXPECT_NEAR(stat.frequency, 1000, 50) << what;  // sox's frequency is rough
    EXPECT_NEAR(frequency(steady), 1000, 5) << what;
    EXPECT_NEAR(20 * std::log10(stat.rms / level), 0, tolerance_db) << what << " rms " << stat.rms;
}

TEST(Transcoding, ToneKeepsFrequencyAndLevelBetweenPcmuAndEachCodec) {
    ASSERT_TRUE(have_sox()) << "sox is needed (tools/packages.txt)";
    ASSERT_TRUE(have_ffmpeg()) << "ffmpeg is needed (tools/packages.txt)";
    init_codecs();
    const double level = 0.5 / std::sqrt(2.0);  // RMS of the tone, full scale 1
    // sox's tones are made without dither (-D): its dither is random, and
    // G.729's coding of the tone came out up to 2 dB apart from one run to
    // the next.
    run(with_files("sox -D -n -r 8000 -c 1 -t ul %out synth 2 sine 1000 vol 0.5", "", path("caller.ul")));
    std::string pcmu = read_bytes(path("caller.ul"));
    ASSERT_EQ(pcmu.size(), 16000u);

    for (const leg& l : legs()) {
        SCOPED_TRACE(l.name);
        // PCMU caller to the leg: the far end reads what we send.
        std::string sent = transcode(pcmu, codec_ulaw, 160, l.codec);
        EXPECT_EQ(sent.size(), 100 * l.packet_bytes);
        write_bytes(path("sent.bin"), sent.data(), sent.size());
        run(with_files(l.read, path("sent.bin"), path("sent.s16")));
        expect_tone(to_samples(read_bytes(path("sent.s16"))), level, l.level_tolerance_db,
                    std::string("PCMU to ") + l.name);

        // The leg's caller to PCMU: sox reads the PCMU we send.
        std::string theirs;
        if (!l.make.empty()) {
            run(with_files(l.make, "", path("theirs.bin")));
            theirs = read_bytes(path("theirs.bin"));
        } else {
            codec_state far_end;
            str made = far_end.encode(l.codec, to_str(tone(1000, 0.5 * 32767, 16000)));
            theirs.assign(made.data(), static_cast<size_t>(made.length()));
        }
        ASSERT_GE(theirs.size(), 99 * l.packet_bytes);
        std::string back = transcode(theirs, l.codec, l.packet_bytes, codec_ulaw);
        write_bytes(path("back.ul"), back.data(), back.size());
        run(with_files("sox -t ul -r 8000 -c 1 %in -t raw -e signed -b 16 %out", path("back.ul"), path("back.s16")));
        expect_tone(to_samples(read_bytes(path("back.s16"))), level, l.level_tolerance_db,
                    std::string(l.name) + " to PCMU");
    }
}

}  // namespace
