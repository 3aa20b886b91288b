// The entries of a call_app made from the members of the application's
// view of its call objects: each entry makes the view of the call object
// for the one event, hands the event to the member it names and lets the
// view write back what it changed when it goes. An application writes
//
//     .start = view_entries<hunt_cobj>::start<&hunt_cobj::start>,
//
// for each entry it takes; the name of the entry's template says which
// part of the event the member is given. The view is made for the call's
// primary leg, except where the template says otherwise. Control side,
// under ctrl_run_mutex.
#pragma once

#include "callcontrol/call_events.h"
#include "callcontrol/call_lifecycle.h"
#include "core/constant_strings.h"
#include "core/str.h"
#include "db/tables.h"

template <class View>
struct view_entries {
    // A new call, the member taking nothing, or the extension and the
    // destination as the starter gives them.
    template <void (View::*run)()>
    static void start(int call_object, const str&, int, const str&) {
        View view(call_object, 0);
        (view.*run)();
    }
    template <void (View::*run)(int extension, const str& destination)>
    static void start_with(int call_object, const str&, int extension, const str& destination) {
        View view(call_object, 0);
        (view.*run)(extension, destination);
    }

    // A called leg rings, the member taking nothing or the response.
    template <void (View::*run)()>
    static void ringing(int call_object, const str&, const dialog_response&) {
        View view(call_object, 0);
        (view.*run)();
    }
    template <void (View::*run)(const dialog_response& response)>
    static void ringing_with(int call_object, const str&, const dialog_response& response) {
        View view(call_object, 0);
        (view.*run)(response);
    }

    template <bool (View::*run)(const dialog_response& response)>
    static bool answered(int call_object, const str&, const dialog_response& response) {
        View view(call_object, 0);
        return (view.*run)(response);
    }

    template <void (View::*run)(const dialog_response& response)>
    static void call_failed(int call_object, const str&, const dialog_response& response) {
        View view(call_object, 0);
        (view.*run)(response);
    }

    // The far end ended a leg. `ended_hangup` marks the ended leg
    // terminated before the view sees it, and `closing_hangup` also ends
    // the rest of the call once the view has written back: the ended
    // dialog itself gets no hang-up, as its port may already serve another
    // call.
    template <void (View::*run)(int leg, int primary)>
    static void hangup(int call_object, const str&, int leg, int primary) {
        View view(call_object, 0);
        (view.*run)(leg, primary);
    }
    template <void (View::*run)(int leg, int primary)>
    static void ended_hangup(int call_object, const str&, int leg, int primary) {
        legs.set(leg, "state", str(c_terminated), db_table::in_memory, db_table::silently);
        View view(call_object, 0);
        (view.*run)(leg, primary);
    }
    template <void (View::*run)()>
    static void closing_hangup(int call_object, const str&, int leg, int) {
        legs.set(leg, "state", str(c_terminated), db_table::in_memory, db_table::silently);
        {
            View view(call_object, 0);
            (view.*run)();
        }
        hangup_all_legs(call_object, 486, str(c_busy));
    }

    // End of a playback and keys: of any leg the flags name, or (the
    // `caller_` ones) of the primary leg only, where the others are
    // ignored before a view is made.
    template <void (View::*run)(int leg, bool on_primary)>
    static void eof(int call_object, const str&, int leg, bool on_primary) {
        View view(call_object, 0);
        (view.*run)(leg, on_primary);
    }
    template <void (View::*run)()>
    static void caller_eof(int call_object, const str&, int, bool on_primary) {
        if (!on_primary) return;
        View view(call_object, 0);
        (view.*run)();
    }
    template <void (View::*run)(int leg, bool on_primary, const str& key)>
    static void key(int call_object, const str&, int leg, bool on_primary, const str& key) {
        View view(call_object, 0);
        (view.*run)(leg, on_primary, key);
    }
    template <void (View::*run)(const str& key)>
    static void caller_key(int call_object, const str&, int, bool on_primary, const str& key) {
        if (!on_primary) return;
        View view(call_object, 0);
        (view.*run)(key);
    }

    // A timer of a leg ran out: the member taking its name, or everything
    // of it; `leg_timeout` makes the view for the timer's leg.
    template <void (View::*run)(const str& name)>
    static void timeout(int call_object, const str&, int, const str& name, const str&) {
        View view(call_object, 0);
        (view.*run)(name);
    }
    template <void (View::*run)(int leg, const str& name, const str& argument)>
    static void timeout_with(int call_object, const str&, int leg, const str& name, const str& argument) {
        View view(call_object, 0);
        (view.*run)(leg, name, argument);
    }
    template <void (View::*run)(const str& name, const str& argument)>
    static void leg_timeout(int call_object, const str&, int leg, const str& name, const str& argument) {
        View view(call_object, leg);
        (view.*run)(name, argument);
    }

    template <bool (View::*run)() const>
    static bool connected(int call_object, const str&) {
        View view(call_object, 0);
        return (view.*run)();
    }

    template <void (View::*run)()>
    static void show_video(int call_object) {
        View view(call_object, 0);
        (view.*run)();
    }
};
