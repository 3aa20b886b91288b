// Definitions of the two side locks.
#include "core/side_locks.h"

#include <ctime>

mutex ctrl_run_mutex;
mutex srv_run_mutex;

void yield_thread(int ms) {
    ctrl_run_mutex.unlock("yield_thread", __LINE__);
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0) {
    }
    ctrl_run_mutex.lock("yield_thread", __LINE__);
}
