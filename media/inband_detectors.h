// What a call port's receive path runs on its decoded audio: the DTMF
// detector (keys in band, the fax calling tone) and the hang-up tone
// detector, each only while the port needs it. A port that needs neither
// (the usual case: keys come as telephone events) pays one test per frame.
// Server side under srv_run_mutex on the RTP thread.
#pragma once

#include "core/str.h"
#include "media/dtmf.h"
#include "media/tone_detector.h"

struct inband_detectors {
    // The needs first: every packet's receive asks them, and only a port
    // that needs a detector reads further.
    bool keys_in_band = false;   // report DTMF keys found in the audio
    bool fax_detection = false;  // report the calling tone as "F"
    bool hangup_tone = false;    // watch for the network's hang-up tone
    bool trace = false;          // the setting show_gain, read per call
    dtmf_detector dtmf;
    tone_detector tone;

    // Both detectors back to their start, every need off; the tone
    // detector takes the thresholds (settings tone_thres, tone_repeat).
    void prepare(int tone_threshold, int tone_cycle_limit, bool trace_powers);
    // The same with the settings tone_thres, tone_repeat (each its default
    // 50 and 5 when not a number) and show_gain, read now: what a port
    // runs when it is prepared for a call.
    void prepare_for_call();
    // Switches the needs; a detector switched on starts from a reset, so
    // nothing it half-saw before counts.
    void set_needs(bool keys, bool fax, bool tone_watch);
    bool active() const { return keys_in_band || fax_detection || (hangup_tone && !tone.detected); }

    // One decoded frame of 16-bit samples (10 or 20 ms; any length works).
    // Returns the symbols the port must act on, in order: the keys "0"-"9",
    // "*", "#", "A"-"D" when keys are wanted, "F" when fax detection is on.
    // The hang-up decision is `tone.detected`.
    str feed(const str& samples);
};

// The DTMF event number of a key symbol: "0"-"9" 0-9, "*" 10, "#" 11,
// "A"-"D" 12-15; -1 for anything else.
int dtmf_event_of(char key);
