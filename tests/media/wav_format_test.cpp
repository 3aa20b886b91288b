// The WAV layouts: the chunk walk with pad bytes and oversized chunks, the
// headers a recording starts and ends with, the byte expansions, the upload
// check with its reasons, the playable PCM of a recording, the joining of
// two files and the confinement of outside file names.
#include "media/codecs.h"
#include "media/wav49.h"
#include "wav_fixture.h"

namespace {

using wav_format = wav_test;

TEST_F(wav_format, chunk_walk_honours_pad_bytes_and_refuses_huge_chunks) {
    // An odd-sized chunk before "fmt ": without its pad byte the walk would
    // read "fmt " one byte off and find nothing.
    str odd = riff(chunk("LIST", str("abc")) + chunk("fmt ", fmt_body(1, 1, 8000, 16)) +
                   chunk("data", str("\x01\x02\x03\x04", 4)));
    wav_layout w = wav_walk_chunks(odd);
    EXPECT_TRUE(w.has_format);
    ASSERT_TRUE(w.has_data);
    EXPECT_EQ(w.data_length, 4);
    EXPECT_EQ(w.data_start, 12 + 12 + 24 + 8);
    EXPECT_EQ(w.bits, 16);

    // A "data" before "fmt " is passed over, the later one taken.
    str early = riff(chunk("data", str("zz")) + chunk("fmt ", fmt_body(7, 1, 8000, 8)) + chunk("data", str("y")));
    w = wav_walk_chunks(early);
    EXPECT_EQ(w.format, 7);
    EXPECT_EQ(w.data_length, 1);

    str huge = riff(str("JUNK") + le32_text(0x80000000u) + chunk("fmt ", fmt_body(1, 1, 8000, 16)));
    w = wav_walk_chunks(huge);
    EXPECT_TRUE(w.oversized);
    EXPECT_FALSE(w.has_format);
    EXPECT_FALSE(wav_walk_chunks(str("RIFX\0\0\0\0WAVE")).riff);
}

TEST_F(wav_format, headers_of_a_recording) {
    str pcm = wav_header(7, 0, true);
    ASSERT_EQ(pcm.length(), 44);
    EXPECT_EQ(s(pcm.substr(0, 4)), "RIFF");
    EXPECT_EQ(u32_at(pcm, 4), 0u);
    EXPECT_EQ(u16_at(pcm, 20), 1);
    EXPECT_EQ(u32_at(pcm, 24), 8000u);
    EXPECT_EQ(u32_at(pcm, 28), 16000u);
    EXPECT_EQ(u16_at(pcm, 34), 16);
    EXPECT_EQ(s(pcm.substr(36, 4)), "data");

    str gsm = wav_header(49, 65, false);
    ASSERT_EQ(gsm.length(), 60);
    EXPECT_EQ(u32_at(gsm, 4), 118u) << "65 + 52 + the pad byte";
    EXPECT_EQ(u32_at(gsm, 16), 20u);
    EXPECT_EQ(u16_at(gsm, 20), 49);
    EXPECT_EQ(u32_at(gsm, 28), 1625u);
    EXPECT_EQ(u16_at(gsm, 32), 65);
    EXPECT_EQ(u16_at(gsm, 38), 320);
    EXPECT_EQ(s(gsm.substr(40, 4)), "fact");
    EXPECT_EQ(u32_at(gsm, 48), 320u);
    EXPECT_EQ(u32_at(gsm, 56), 65u);
}

TEST_F(wav_format, byte_expansions_match_g711) {
    EXPECT_EQ(wav_ulaw_sample(0xff), 0);
    EXPECT_EQ(wav_ulaw_sample(0x80), 32124);
    EXPECT_EQ(wav_alaw_sample(0xd5), 8);
    for (int c = 0; c < 256; c++) {
        EXPECT_EQ(wav_ulaw_sample(uint8_t(c)), ulaw_to_linear(uint8_t(c))) << c;
        EXPECT_EQ(wav_alaw_sample(uint8_t(c)), alaw_to_linear(uint8_t(c))) << c;
    }
}

TEST_F(wav_format, upload_check) {
    str samples = samples_text(tone(440, 800));
    str gsm_block(char(0), 65);
    struct {
        const char* what;
        str file;
        const char* problem;  // part of the reason; empty when accepted
    } cases[] = {
        {"mono PCM", pcm_wav(tone(440, 800)), ""},
        {"GSM",
         riff(chunk("fmt ", fmt_body(49, 1, 8000, 0) + le16_text(2) + le16_text(320)) + chunk("fact", le32_text(320)) +
              chunk("data", gsm_block)),
         ""},
        {"odd chunk before fmt",
         riff(chunk("LIST", str("abc")) + chunk("fmt ", fmt_body(1, 1, 8000, 16)) + chunk("data", samples)), ""},
        {"stereo", riff(chunk("fmt ", fmt_body(1, 2, 8000, 16)) + chunk("data", samples)), "2 channels"},
        {"16 kHz", riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + chunk("data", samples)), "16000 Hz"},
        {"u-law", riff(chunk("fmt ", fmt_body(7, 1, 8000, 8)) + chunk("data", samples)), "audio format 7"},
        {"A-law", riff(chunk("fmt ", fmt_body(6, 1, 8000, 8)) + chunk("data", samples)), "audio format 6"},
        {"float", riff(chunk("fmt ", fmt_body(3, 1, 8000, 32)) + chunk("data", samples)), "audio format 3"},
        {"8-bit PCM", riff(chunk("fmt ", fmt_body(1, 1, 8000, 8)) + chunk("data", samples)), "8 bits"},
        {"not RIFF", str("ID3\x03 mp3 data here"), "not a WAV file"},
        {"no fmt", riff(str()), "no format chunk"},
        {"huge chunk", riff(str("JUNK") + le32_text(0x80000000u) + chunk("fmt ", fmt_body(1, 1, 8000, 16))), "2 GB"},
        {"no data", riff(chunk("fmt ", fmt_body(1, 1, 8000, 16))), "no audio"},
    };
    for (const auto& c : cases) {
        std::string problem = s(wav_upload_problem(c.file));
        if (!*c.problem) {
            EXPECT_EQ(problem, "") << c.what;
            EXPECT_TRUE(is_valid_wav(c.file)) << c.what;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
            EXPECT_FALSE(is_valid_wav(c.file)) << c.what;
        }
    }
}

TEST_F(wav_format, playable_pcm_of_a_recording) {
    // A GSM recording of 440 Hz, five blocks: 1600 decoded samples of the tone.
    std::vector<int16_t> samples = tone(440, 5 * 320);
    str audio;
    wav49_coder encoder;
    for (int b = 0; b < 5; b++) {
        uint8_t block[65];
        encoder.encode_block(samples.data() + b * 320, block);
        audio += str(reinterpret_cast<const char*>(block), 65);
    }
    str gsm = wav_header(49, audio.length(), false) + audio + str(char(0), 1);
    str pcm = wav_as_pcm(gsm);
    ASSERT_EQ(pcm.length(), 44 + 5 * 640);
    EXPECT_TRUE(is_valid_wav(pcm));
    EXPECT_EQ(u16_at(pcm, 20), 1);
    EXPECT_EQ(u16_at(pcm, 34), 16);
    EXPECT_EQ(u32_at(pcm, 40), 5u * 640);
    std::vector<int16_t> decoded = samples_of(pcm.substr(44));
    EXPECT_NEAR(frequency_of(decoded), 440, 10);
    EXPECT_GT(rms_of(decoded), 2000);
    // A torn last block is left out.
    EXPECT_EQ(wav_as_pcm(wav_header(49, audio.length(), false) + audio.substr(0, 4 * 65 + 30)).length(), 44 + 4 * 640);

    // G.711 files decode byte by byte, as the codecs do.
    str ulaw = riff(chunk("fmt ", fmt_body(7, 1, 8000, 8)) + chunk("data", str("\xff\x80\x00", 3)));
    std::vector<int16_t> from_ulaw = samples_of(wav_as_pcm(ulaw).substr(44));
    EXPECT_EQ(from_ulaw, (std::vector<int16_t>{0, 32124, -32124}));
    str alaw = riff(chunk("fmt ", fmt_body(6, 1, 8000, 8)) + chunk("data", str("\xd5\xd5")));
    EXPECT_EQ(samples_of(wav_as_pcm(alaw).substr(44)), (std::vector<int16_t>{8, 8}));

    // 16-bit PCM is played as stored.
    str plain = pcm_wav(tone(440, 800));
    EXPECT_EQ(wav_as_pcm(plain), plain);

    struct {
        const char* what;
        str file;
    } refused[] = {
        {"not RIFF", str("ID3\x03 mp3 data here")},
        {"no data", riff(chunk("fmt ", fmt_body(7, 1, 8000, 8)))},
        {"empty data", riff(chunk("fmt ", fmt_body(7, 1, 8000, 8)) + chunk("data", str()))},
        {"GSM under a block", wav_header(49, 64, false) + str(char(1), 64)},
        {"stereo u-law", riff(chunk("fmt ", fmt_body(7, 2, 8000, 8)) + chunk("data", str("abcd")))},
        {"16 kHz A-law", riff(chunk("fmt ", fmt_body(6, 1, 16000, 8)) + chunk("data", str("abcd")))},
        {"float", riff(chunk("fmt ", fmt_body(3, 1, 8000, 32)) + chunk("data", str("abcd")))},
        {"8-bit PCM", riff(chunk("fmt ", fmt_body(1, 1, 8000, 8)) + chunk("data", str("abcd")))},
    };
    for (const auto& c : refused) EXPECT_TRUE(wav_as_pcm(c.file).empty()) << c.what;
}

TEST_F(wav_format, joining_two_files) {
    // PCM: the audio of both, the first in front, the duration the sum.
    std::vector<int16_t> a = tone(440, 8000), b = tone(880, 4000);
    ASSERT_TRUE(write_file(pcm_wav(a), str("recordings/new.wav")));
    ASSERT_TRUE(write_file(pcm_wav(b), str("recordings/msg.wav")));
    ASSERT_TRUE(append_wav_file(str("recordings/msg.wav"), str("recordings/new.wav"), str("recordings/msg.wav")));
    str joined = load_file(str("recordings/msg.wav"));
    ASSERT_EQ(joined.length(), 44 + 24000);
    EXPECT_EQ(u32_at(joined, 40), 24000u);
    EXPECT_EQ(u32_at(joined, 4), 24036u);
    std::vector<int16_t> all = samples_of(joined.substr(44));
    std::vector<int16_t> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(all, expected);

    // GSM: 3 and 2 blocks make 5, with the pad byte after odd audio.
    auto gsm_file = [](int blocks) {
        str audio;
        for (int i = 0; i < blocks * 65; i++) audio.append_char(char(i));
        return wav_header(49, audio.length(), false) + audio + (audio.length() & 1 ? str(char(0), 1) : str());
    };
    ASSERT_TRUE(write_file(gsm_file(3), str("recordings/g3.wav")));
    ASSERT_TRUE(write_file(gsm_file(2), str("recordings/g2.wav")));
    ASSERT_TRUE(append_wav_file(str("recordings/g.wav"), str("recordings/g3.wav"), str("recordings/g2.wav")));
    str g = load_file(str("recordings/g.wav"));
    EXPECT_EQ(g.length(), 60 + 325 + 1);
    EXPECT_EQ(u32_at(g, 56), 325u);
    EXPECT_EQ(u32_at(g, 48), 1600u);
    EXPECT_EQ(u32_at(g, 4), 378u);
    EXPECT_TRUE(is_valid_wav(g));

    // Different codecs: nothing written, the caller keeps its recording.
    str before = load_file(str("recordings/msg.wav"));
    EXPECT_FALSE(append_wav_file(str("recordings/msg.wav"), str("recordings/g3.wav"), str("recordings/msg.wav")));
    EXPECT_TRUE(logged("3 Cannot append recordings/g3.wav to recordings/msg.wav: Different codec"));
    EXPECT_EQ(load_file(str("recordings/msg.wav")), before);
    EXPECT_EQ(file_type(str("recordings/g3.wav")), str::c_file);
    // Same tag, other rate: also a different codec.
    ASSERT_TRUE(write_file(riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + chunk("data", str("abcd"))),
                           str("recordings/wide.wav")));
    EXPECT_FALSE(append_wav_file(str("recordings/x.wav"), str("recordings/wide.wav"), str("recordings/new.wav")));
    EXPECT_NE(file_type(str("recordings/x.wav")), str::c_file);

    // Two missing files: a PCM header without audio.
    ASSERT_TRUE(append_wav_file(str("recordings/empty.wav"), str("recordings/none1.wav"), str("recordings/none2.wav")));
    str e = load_file(str("recordings/empty.wav"));
    ASSERT_EQ(e.length(), 44);
    EXPECT_EQ(u32_at(e, 4), 36u);
    EXPECT_EQ(u32_at(e, 40), 0u);
}

TEST_F(wav_format, outside_names_stay_in_the_audio_and_recordings_folders) {
    struct {
        const char* name;
        bool allowed;
    } cases[] = {
        {"audio_en/welcome.wav", true},
        {"audio_moh/default.wav", true},
        {"recordings/2026/12/a.wav", true},
        {"/etc/passwd", false},
        {"../pbx.xml", false},
        {"recordings/../pbx.xml", false},
        {"audio_en/../../etc/shadow", false},
        {"recordings//a.wav", false},
        {"recordings/./a.wav", false},
        {"recordings/", false},
        {"recordings", false},
        {"pbx.xml", false},
        {"audio_/x.wav", false},
        {"audio_en\\..\\x.wav", false},
        {"recordings/a\nb.wav", false},
        {"dev/zero", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(audio_path_allowed(str(c.name)), c.allowed) << c.name;
}

}  // namespace
