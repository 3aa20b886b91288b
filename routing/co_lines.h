// CO lines as the keep-alive timer reaches them. Until trunk calls are built
// no line is ever seized. Control side, under ctrl_run_mutex.
#pragma once

// Expires every seized CO line.
inline void expire_co_lines() {}
