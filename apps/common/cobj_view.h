// What every application's view of a call object holds alike: the row, the
// leg the view is for and that leg's port. A view derives from it, loads
// its own columns beside these and writes back what it changed when it
// goes. Control side, under ctrl_run_mutex.
#pragma once

#include "core/str.h"

struct cobj_view {
    int cobj = 0;  // the cobjs row; 0 once the view let go of the call: nothing is written back
    int leg = 0;   // the leg the view is for: the one given, else the call's primary leg
    str leg_id;    // that leg's call port: the CallID of its bus commands

    // Leg 0 means the call object's `leg` column.
    cobj_view(int call_object, int leg_row);

    // Whether there is a row to write the changed columns back to: the
    // view still holds the call and the row was not removed meanwhile.
    bool has_row() const;
};
