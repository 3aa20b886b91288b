// In-band DTMF: the detector finds key presses and the fax calling tone
// (1100 Hz, "F") in decoded audio, 20 ms block by block; the generator
// makes the dual tone of a key in 10 ms frames. Both work on 16-bit linear
// samples at 8000 Hz in host byte order. One of each per call port, server
// side under srv_run_mutex on the RTP thread.
#pragma once

#include <cstdint>

#include "core/str.h"

class dtmf_detector {
public:
    static constexpr int block_samples = 160;
    static constexpr int bins = 9;
    // A block whose samples' absolute values (after the gain) sum to less
    // than this is silence without its filters: none can reach power 50.
    static constexpr int64_t quiet_sum = 240000;

    int32_t block[block_samples];
    int fill = 0;
    int64_t powers[bins] = {};  // of the last block whose filters ran
    char history[3];
    str detected;

    dtmf_detector() { reset(); }
    void reset();
    // Feeds 16-bit samples (any number, pieces fill the block across
    // calls); each full block is classified and may add a symbol to the
    // detected text. With trace, the powers of each block that is not "?"
    // go to the media log at level 9.
    void process(const str& samples, bool trace);
    // The accepted symbols since the last call: keys "0"-"9", "*", "#",
    // "A"-"D", "F" for the fax calling tone, " " for silence, "?" otherwise.
    str take_digits();
    // The symbol of the last three blocks when they agree, else '?'.
    char last_digit() const;

    // The symbol of one block of samples already scaled by the gain.
    static char classify(const int32_t* samples, int64_t* powers_out);
    // The symbol that a block's nine filter powers show.
    static char symbol_of_powers(const int64_t* powers);
};

class dtmf_generator {
public:
    int row_position = 0;
    int column_position = 0;
    int digit = 0;

    void reset() { row_position = column_position = 0; }
    // 80 samples (160 bytes) of the digit's tone: 0-9, 10 "*", 11 "#";
    // any other number gives silence and changes nothing.
    str next_frame(int digit_number);
};

// The gain of the DTMF detector (setting dtmf_gain, 1/256 units), read on
// first use and kept for the life of the process.
int dtmf_detector_gain();
