// The conference mixer: each member hears everybody else and the
// announcement but never itself, sums clip at full scale, the speech gate
// keeps quiet listeners' noise out, at most six frames wait, announcements
// play in order, and a conference without members delivers nothing.
#include <map>

#include "media/confmix.h"
#include "wav_fixture.h"

namespace {

std::map<int, std::vector<str>> delivered;
std::vector<std::string> slot_calls;

// Power of one frequency in the samples (Goertzel), relative to the
// samples' own power.
double share_of(const std::vector<int16_t>& v, double hz) {
    double w = 2 * M_PI * hz / 8000.0, c = 2 * std::cos(w), s1 = 0, s2 = 0, total = 0;
    for (int16_t x : v) {
        double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        total += double(x) * x;
    }
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return total == 0 ? 0 : 2 * power / (total * v.size());
}

str constant_frame(int value) { return samples_text(std::vector<int16_t>(80, int16_t(value))); }

class confmix_test : public wav_test {
protected:
    void SetUp() override {
        wav_test::SetUp();
        delivered.clear();
        slot_calls.clear();
        confmix_hooks.deliver = [](int port, const str& frame) { delivered[port].push_back(frame); };
        confmix_hooks.attach = [](int port) { slot_calls.push_back("attach " + std::to_string(port)); };
        confmix_hooks.detach = [](int port) { slot_calls.push_back("detach " + std::to_string(port)); };
    }
    void TearDown() override {
        confmixs.clear();
        confmix_hooks = confmix_hooks_table();
        wav_test::TearDown();
    }
    static std::vector<int16_t> heard(int port) {
        std::vector<int16_t> out;
        for (const str& f : delivered[port]) {
            std::vector<int16_t> v = samples_of(f);
            out.insert(out.end(), v.begin(), v.end());
        }
        return out;
    }
};

TEST_F(confmix_test, three_members_each_hear_the_other_two_and_not_themselves) {
    confmix& c = confmix_of(7);
    const int ports[3] = {3, 10, 200};
    const double hz[3] = {440, 1000, 1633};
    for (int p : ports) c.add_member(p);
    EXPECT_TRUE(c.tick.is_active()) << "the tick starts with the first member";
    EXPECT_EQ(slot_calls, (std::vector<std::string>{"attach 3", "attach 10", "attach 200"}));
    std::vector<int16_t> t[3];
    for (int k = 0; k < 3; k++) t[k] = tone(hz[k], 8000, 6000);
    for (int frame = 0; frame < 100; frame++) {
        for (int k = 0; k < 3; k++)
            c.put_frame(ports[k],
                        samples_text(std::vector<int16_t>(t[k].begin() + 80 * frame, t[k].begin() + 80 * (frame + 1))));
        c.mix_step();
    }
    for (int k = 0; k < 3; k++) {
        std::vector<int16_t> v = heard(ports[k]);
        ASSERT_EQ(v.size(), 8000u);
        for (int j = 0; j < 3; j++) {
            if (j == k)
                EXPECT_LT(share_of(v, hz[j]), 0.01) << ports[k] << " hears itself";
            else
                EXPECT_GT(share_of(v, hz[j]), 0.4) << ports[k] << " does not hear " << ports[j];
        }
    }
    // The tick runs two steps and stays on its 20 ms grid.
    delivered.clear();
    // Due well ahead, so that a slow run cannot fall off the grid (the tick
    // then starts again from the present time, which is meant).
    c.next_due = rtimestamp::current();
    c.next_due += rtimestamp::from_ms(1000);
    rtimestamp due = c.next_due;
    confmix::next_sample(7);
    EXPECT_EQ(delivered[3].size(), 2u);
    EXPECT_EQ(c.next_due.value - due.value, 20 * 1000000LL);
}

TEST_F(confmix_test, sums_clip_at_full_scale_without_wrapping) {
    confmix& c = confmix_of(1);
    for (int p : {1, 2, 3}) c.add_member(p);
    c.put_frame(1, constant_frame(20000));
    c.put_frame(2, constant_frame(20000));
    c.mix_step();
    EXPECT_EQ(samples_of(delivered[3][0]), std::vector<int16_t>(80, 32767));
    EXPECT_EQ(samples_of(delivered[1][0]), std::vector<int16_t>(80, 20000));
    c.put_frame(1, constant_frame(-20000));
    c.put_frame(2, constant_frame(-20000));
    c.mix_step();
    EXPECT_EQ(samples_of(delivered[3][1]), std::vector<int16_t>(80, -32768));
    EXPECT_EQ(frame_peak(constant_frame(-20000)), 0) << "negative samples have peak 0";
}

TEST_F(confmix_test, a_single_member_hears_silence_and_six_frames_wait_at_most) {
    confmix& c = confmix_of(2);
    c.add_member(5);
    c.add_member(600);
    c.add_member(-1);
    EXPECT_EQ(c.members.size(), 1u) << "ports outside 0..511 are ignored";
    for (int i = 0; i < 7; i++) c.put_frame(5, constant_frame(3000 + i));
    EXPECT_EQ(c.members[5].waiting(), 6);
    for (int i = 0; i < 7; i++) c.mix_step();
    ASSERT_EQ(delivered[5].size(), 7u);
    for (const str& f : delivered[5]) EXPECT_EQ(f, str(char(0), 160));
}

TEST_F(confmix_test, the_gate_keeps_a_quiet_listener_out_but_it_still_hears) {
    confmix& c = confmix_of(3);
    c.add_member(1);  // talks
    c.add_member(2);  // only line noise
    std::vector<int16_t> noise(80);
    for (int i = 0; i < 80; i++) noise[i] = int16_t((i * 37) % 200 - 100);
    std::vector<int16_t> speech = tone(500, 16000, 12000);
    for (int frame = 0; frame < 200; frame++) {
        c.put_frame(1,
                    samples_text(std::vector<int16_t>(speech.begin() + 80 * frame, speech.begin() + 80 * (frame + 1))));
        c.put_frame(2, samples_text(noise));
        c.mix_step();
    }
    // Late in the call the talker no longer gets the listener's noise.
    EXPECT_EQ(delivered[1].back(), str(char(0), 160));
    std::vector<int16_t> all = heard(2);
    std::vector<int16_t> late(all.end() - 800, all.end());
    EXPECT_GT(share_of(late, 500), 0.9) << "the listener hears the talker";
    // Reset (a key press) clears the waiting frames and the levels.
    c.put_frame(1, constant_frame(1));
    c.reset_member(1);
    EXPECT_EQ(c.members[1].waiting(), 0);
    EXPECT_EQ(c.members[1].input_level, 0);
}

TEST_F(confmix_test, announcements_play_in_order_into_every_member) {
    const double hz[3] = {350, 770, 1470};
    const char* names[3] = {"audio_en/a.wav", "audio_en/b.wav", "audio_en/c.wav"};
    for (int k = 0; k < 3; k++) ASSERT_TRUE(write_file(pcm_wav(tone(hz[k], 800)), str(names[k])));
    confmix& c = confmix_of(4);
    c.add_member(9);
    c.play_announcement(str("audio_en/a.wav audio_en/b.wav"));
    c.play_announcement(str("audio_en/c.wav"));
    EXPECT_EQ(s(c.queue), "audio_en/b.wav audio_en/c.wav");
    for (int i = 0; i < 60; i++) {
        run_audio_file_requests();
        c.mix_step();
    }
    std::vector<int16_t> v = heard(9);
    // Each file is 10 frames; between files one step adds nothing.
    std::vector<int> found;
    for (size_t at = 0; at + 800 <= v.size(); at += 80) {
        std::vector<int16_t> part(v.begin() + at, v.begin() + at + 800);
        for (int k = 0; k < 3; k++)
            if (share_of(part, hz[k]) > 0.95 && (found.empty() || found.back() != k)) found.push_back(k);
    }
    EXPECT_EQ(found, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(c.announcement.file.empty());
}

TEST_F(confmix_test, no_output_after_the_last_member_left) {
    confmix& c = confmix_of(5);
    c.add_member(1);
    c.add_member(2);
    c.remove_member(1);
    c.remove_member(2);
    EXPECT_FALSE(c.tick.is_active());
    EXPECT_EQ(slot_calls.back(), "detach 2");
    confmix::next_sample(5);
    confmixs.erase(5);
    confmix::next_sample(5);
    EXPECT_TRUE(delivered.empty());
}

}  // namespace
