// The in-band tone detector: watches the decoded audio a call port receives
// for the tone a network plays after the far end hung up, steady or in an
// on/off cadence (busy, congestion), in 80 ms blocks. Once it has decided
// it raises `detected` and ignores all further audio until reset. One per
// call port, server side under srv_run_mutex on the RTP thread.
#pragma once

#include <cstdint>

#include "core/str.h"

class tone_detector {
public:
    static constexpr int block_samples = 640;
    static constexpr int bins = 7;

    int32_t block[block_samples];
    int fill = 0;
    int64_t powers[bins] = {};
    char previous_symbol = 'n';
    int run = 0;
    int cycles = 0;
    bool detected = false;
    int cycle_limit = 5;
    int power_threshold = 50;

    tone_detector() { reset(); }
    void reset();
    void set_thresholds(int threshold, int limit) {
        power_threshold = threshold;
        cycle_limit = limit;
    }
    // Feeds 16-bit samples and updates the decision.
    void check(const str& samples);

    // The symbol of one block already scaled by the gain: 's' silence,
    // '0'-'4' one tone of 350, 400, 425, 440 or 450 Hz, 'd' 480+620 Hz,
    // 'n' anything else.
    char classify(const int32_t* samples);

private:
    void step(char s);
};

// The gain of the tone detector (setting tone_gain, 1/256 units), read on
// first use and kept for the life of the process.
int tone_detector_gain();
