// The view of a "starcode" call object: a call whose dialled number is one
// of its domain's star codes. It runs the code, answers the caller, plays
// the prompts of the result one after another and ends the call after the
// last one. Built for one event, written back once when it goes out of
// scope. Control side, under ctrl_run_mutex; the ports are reached through
// bus posts only.
#pragma once

#include "apps/common/cobj_view.h"
#include "core/str.h"

// The view's leg is the primary leg, the leg of the user who dialled.
class starcode_cobj : public cobj_view {
public:
    int iu = 0;      // the owner, the user who dialled
    int domain = 0;  // the owner's domain
    str state;       // result tag or dialogue state
    str queue;       // prompt names still to play, blank-separated
    str argument;    // of the result (a number, a target, a record target), then the keys typed in the dialogue
    str code;        // the dialled code whose PIN is asked, or its rest; the remote forwarding's wrong PINs
    str target;      // the extension a remote forwarding is for; the wrong PINs of a code's PIN
    static constexpr cobj_field<starcode_cobj> fields[] = {
        text_field(cobj_slot::is, &starcode_cobj::state),    text_field(cobj_slot::if_, &starcode_cobj::queue),
        text_field(cobj_slot::i1, &starcode_cobj::argument), text_field(cobj_slot::i2, &starcode_cobj::code),
        text_field(cobj_slot::i3, &starcode_cobj::target),
    };

    // Leg 0 means the call object's primary leg.
    explicit starcode_cobj(int call_object, int leg_row = 0);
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
    // Gives the call up to the application it is handed to: the view
    // writes nothing back after; returns the call object.
    int hand_over();
    // Makes the state current, with its side effects, and starts its
    // prompts.
    void enter_state(const str& next);
    // End of playback on the primary leg.
    void on_eof();
    // A key of the caller in the dialogue that some results open.
    void on_dtmf(const str& key);
    // A leg of the call hung up.
    void on_hangup(int hung_up_leg, int primary_leg);
    // A hold of the caller's leg treats the call as connected.
    bool is_connected() const { return true; }

    void stop_recording();
    void remember_playing(const str& files);
    // Whether the end of playback being handled is that of the prompt
    // played last (true outside such an event).
    bool is_current_eof() const;
};

// The record target of the states "prerec" and "record": where a
// recorded prompt goes and what its column holds with and without it.
struct record_spec {
    str table;
    int row = 0;
    str file, column;
    str recorded, deleted;  // decoded; empty recorded means the file name
};
// Splits the target's text; false unless it names a row of a table and a
// column that star codes may record into, and a file.
bool parse_record_spec(const str& spec, record_spec& out);

// The prompt list of the view's state, prompt names joined by blanks.
str starcode_prompt(const starcode_cobj& view);
// Entry n (from 0) of the extension's callback list; empty when there is
// none.
str callback_list_entry(int user, int n);

// The wake-up time typed so far is complete: "hmm" or "hhmm" with valid
// minutes (and hours), three digits only when no fourth can follow or the
// caller ended with "#".
bool wakeup_time_complete(const str& digits, bool terminated);
// Stores the typed time as the owner's wake-up time ("h:mm"; empty removes
// it) and returns it.
str set_wakeup_time(int owner, const str& digits);
// The phones of the desk an extension hot-desks to show its message
// waiting, or again their own.
void send_hot_desk_mwi(int extension);
void restore_hot_desk_mwi(int extension);
// The owner's first parked call takes the second's party: the two parked
// parties talk to each other.
void join_parked_calls(int owner, int first, int second);
// The parked call joins the room; "trans", or "unavail" when there is no
// room or the call has no party.
str join_parked_call_to_conference(starcode_cobj& view, int call_object, int room);
