// The view of a "starcode" call object: a call whose dialled number is one
// of its domain's star codes. It runs the code, answers the caller, plays
// the prompts of the result one after another and ends the call after the
// last one. Built for one event, written back once when it goes out of
// scope. Control side, under ctrl_run_mutex; the ports are reached through
// bus posts only.
#pragma once

#include "core/str.h"

class starcode_cobj {
public:
    int cobj = 0;    // 0 once the call was handed to another application
    int leg = 0;     // the primary leg, the leg of the user who dialled
    int iu = 0;      // the owner, the user who dialled
    int domain = 0;  // the owner's domain
    str is;          // result tag or dialogue state
    str queue;       // `if`: prompt names still to play, blank-separated
    str i1, i2, i3;  // registers of the result and the dialogue

    explicit starcode_cobj(int call_object);
    ~starcode_cobj();
    starcode_cobj(const starcode_cobj&) = delete;
    starcode_cobj& operator=(const starcode_cobj&) = delete;

    // Runs a dialled code: ends the other legs, answers, interprets the
    // code and plays the prompts of its result.
    void execute(const str& dialled, bool pin_ok);
    // Plays the next prompt of the queue; false when the queue is empty.
    bool play_next_prompt();
    void stop_prompt();
    void hangup();
    // End of playback on the primary leg.
    void on_eof();
    // A leg of the call hung up.
    void on_hangup(int hung_up_leg, int primary_leg);
    // A hold of the caller's leg treats the call as connected.
    bool is_connected() const { return true; }

private:
    str raw_is, raw_if, raw_i1, raw_i2, raw_i3;
    str leg_id() const;
};

// The prompt list of the view's state, prompt names joined by blanks.
str starcode_prompt(const starcode_cobj& view);
