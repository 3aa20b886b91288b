// The audio file thread and the WAV cache (loads, counts, keep, --flash,
// the size bound, refused names), the reader's frames in every format it
// plays (speed, skip, rewind, silences), and the recorder's files as the
// thread writes them (drops and hold-back, limits, blocks, GSM padding,
// appending to an existing file, failures that are never reported as
// written).
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "bus/bus.h"
#include "media/codecs.h"
#include "media/wav49.h"
#include "wav_fixture.h"

namespace {

using audio_files = wav_test;

// What soxi says of the file; empty without soxi.
std::string soxi(const char* flag, const char* path) {
    std::string command = std::string("soxi ") + flag + " '" + path + "' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return std::string();
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}
bool have_soxi() { return system("command -v soxi >/dev/null 2>&1") == 0; }

std::vector<std::string> written_reports() {
    std::vector<std::string> out;
    for (const str& t : ctrl_queue_texts()) {
        std::string text = s(t);
        size_t a = text.find("<File>");
        size_t b = text.find("</File>");
        if (a != std::string::npos && b != std::string::npos) out.push_back(text.substr(a + 6, b - a - 6));
    }
    return out;
}

TEST_F(audio_files, cache_loads_once_counts_readers_and_keeps_when_asked) {
    ASSERT_TRUE(write_file(pcm_wav(tone(440, 800)), str("audio_en/a.wav")));
    wav_reader one, two;
    one.open(str("audio_en/a.wav"), false);
    two.open(str("audio_en/a.wav"), false);
    EXPECT_EQ(run_audio_file_requests(), 2);
    EXPECT_EQ(cache_count("audio_en/a.wav"), 2);
    EXPECT_EQ(s(get_audio_stat()), "WAV cache: 1");
    EXPECT_EQ(one.read_frame(160).length(), 160);
    one.close();
    run_audio_file_requests();
    EXPECT_EQ(cache_count("audio_en/a.wav"), 1);
    two.close();
    run_audio_file_requests();
    EXPECT_EQ(cache_count("audio_en/a.wav"), -1) << "gone with its last reader";

    // Closed before the thread came to the open: loaded, then counted back.
    one.open(str("audio_en/a.wav"), true);
    one.close();
    run_audio_file_requests();
    EXPECT_EQ(cache_count("audio_en/a.wav"), 0) << "kept after its last close";
    ASSERT_TRUE(write_file(pcm_wav(tone(440, 80)), str("audio_en/b.wav")));
    wav_cache_keep_all = true;
    two.open(str("audio_en/b.wav"), false);
    two.close();
    run_audio_file_requests();
    EXPECT_EQ(s(get_cache_filenames()), "audio_en/a.wav, audio_en/b.wav");

    // A close without an entry is logged and changes nothing.
    read_close(str("audio_en/never.wav"));
    run_audio_file_requests();
    EXPECT_TRUE(logged("2 audio: File audio_en/never.wav not found in the cache for closing"));

    // Cache only: the file stays on disk, the next open reads it anew.
    ASSERT_TRUE(write_file(pcm_wav(tone(1000, 1600)), str("audio_en/a.wav")));
    delete_something(str("audio_en/a.wav"), true);
    run_audio_file_requests();
    EXPECT_EQ(file_type(str("audio_en/a.wav")), str::c_file);
    one.open(str("audio_en/a.wav"), false);
    run_audio_file_requests();
    EXPECT_EQ(play_all(one).size(), 1600u);
    delete_something(str("audio_en/b.wav"), false);
    run_audio_file_requests();
    EXPECT_NE(file_type(str("audio_en/b.wav")), str::c_file);
}

// Readers of a cached file count in and out at once while the thread has
// nothing to do, and wait their turn behind what is queued: the cache then
// ends as the requests in their order make it.
TEST_F(audio_files, readers_of_a_cached_file_keep_their_order_with_queued_requests) {
    ASSERT_TRUE(write_file(pcm_wav(tone(440, 800)), str("audio_en/a.wav")));
    wav_reader one, two;
    one.open(str("audio_en/a.wav"), false);
    run_audio_file_requests();
    ASSERT_EQ(cache_count("audio_en/a.wav"), 1);

    two.open(str("audio_en/a.wav"), false);
    EXPECT_EQ(cache_count("audio_en/a.wav"), 2) << "counted with the thread idle";
    two.close();
    EXPECT_EQ(cache_count("audio_en/a.wav"), 1);
    EXPECT_EQ(run_audio_file_requests(), 0) << "nothing was left for the thread";

    // Dropped from the cache, then opened: the open waits behind the drop
    // and loads the file anew, with the new contents.
    ASSERT_TRUE(write_file(pcm_wav(tone(440, 1600)), str("audio_en/a.wav")));
    delete_something(str("audio_en/a.wav"), true);
    two.open(str("audio_en/a.wav"), false);
    EXPECT_EQ(cache_count("audio_en/a.wav"), 1) << "not yet counted: the drop is queued before it";
    EXPECT_EQ(run_audio_file_requests(), 2);
    EXPECT_EQ(cache_count("audio_en/a.wav"), 1);
    EXPECT_EQ(play_all(two).size(), 1600u);

    // A close behind a queued open of another file waits too.
    ASSERT_TRUE(write_file(pcm_wav(tone(440, 80)), str("audio_en/b.wav")));
    wav_reader three;
    three.open(str("audio_en/b.wav"), false);
    two.close();
    EXPECT_EQ(cache_count("audio_en/a.wav"), 1);
    EXPECT_EQ(run_audio_file_requests(), 2);
    EXPECT_EQ(cache_count("audio_en/a.wav"), -1) << "gone with its last reader";
    EXPECT_EQ(cache_count("audio_en/b.wav"), 1);
}

TEST_F(audio_files, cache_bound_drops_least_recently_used_idle_files_but_not_music) {
    int64_t saved = wav_cache_limit;
    // Each file is 44 + 16000 bytes; room for three.
    wav_cache_limit = 3 * 16044 + 100;
    for (const char* name : {"audio_moh/m.wav", "audio_en/1.wav", "audio_en/2.wav", "audio_en/3.wav"})
        ASSERT_TRUE(write_file(pcm_wav(tone(500, 8000)), str(name)));
    wav_reader music;
    music.open(str("audio_moh/m.wav"), true, true);
    music.close();
    wav_reader r;
    for (const char* name : {"audio_en/1.wav", "audio_en/2.wav"}) {
        r.open(str(name), true);
        r.close();
    }
    run_audio_file_requests();
    EXPECT_EQ(s(get_cache_filenames()), "audio_en/1.wav, audio_en/2.wav, audio_moh/m.wav");
    // 1 is used again, so 2 is now the oldest idle one.
    r.open(str("audio_en/1.wav"), true);
    r.close();
    r.open(str("audio_en/3.wav"), true);
    run_audio_file_requests();
    EXPECT_EQ(s(get_cache_filenames()), "audio_en/1.wav, audio_en/3.wav, audio_moh/m.wav");
    wav_cache_limit = 100;
    r.close();
    run_audio_file_requests();
    EXPECT_EQ(s(get_cache_filenames()), "audio_moh/m.wav") << "music on hold stays";
    wav_cache_limit = saved;
}

TEST_F(audio_files, refused_play_files_play_as_empty) {
    ASSERT_TRUE(write_file(pcm_wav(tone(440, 800)), str("outside.wav")));
    ASSERT_EQ(symlink("/dev/zero", "audio_en/zero.wav"), 0);
    int saved = wav_load_limit;
    wav_load_limit = 1000;
    ASSERT_TRUE(write_file(pcm_wav(tone(440, 800)), str("audio_en/big.wav")));
    struct {
        const char* name;
        const char* line;
    } cases[] = {
        {"outside.wav", "Refusing to play outside.wav"},
        {"../outside.wav", "Refusing to play ../outside.wav"},
        {"/etc/passwd", "Refusing to play /etc/passwd"},
        {"audio_en/zero.wav", ""},
        {"audio_en/big.wav", "audio_en/big.wav is too large to play"},
    };
    for (const auto& c : cases) {
        wav_reader r;
        r.open(str(c.name), false);
        run_audio_file_requests();
        EXPECT_TRUE(r.read_frame(160).empty()) << c.name;
        EXPECT_TRUE(r.is_loaded()) << c.name << ": not waiting for ever";
        if (*c.line) {
            EXPECT_TRUE(logged(c.line)) << c.name;
        }
        r.close();
    }
    wav_load_limit = saved;
}

TEST_F(audio_files, reader_frames_speed_and_position) {
    // Ten frames and half a frame; frame k holds the value k.
    std::vector<int16_t> samples;
    for (int k = 1; k <= 10; k++) samples.insert(samples.end(), 80, int16_t(k));
    samples.insert(samples.end(), 40, int16_t(99));
    ASSERT_TRUE(write_file(pcm_wav(samples), str("audio_en/count.wav")));
    wav_reader r;
    r.open(str("audio_en/count.wav"), false);
    EXPECT_EQ(r.read_frame(160), str(char(0), 160)) << "silence while the thread loads";
    run_audio_file_requests();
    auto first_of = [](const str& f) { return f.empty() ? -1 : int(samples_of(f)[0]); };
    std::vector<int> got;
    for (str f = r.read_frame(160); !f.empty(); f = r.read_frame(160)) got.push_back(first_of(f));
    EXPECT_EQ(r.duration_ms(), 100);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << "the partial frame is not played";

    r.rewind();
    r.set_speed(2);
    got.clear();
    for (str f = r.read_frame(160); !f.empty(); f = r.read_frame(160)) got.push_back(first_of(f));
    EXPECT_EQ(got, (std::vector<int>{1, 3, 5, 7, 9}));

    r.rewind();
    r.set_speed(1);
    for (int i = 0; i < 3; i++) r.read_frame(160);
    r.set_speed(-1);
    got.clear();
    for (int i = 0; i < 6; i++) got.push_back(first_of(r.read_frame(160)));
    EXPECT_EQ(got, (std::vector<int>{4, 3, 2, 1, 0, 0})) << "backwards, then silence";
    EXPECT_EQ(r.speed, 0);
    r.set_speed(1);
    EXPECT_EQ(first_of(r.read_frame(160)), 1);
    r.set_speed(0);
    EXPECT_EQ(first_of(r.read_frame(160)), 0);
    r.set_speed(1);
    EXPECT_EQ(first_of(r.read_frame(160)), 2) << "a pause keeps the position";
    r.skip(50);
    EXPECT_EQ(first_of(r.read_frame(160)), 8);
    r.skip(100000);
    EXPECT_TRUE(r.read_frame(160).empty());
    r.close();
    run_audio_file_requests();

    // Silences: "space2" is 200 ms whatever the speed; "space" alone is a file.
    r.open(str("space2"), false);
    r.set_speed(3);
    int frames = 0;
    for (str f = r.read_frame(160); !f.empty(); f = r.read_frame(160)) {
        EXPECT_EQ(f, str(char(0), 160));
        frames++;
    }
    EXPECT_EQ(frames, 20);
    EXPECT_EQ(r.duration_ms(), 200);
    {
        mutex_hold hold(audio_file_mutex, "test", __LINE__);
        EXPECT_TRUE(audio_file_requests.empty()) << "silence touches no file";
    }
    r.open(str("space"), false);
    EXPECT_EQ(s(r.file), "space");
    EXPECT_FALSE(r.is_loaded());
    r.close();
}

TEST_F(audio_files, every_playable_format_gives_the_tone_and_others_are_refused) {
    std::vector<int16_t> t = tone(697, 1600, 12000);
    str ulaw, alaw, pcm8, flt;
    for (int16_t v : t) {
        ulaw.append_char(char(linear_to_ulaw(v)));
        alaw.append_char(char(linear_to_alaw(v)));
        pcm8.append_char(char((v >> 8) + 128));
        float f = v / 32768.0f;
        flt.append(&f, 4);
    }
    struct {
        const char* name;
        str file;
        bool plays;
    } cases[] = {
        {"audio_en/pcm.wav", pcm_wav(t), true},
        {"audio_en/ulaw.wav", riff(chunk("fmt ", fmt_body(7, 1, 8000, 8)) + chunk("data", ulaw)), true},
        {"audio_en/alaw.wav", riff(chunk("fmt ", fmt_body(6, 1, 8000, 8)) + chunk("data", alaw)), true},
        {"audio_en/pcm8.wav", riff(chunk("fmt ", fmt_body(1, 1, 8000, 8)) + chunk("data", pcm8)), true},
        {"audio_en/float.wav", riff(chunk("fmt ", fmt_body(3, 1, 8000, 32)) + chunk("data", flt)), true},
        {"audio_en/pcm24.wav", riff(chunk("fmt ", fmt_body(1, 1, 8000, 24)) + chunk("data", ulaw + ulaw + ulaw)),
         false},
        {"audio_en/adpcm.wav", riff(chunk("fmt ", fmt_body(2, 1, 8000, 4)) + chunk("data", ulaw)), false},
        {"audio_en/ext.wav", riff(chunk("fmt ", fmt_body(0xfffe, 1, 8000, 16)) + chunk("data", ulaw)), false},
        {"audio_en/text.wav", str("this is not a WAV file at all"), false},
        // The chunk walk: an odd chunk's pad byte, no "fmt ", a chunk of 2 GB.
        {"audio_en/odd.wav",
         riff(chunk("LIST", str("abc")) + chunk("fmt ", fmt_body(1, 1, 8000, 16)) + chunk("data", samples_text(t))),
         true},
        {"audio_en/nofmt.wav", riff(chunk("data", samples_text(t))), false},
        {"audio_en/huge.wav",
         riff(str("JUNK") + le32_text(0x80000000u) + chunk("fmt ", fmt_body(1, 1, 8000, 16)) +
              chunk("data", samples_text(t))),
         false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file(c.file, str(c.name)));
        wav_reader r;
        r.open(str(c.name), false);
        run_audio_file_requests();
        std::vector<int16_t> got = play_all(r);
        if (c.plays) {
            EXPECT_EQ(got.size(), 1600u) << c.name;
            EXPECT_NEAR(frequency_of(got), 697, 5) << c.name;
            EXPECT_NEAR(rms_of(got), 12000 / std::sqrt(2.0), 600) << c.name;
            EXPECT_EQ(r.duration_ms(), 200) << c.name;
            // A G.711 file's samples are its codes as the codec decodes them.
            const bool is_ulaw = std::string(c.name) == "audio_en/ulaw.wav";
            if (is_ulaw || std::string(c.name) == "audio_en/alaw.wav") {
                const str& codes = is_ulaw ? ulaw : alaw;
                int wrong = 0;
                for (size_t i = 0; i < got.size(); i++) {
                    unsigned char code = codes.udata()[i];
                    if (got[i] != (is_ulaw ? ulaw_to_linear(code) : alaw_to_linear(code))) wrong++;
                }
                EXPECT_EQ(wrong, 0) << c.name;
            }
        } else {
            EXPECT_TRUE(got.empty()) << c.name;
        }
        r.close();
    }
    EXPECT_TRUE(logged("audio_en/pcm24.wav has a format the system cannot play (format 1, 24 bits)"));
}

TEST_F(audio_files, gsm_files_decode_a_block_per_four_frames) {
    // A GSM file of the tone, made with the coder the recorder uses.
    std::vector<int16_t> t = tone(1000, 3200, 10000);
    wav49_coder coder;
    str audio;
    for (int b = 0; b < 10; b++) {
        uint8_t block[65];
        coder.encode_block(t.data() + 320 * b, block);
        audio.append(block, 65);
    }
    ASSERT_TRUE(write_file(wav_header(49, audio.length(), false) + audio, str("audio_en/g.wav")));
    wav_reader r;
    r.open(str("audio_en/g.wav"), false);
    run_audio_file_requests();
    ASSERT_EQ(r.read_frame(160).length(), 160);
    EXPECT_EQ(r.decoded.length(), 480);
    EXPECT_EQ(r.position, 65);
    for (int i = 0; i < 3; i++) r.read_frame(160);
    EXPECT_EQ(r.position, 65) << "three frames from the samples held";
    EXPECT_EQ(r.duration_ms(), 400);
    r.rewind();
    r.decoded = str();
    std::vector<int16_t> got = play_all(r);
    EXPECT_EQ(got.size(), 3200u);
    EXPECT_NEAR(frequency_of(std::vector<int16_t>(got.begin() + 320, got.end())), 1000, 10);
    r.skip(200);
    EXPECT_EQ(r.position, 10 * 65) << "skipping stops at the end";
}

TEST_F(audio_files, ulaw_skip_moves_eight_thousand_bytes_a_second) {
    ASSERT_TRUE(write_file(riff(chunk("fmt ", fmt_body(7, 1, 8000, 8)) + chunk("data", str(char(0x7f), 16000))),
                           str("audio_en/u.wav")));
    wav_reader r;
    r.open(str("audio_en/u.wav"), false);
    run_audio_file_requests();
    r.read_frame(160);
    EXPECT_EQ(r.position, 80);
    r.skip(1000);
    EXPECT_EQ(r.position, 8080);
    EXPECT_EQ(r.duration_ms(), 2000);
    r.skip(5000);
    EXPECT_EQ(r.position, 16000);
    EXPECT_TRUE(r.read_frame(160).empty());
}

// The test prompt set of tools/make-prompts: every prompt, played through
// the reader and carried as PCMU (encoded and decoded as on the wire),
// comes out as its own tone, so the tone names the prompt; a "spaceN" of
// a play list is N x 100 ms of silence between two prompts.
TEST_F(audio_files, fixture_prompts_map_back_to_their_names_after_pcmu) {
    std::string source = __FILE__;
    std::string script = source.substr(0, source.rfind("/tests/")) + "/tools/make-prompts";
    std::string command = "python3 '" + script + "' --fixture --root . >/dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0);
    std::vector<std::pair<std::string, int>> tones;
    FILE* list = fopen("prompt-tones.txt", "r");
    ASSERT_NE(list, nullptr);
    char name[256];
    int hz = 0;
    while (fscanf(list, "%255s %d", name, &hz) == 2) tones.push_back({name, hz});
    fclose(list);
    ASSERT_GT(tones.size(), 600u);
    auto over_pcmu = [](const std::vector<int16_t>& v) {
        std::vector<int16_t> out;
        for (int16_t x : v) out.push_back(int16_t(ulaw_to_linear(linear_to_ulaw(x))));
        return out;
    };
    int wrong = 0;
    for (const auto& [file, frequency] : tones) {
        wav_reader r;
        r.open(z(file), false);
        run_audio_file_requests();
        std::vector<int16_t> heard = over_pcmu(play_all(r));
        r.close();
        run_audio_file_requests();
        // The prompt whose tone is nearest to what was heard.
        double f = frequency_of(std::vector<int16_t>(heard.begin() + 80, heard.end() - 80));
        std::string best;
        double distance = 1e9;
        for (const auto& [other, other_hz] : tones)
            if (std::abs(other_hz - f) < distance) {
                distance = std::abs(other_hz - f);
                best = other.substr(other.find('/'));
            }
        if (heard.size() != 1600u || best != file.substr(file.find('/'))) {
            ADD_FAILURE() << file << " heard as " << best << " (" << f << " Hz, " << heard.size() << " samples)";
            if (++wrong > 5) break;
        }
    }

    // A play list: prompt, half a second of silence, prompt.
    std::vector<int16_t> heard;
    for (const char* item : {"audio_en/bi_1.wav", "space5", "audio_en/bi_2.wav"}) {
        wav_reader r;
        r.open(str(item), false);
        run_audio_file_requests();
        std::vector<int16_t> v = play_all(r);
        heard.insert(heard.end(), v.begin(), v.end());
        r.close();
    }
    ASSERT_EQ(heard.size(), 1600u + 4000u + 1600u);
    EXPECT_EQ(rms_of(std::vector<int16_t>(heard.begin() + 1600, heard.begin() + 5600)), 0);
    EXPECT_GT(rms_of(std::vector<int16_t>(heard.begin() + 5600, heard.end())), 1000);
}

// ---- the recorder ---------------------------------------------------------------------

class recorder_test : public wav_test {
protected:
    void SetUp() override {
        wav_test::SetUp();
        clear_bus_queues();
    }
    void TearDown() override {
        clear_bus_queues();
        wav_test::TearDown();
    }
    static void feed(wav_recorder& r, int frames, double hz = 440) {
        std::vector<int16_t> t = tone(hz, frames * 80);
        for (int i = 0; i < frames; i++)
            r.write(samples_text(std::vector<int16_t>(t.begin() + 80 * i, t.begin() + 80 * (i + 1))));
    }
};

TEST_F(recorder_test, pcm_recording_drops_the_start_and_holds_back_the_end) {
    wav_recorder r;
    r.start(str("recordings/short.wav"), wav_recorder::format_ulaw, 60000, false);
    feed(r, 30);
    r.close();
    EXPECT_EQ(run_audio_file_requests(), 1) << "one request creates, writes and finishes";
    EXPECT_EQ(written_reports(), std::vector<std::string>{"recordings/short.wav"});
    str f = load_file(str("recordings/short.wav"));
    ASSERT_EQ(f.length(), 44 + 16 * 160);
    EXPECT_EQ(u32_at(f, 4), uint32_t(16 * 160 + 36));
    EXPECT_EQ(u32_at(f, 40), uint32_t(16 * 160));
    EXPECT_TRUE(is_valid_wav(f));
    if (have_soxi()) {
        EXPECT_EQ(soxi("-r", "recordings/short.wav"), "8000");
        EXPECT_EQ(soxi("-c", "recordings/short.wav"), "1");
        EXPECT_EQ(soxi("-b", "recordings/short.wav"), "16");
        EXPECT_EQ(soxi("-e", "recordings/short.wav"), "Signed Integer PCM");
        EXPECT_EQ(soxi("-D", "recordings/short.wav"), "0.160000") << "16 frames of 10 ms";
    }
}

TEST_F(recorder_test, limits_and_blocks) {
    // Duration 1 s: 100 frames at most.
    wav_recorder r;
    r.start(str("recordings/limit.wav"), wav_recorder::format_ulaw, 100, false);
    feed(r, 300);
    r.close();
    run_audio_file_requests();
    EXPECT_EQ(load_file(str("recordings/limit.wav")).length(), 44 + 16000);

    // Ten seconds of PCM: two blocks of 64160 bytes on the way, the rest at the end.
    r.start(str("recordings/ten.wav"), wav_recorder::format_ulaw, 60000, false);
    feed(r, 1000);
    std::vector<int> sizes;
    {
        mutex_hold hold(audio_file_mutex, "test", __LINE__);
        for (const audio_file_request& q : audio_file_requests) sizes.push_back(q.data.length());
        ASSERT_EQ(audio_file_requests.size(), 2u);
        EXPECT_TRUE(audio_file_requests.front().create);
        EXPECT_FALSE(audio_file_requests.back().create);
    }
    EXPECT_EQ(sizes, (std::vector<int>{64160, 64160}));
    r.close();
    run_audio_file_requests();
    EXPECT_EQ(load_file(str("recordings/ten.wav")).length(), 44 + (1000 - 2 - 12) * 160);
    EXPECT_EQ(written_reports(), (std::vector<std::string>{"recordings/limit.wav", "recordings/ten.wav"}));
}

TEST_F(recorder_test, a_recording_cut_off_gets_its_sizes_at_the_next_start) {
    // Six seconds of GSM: its first 4 s reach the file on the way, as they
    // do for PCM, and the recording is never closed (the process is killed).
    wav_recorder r;
    r.start(str("recordings/cut.wav"), wav_recorder::format_gsm, 60000, false);
    feed(r, 600, 800);
    run_audio_file_requests();
    str f = load_file(str("recordings/cut.wav"));
    ASSERT_EQ(f.length(), 60 + 101 * 65);
    EXPECT_EQ(u32_at(f, 4), 0u);
    EXPECT_EQ(u32_at(f, 56), 0u);
    // PCM cut off after its first block, and one whose data size is beyond
    // the file (cut off by the disk); a finished recording stays as it is.
    wav_recorder p;
    ASSERT_EQ(mkdir("recordings/2026", 0755), 0);
    p.start(str("recordings/2026/pcm.wav"), wav_recorder::format_ulaw, 60000, false);
    feed(p, 500);
    run_audio_file_requests();
    wav_recorder whole;
    whole.start(str("recordings/whole.wav"), wav_recorder::format_gsm, 60000, false);
    feed(whole, 200, 800);
    whole.close();
    run_audio_file_requests();
    str finished = load_file(str("recordings/whole.wav"));
    str beyond = finished.left(finished.length() - 100);
    ASSERT_TRUE(write_file(beyond, str("recordings/beyond.wav")));

    EXPECT_EQ(finish_cut_off_recordings(str("recordings")), 3);
    f = load_file(str("recordings/cut.wav"));
    ASSERT_EQ(f.length(), 60 + 101 * 65 + 1) << "the pad byte after odd audio";
    EXPECT_EQ(u32_at(f, 56), 101u * 65);
    EXPECT_EQ(u32_at(f, 48), 101u * 320);
    EXPECT_EQ(u32_at(f, 4), uint32_t(f.length() - 8));
    EXPECT_TRUE(is_valid_wav(f));
    f = load_file(str("recordings/2026/pcm.wav"));
    EXPECT_EQ(u32_at(f, 40), uint32_t(f.length() - 44));
    EXPECT_TRUE(is_valid_wav(f));
    f = load_file(str("recordings/beyond.wav"));
    EXPECT_EQ(u32_at(f, 56), uint32_t((beyond.length() - 60) / 65 * 65));
    EXPECT_TRUE(load_file(str("recordings/whole.wav")).equals(finished));
    EXPECT_EQ(finish_cut_off_recordings(str("recordings")), 0) << "once finished, nothing more to do";
    p.close();
    r.close();
}

TEST_F(recorder_test, gsm_recording_has_its_fact_chunk_and_pad_byte) {
    wav_recorder r;
    r.start(str("recordings/g.wav"), wav_recorder::format_gsm, 60000, false);
    feed(r, 200, 800);
    r.close();
    run_audio_file_requests();
    str f = load_file(str("recordings/g.wav"));
    // 186 frames reach the coder: 46 blocks, the carry of 2 frames is lost.
    ASSERT_EQ(f.length(), 60 + 2990);
    EXPECT_EQ(u32_at(f, 56), 2990u);
    EXPECT_EQ(u32_at(f, 48), 46u * 320);
    EXPECT_EQ(u32_at(f, 4), 2990u + 52);
    if (have_soxi()) {
        EXPECT_EQ(soxi("-e", "recordings/g.wav"), "GSM");
        EXPECT_EQ(soxi("-r", "recordings/g.wav"), "8000");
        EXPECT_EQ(soxi("-c", "recordings/g.wav"), "1");
        EXPECT_EQ(soxi("-s", "recordings/g.wav"), "14720");
        EXPECT_EQ(soxi("-D", "recordings/g.wav"), "1.840000");
    }

    // One block: an odd data length gets the pad byte.
    r.start(str("recordings/one.wav"), wav_recorder::format_gsm, 60000, false);
    feed(r, 2 + 12 + 4);
    r.close();
    run_audio_file_requests();
    f = load_file(str("recordings/one.wav"));
    ASSERT_EQ(f.length(), 60 + 65 + 1);
    EXPECT_EQ(u32_at(f, 4), 118u);
    EXPECT_EQ(u32_at(f, 56), 65u);
    EXPECT_EQ(u32_at(f, 48), 320u);
    EXPECT_TRUE(is_valid_wav(f));
    if (have_soxi()) {
        EXPECT_EQ(soxi("-s", "recordings/one.wav"), "320");
        EXPECT_EQ(soxi("-e", "recordings/one.wav"), "GSM");
    }

    // The recorded tone comes back from the reader.
    wav_reader back;
    back.open(str("recordings/g.wav"), false);
    run_audio_file_requests();
    std::vector<int16_t> got = play_all(back);
    EXPECT_EQ(got.size(), 46u * 320);
    EXPECT_NEAR(frequency_of(std::vector<int16_t>(got.begin() + 640, got.end())), 800, 10);
}

TEST_F(recorder_test, appending_updates_the_whole_header_and_keeps_blocks_aligned) {
    // A GSM file of one block (odd: with its pad byte), then 2 more blocks.
    wav_recorder r;
    r.start(str("recordings/a.wav"), wav_recorder::format_gsm, 60000, false);
    feed(r, 18);
    r.close();
    run_audio_file_requests();
    ASSERT_EQ(load_file(str("recordings/a.wav")).length(), 60 + 65 + 1);
    r.start(str("recordings/a.wav"), wav_recorder::format_gsm, 60000, true);
    feed(r, 2 + 12 + 8);
    r.close();
    run_audio_file_requests();
    str f = load_file(str("recordings/a.wav"));
    ASSERT_EQ(f.length(), 60 + 3 * 65 + 1);
    EXPECT_EQ(u32_at(f, 56), 195u) << "the whole file's audio, not only the new part";
    EXPECT_EQ(u32_at(f, 48), 3u * 320);
    EXPECT_EQ(u32_at(f, 4), 195u + 52 + 1);
    if (have_soxi()) {
        EXPECT_EQ(soxi("-s", "recordings/a.wav"), "960");
    }

    // PCM onto PCM: the sizes cover both.
    r.start(str("recordings/p.wav"), wav_recorder::format_ulaw, 60000, false);
    feed(r, 24);
    r.close();
    run_audio_file_requests();
    r.start(str("recordings/p.wav"), wav_recorder::format_ulaw, 60000, true);
    feed(r, 34);
    r.close();
    run_audio_file_requests();
    f = load_file(str("recordings/p.wav"));
    EXPECT_EQ(f.length(), 44 + 30 * 160);
    EXPECT_EQ(u32_at(f, 40), 30u * 160);
    EXPECT_EQ(written_reports(), (std::vector<std::string>{"recordings/a.wav", "recordings/a.wav", "recordings/p.wav",
                                                           "recordings/p.wav"}));

    // GSM onto PCM cannot be joined: not reported as written, file untouched.
    clear_bus_queues();
    str before = load_file(str("recordings/p.wav"));
    r.start(str("recordings/p.wav"), wav_recorder::format_gsm, 60000, true);
    feed(r, 40);
    r.close();
    run_audio_file_requests();
    EXPECT_TRUE(written_reports().empty());
    EXPECT_EQ(load_file(str("recordings/p.wav")), before);
}

TEST_F(recorder_test, failed_writes_are_never_reported_as_written) {
    wav_recorder r;
    // The folder does not exist: the file cannot be created.
    r.start(str("recordings/missing/x.wav"), wav_recorder::format_ulaw, 60000, false);
    feed(r, 500);
    r.close();
    run_audio_file_requests();
    EXPECT_TRUE(written_reports().empty());
    EXPECT_TRUE(logged("audio: Cannot open recordings/missing/x.wav for writing"));
    // A name outside the recordings: refused.
    r.start(str("../x.wav"), wav_recorder::format_ulaw, 60000, false);
    feed(r, 30);
    r.close();
    run_audio_file_requests();
    EXPECT_TRUE(written_reports().empty());
    EXPECT_NE(file_type(str("../x.wav")), str::c_file);
    // A file that fails part way: blocks after the failure are not written
    // into a file with a hole; the end is not reported.
    if (geteuid() != 0) {
        r.start(str("recordings/ro.wav"), wav_recorder::format_ulaw, 60000, false);
        feed(r, 500);
        run_audio_file_requests();
        ASSERT_EQ(chmod("recordings/ro.wav", 0444), 0);
        feed(r, 500);
        r.close();
        run_audio_file_requests();
        EXPECT_TRUE(written_reports().empty());
    }
}

TEST_F(recorder_test, renaming_a_running_recording) {
    wav_recorder r;
    r.start(str("recordings/tmp.wav"), wav_recorder::format_ulaw, 60000, false);
    feed(r, 450);
    change_filename(r, str("recordings/2026/final.wav"));
    feed(r, 450);
    r.close();
    run_audio_file_requests();
    EXPECT_NE(file_type(str("recordings/tmp.wav")), str::c_file);
    str f = load_file(str("recordings/2026/final.wav"));
    EXPECT_EQ(f.length(), 44 + (900 - 14) * 160);
    EXPECT_EQ(u32_at(f, 40), uint32_t((900 - 14) * 160));
    EXPECT_EQ(written_reports(), std::vector<std::string>{"recordings/2026/final.wav"});
}

}  // namespace
