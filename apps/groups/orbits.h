// Call park: a call waits on an orbit account (or, parked by the
// attendant, on an extension) with music on hold until an extension calls
// the orbit or dials the retrieve code, or until the reminder rings the
// parking extension. A parked call is a call object of type "orbit" whose
// `iu` is the orbit, `ia` the parking extension and `i8` the type it had
// before. Control side, under ctrl_run_mutex.
#pragma once

#include "callcontrol/call_apps.h"
#include "core/str.h"

// The leg of the extension's most recently held call; without a held call
// its last leg; 0 when it has none.
int find_held_leg_of_extension(int extension);

// Parks the other party of the user's call (the given leg's, else the call
// find_held_leg_of_extension names) on the named orbit, or on the first
// free orbit of the user's `orbits` list; the orbit used, 0 when nothing
// was parked.
int park_user_call(int user, int leg, const str& orbit_name);

// Parks the leg of the call object on the orbit for the parker; with
// on_extension the parker's own leg stays (the attendant moves it).
int park_call_in_orbit(int parker, int call_object, int parked_leg, int parker_leg, int orbit, bool on_extension);

// The parked call the user retrieves: on the named orbit or IVR node, on the
// first occupied orbit of the user's list, else the domain's first parked
// call that waits on an orbit; 0 when none.
int find_parked_call(int user, const str& name);

// The music source a parked call of the orbit hears.
str orbit_music_source(int orbit, int domain);

extern const call_app orbit_app;
