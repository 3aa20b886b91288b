// The conference mixer: every 20 ms each member gets two 10 ms frames, the
// sum of all other members' speech plus an announcement, clipped to 16
// bits. A speech gate keeps a quiet member's line noise out of the sum
// while it only listens. Server side, under srv_run_mutex; the tick runs on
// rtp_thread_queue.
#pragma once

#include <cstdint>
#include <map>
#include <type_traits>

#include "core/clock.h"
#include "core/str.h"
#include "core/timer.h"
#include "media/audio_file_jobs.h"

// What the mixer needs of the call ports: bind and free the conference leg
// slot of a member's port, and hand it one output frame of 16-bit samples.
// Entries left empty do nothing.
struct confmix_hooks_table {
#define HOOK(name, use, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
#include "media/confmix_hooks.def"
#undef HOOK
};
extern confmix_hooks_table confmix_hooks;

struct confmix_member {
    int write_index = 0;
    int read_index = 0;
    str slots[8];
    str current;
    int input_level = 0;
    int output_level = 0;
    int floor = 1024;

    int waiting() const { return (write_index - read_index + 8) % 8; }
    // Whether the frame may enter the mix; updates the levels and the floor.
    bool gate(const str& frame);
};

struct confmix {
    int number = 0;
    timeout tick;
    rtimestamp next_due;
    wav_reader announcement;
    str queue;  // further announcements, separated by single spaces
    bool mute = false;
    std::map<int, confmix_member> members;

    confmix() = default;
    explicit confmix(int conference) : number(conference) {}

    void add_member(int port);
    void remove_member(int port);
    void put_frame(int port, const str& frame);
    void reset_member(int port);
    void play_announcement(const str& names);
    // One 10 ms step: every member's output frame.
    void mix_step();
    // The tick: two steps, then the next tick on the 20 ms grid.
    static void next_sample(uintptr_t conference);

private:
    void schedule_tick();
};

// By conference number.
extern std::map<int, confmix> confmixs;
int confmixs_size();
// The conference of that number, created when missing.
confmix& confmix_of(int number);

// Largest sample of a frame, from 0: negative samples do not count.
int frame_peak(const str& frame);
