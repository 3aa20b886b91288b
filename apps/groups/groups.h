// Agent groups, hunt groups, paging and parking as call control reaches
// them so far. Control side, under ctrl_run_mutex.
#pragma once

// The end of an agent-group call's timing: the agent selection of its queue
// runs again unless the call is connected. No queue runs yet.
inline void acd_timing_ended(int call_object) { (void)call_object; }

// The next recorded page of the paging account that is due, when none of
// its pages runs. No page is recorded yet.
inline void start_next_recorded_page(int account) { (void)account; }

// Parks the call object's caller (its leg) in the orbit of the extension,
// on behalf of the keying leg; false when it could not. No orbit takes
// calls yet.
inline bool park_call_in_orbit(int extension, int call_object, int caller_leg, int keying_leg, int parker,
                               bool announce) {
    (void)extension, (void)call_object, (void)caller_leg, (void)keying_leg, (void)parker, (void)announce;
    return false;
}
