// A thread's holds on one kind of wake-up of another thread: while a hold
// lasts, a wake-up is only noted, and the outermost release says whether
// one is owed. One object per thread and kind (thread_local); the RAII
// holds of the bus and of the UDP sender are built on it.
#pragma once

#include <utility>

struct wakeup_holds {
    int holds = 0;
    bool owed = false;

    void hold() { holds++; }
    // True when the outermost hold ended with a wake-up owed.
    bool release() { return --holds == 0 && take_owed(); }
    // True when the wake-up is to be made now; false (noted as owed) while
    // a hold lasts.
    bool wake_now() {
        if (holds == 0) return true;
        owed = true;
        return false;
    }
    // True once for a wake-up owed.
    bool take_owed() { return std::exchange(owed, false); }
};
