// The call applications: each application that takes typed call objects
// (the attendant, the external call, the mailbox, ...) describes itself
// once in a call_app, and the server's wiring registers it at start-up.
// Call control hands every event of a call to the application of the call
// object's type; where the application leaves an entry empty, or no
// application has the type, call control does the default work itself.
// Registered before the threads start, read on the control side only.
#pragma once

#include "core/str.h"

struct dialog_response;

// Which of its legs' events an application hears besides its entries: the
// primary leg is the party the application serves, the called legs are
// the parties it rings.
enum call_app_flag : unsigned {
    app_keys_of_caller = 1u << 0,       // keys pressed on the primary leg
    app_keys_of_called = 1u << 1,       // keys pressed on a called leg
    app_eof_of_caller = 1u << 2,        // end of a playback on the primary leg
    app_eof_of_called = 1u << 3,        // end of a playback on a called leg
    app_keeps_music = 1u << 4,          // a called leg's ringing leaves the caller's music playing
    app_no_ring_back = 1u << 5,         // no ring-back tone to the caller while a called leg rings
    app_ends_after_playback = 1u << 6,  // a playback's end on the primary leg ends the call
    app_group_pickup = 1u << 7,         // a pickup of one of its calls keeps the call object
    app_queue_timing = 1u << 8,         // the end of a call's segment ends its time in the queue
};

// What call control does itself when a called leg answers, besides telling
// the application's `answered`.
enum class app_answer {
    join,            // joins the answered leg to the call (also for a type no application has)
    alone,           // nothing: the application alone takes the answer
    extension_call,  // joins when `answered` accepts, records as an internal call, shows the door video
    external_call,   // joins always, records as an external call (or an emergency call)
    group_call,      // joins when `answered` accepts, records as the group's call, shows the door video
};

struct call_app {
    // The call objects' `type`; the account types whose calls it takes
    // name it in db/account_types.def.
    const char* type = nullptr;
    // The application takes a new call: `type` and `iu` of the call object
    // are written already; extension and destination as the starter gives
    // them (the attendant rings the extension; 0: its account answers).
    void (*start)(int call_object, const str& type, int extension, const str& destination) = nullptr;
    // A called leg rings; empty: the caller hears ring-back.
    void (*ringing)(int call_object, const str& type, const dialog_response& response) = nullptr;
    // A called leg answered; true: the application accepts the answer (see
    // `answer` for what call control does then).
    bool (*answered)(int call_object, const str& type, const dialog_response& response) = nullptr;
    // A called leg failed; empty: a call of two legs ends with the code.
    void (*call_failed)(int call_object, const str& type, const dialog_response& response) = nullptr;
    // The far end ended a leg's dialog; empty: the rest of the call ends.
    void (*hangup)(int call_object, const str& type, int leg, int primary) = nullptr;
    // End of playback, keys and timers, for the legs the flags name.
    void (*eof)(int call_object, const str& type, int leg, bool on_primary) = nullptr;
    void (*key)(int call_object, const str& type, int leg, bool on_primary, const str& key) = nullptr;
    void (*timeout)(int call_object, const str& type, int leg, const str& name, const str& argument) = nullptr;
    // Whether the call is connected, so that a hold plays music and a
    // resume joins the legs again; empty: never.
    bool (*connected)(int call_object, const str& type) = nullptr;
    // The music on hold the other party hears; empty or "": the domain's.
    str (*moh_file)(int call_object, const str& type) = nullptr;
    unsigned flags = 0;
    app_answer answer = app_answer::join;
    // The setting (of the account and of its domain) that has its answered
    // calls recorded, for app_answer::group_call ("rec_hunt").
    const char* recording_setting = nullptr;
    // The door's picture or the caller's shown to the answering phone,
    // once it is joined.
    void (*show_video)(int call_object) = nullptr;
};

// Registers the application for its type. An application without a type
// or for a type registered already is refused: false, and noted with the
// refused registrations (core/registrations.h), so that the server does
// not start with one of two applications silently lost.
bool register_call_app(const call_app& app);
// The application of the type; nullptr when none has it.
const call_app* find_call_app(const str& type);
// The application that takes the calls to accounts of that `users` type
// (the one its line in db/account_types.def names), or null.
const call_app* find_call_app_for_account(const str& users_type);
// For the tests, which put stand-ins in the applications' places.
void remove_call_app(const str& type);
void clear_call_apps();

// Hands the new call to the application of its type. A type that no
// application takes is logged and the call refused with "480 Temporarily
// Unavailable", so that the caller is not left ringing.
void start_call_application(int call_object, const str& type, int extension, const str& destination);
