// Shared by the WAV tests: a fresh working directory with the audio and
// recordings folders for each test, the log captured, the audio file
// requests and the cache emptied; builders of WAV files and tones, and a
// frequency estimate of decoded samples.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/file.h"
#include "media/audio_file_jobs.h"
#include "media/wav_format.h"
#include "tests/log_capture.h"
#include "tests/test_text.h"

inline uint32_t u32_at(const str& s, int at) {
    const uint8_t* p = s.udata() + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int u16_at(const str& s, int at) { return s.udata()[at] | s.udata()[at + 1] << 8; }

inline str le32_text(uint32_t v) { return str(char(v), char(v >> 8), char(v >> 16), char(v >> 24)); }
inline str le16_text(int v) { return str(char(v), char(v >> 8)); }
inline str chunk(const char* id, const str& body) {
    str out = str(id) + le32_text(uint32_t(body.length())) + body;
    if (body.length() & 1) out.append_char(0);
    return out;
}
// A "fmt " body: tag, channels, rate, bits.
inline str fmt_body(int tag, int channels, int rate, int bits) {
    int align = channels * (bits ? bits / 8 : 1);
    return le16_text(tag) + le16_text(channels) + le32_text(uint32_t(rate)) + le32_text(uint32_t(rate * align)) +
           le16_text(align) + le16_text(bits);
}
inline str riff(const str& chunks) { return str("RIFF") + le32_text(uint32_t(chunks.length() + 4)) + "WAVE" + chunks; }

// Samples of a tone, host order.
inline std::vector<int16_t> tone(double hz, int count, int amplitude = 8000) {
    std::vector<int16_t> v(count);
    for (int i = 0; i < count; i++) v[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * i / 8000.0)));
    return v;
}
inline str samples_text(const std::vector<int16_t>& v) { return str(v.data(), int(v.size() * 2)); }
inline std::vector<int16_t> samples_of(const str& s) {
    std::vector<int16_t> v(s.length() / 2);
    if (!v.empty()) std::memcpy(v.data(), s.data(), v.size() * 2);
    return v;
}
inline str pcm_wav(const std::vector<int16_t>& samples) {
    return riff(chunk("fmt ", fmt_body(1, 1, 8000, 16)) + chunk("data", samples_text(samples)));
}
// Frequency of a steady tone from its rising zero crossings.
inline double frequency_of(const std::vector<int16_t>& v) {
    int first = -1, last = -1, rises = 0;
    for (size_t i = 1; i < v.size(); i++)
        if (v[i - 1] < 0 && v[i] >= 0) {
            if (first < 0) first = int(i);
            last = int(i);
            rises++;
        }
    if (rises < 2) return 0;
    return (rises - 1) * 8000.0 / (last - first);
}
inline double rms_of(const std::vector<int16_t>& v) {
    double sum = 0;
    for (int16_t x : v) sum += double(x) * x;
    return v.empty() ? 0 : std::sqrt(sum / v.size());
}

class wav_test : public ::testing::Test {
protected:
    std::string old_dir;
    std::string dir;
    log_capture log;

    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_dir = cwd;
        char tmpl[] = "/tmp/tarvelo_wav_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chdir(tmpl), 0);
        make_parent_directories(str("recordings/x"));
        make_parent_directories(str("audio_en/x"));
        make_parent_directories(str("audio_moh/x"));
        drop_requests();
    }
    void TearDown() override {
        drop_requests();
        wav_cache_keep_all = false;
        ASSERT_EQ(chdir(old_dir.c_str()), 0);
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    static void drop_requests() {
        {
            mutex_hold hold(audio_file_mutex, "wav_test", __LINE__);
            audio_file_requests.clear();
        }
        mutex_hold hold(wav_cache_mutex, "wav_test", __LINE__);
        wav_cache.clear();
    }
    static int cache_count(const char* name) {
        mutex_hold hold(wav_cache_mutex, "wav_test", __LINE__);
        auto it = wav_cache.find(str(name));
        return it == wav_cache.end() ? -1 : it->second.open_count;
    }
    bool logged(const std::string& part) { return log_capture::count_in(log_capture::logged(), part) > 0; }
    // Everything the reader yields until the end (at most limit frames).
    static std::vector<int16_t> play_all(wav_reader& r, int limit = 100000) {
        std::vector<int16_t> out;
        for (int i = 0; i < limit; i++) {
            str f = r.read_frame(160);
            if (f.empty()) break;
            std::vector<int16_t> v = samples_of(f);
            out.insert(out.end(), v.begin(), v.end());
        }
        return out;
    }
};
