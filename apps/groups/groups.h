// Agent groups, hunt groups, paging and parking as call control reaches
// them so far. Control side, under ctrl_run_mutex.
#pragma once

// The end of an agent-group call's timing: the agent selection of its queue
// runs again unless the call is connected. No queue runs yet.
inline void acd_timing_ended(int call_object) { (void)call_object; }

// The next recorded page of the paging account that is due, when none of
// its pages runs. No page is recorded yet.
inline void start_next_recorded_page(int account) { (void)account; }
