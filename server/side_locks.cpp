// Definitions of the side locks, the control side's bus queue and the
// recorded start time.
#include "server/side_locks.h"

#include <ctime>

mutex ctrl_run_mutex;
mutex srv_run_mutex;
std::list<str> ctrl_queue;
mutex ctrl_queue_mutex;
rtimestamp start_time;

void yield_thread(int ms) {
    ctrl_run_mutex.unlock("yield_thread", __LINE__);
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0) {
    }
    ctrl_run_mutex.lock("yield_thread", __LINE__);
}

int ctrl_queue_size() {
    mutex_hold hold(ctrl_queue_mutex, "ctrl_queue_size", __LINE__);
    return static_cast<int>(ctrl_queue.size());
}
