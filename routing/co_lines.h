// CO lines as the keep-alive timer reaches them; a line is seized only by a
// trunk call. Control side, under ctrl_run_mutex.
#pragma once

// Expires every seized CO line.
inline void expire_co_lines() {}
