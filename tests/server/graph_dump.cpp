// Writes the three statistics graphs with sample data into a folder, for the
// independent BMP check (check_bmp.py). A test tool: never part of the server.
#include <stdlib.h>

#include <ctime>

#include "core/file.h"
#include "core/side_locks.h"
#include "server/performance.h"
#include "settings/settings_registry.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    setenv("TZ", "UTC", 1);
    tzset();
    ctrl_run_mutex.lock("graph_dump", __LINE__);
    ctrl_write_registry(setting::performance_limit, str("50"), false);
    uint64_t day = uint64_t(86400) * 20000 * 1000;
    for (int h = 0; h < 24; h++) {
        record_key_sample(str(), day + uint64_t(h) * 3600000, h % 5, h % 7);
        record_registration_sample(day + uint64_t(h) * 3600000, 20 + h, h);
    }
    for (int i = 0; i < 240; i++) {
        performance_day_avg[i] = i % 40;
        performance_day_max[i] = i % 40 + 10;
    }
    performance_slot = 100;
    str dir(argv[1]);
    bool ok = write_file(performance_graph_bmp(), dir + "/performance.bmp") &&
              write_file(key_graph_bmp(str()), dir + "/calls.bmp") &&
              write_file(registration_graph_bmp(), dir + "/registrations.bmp");
    ctrl_run_mutex.unlock("graph_dump", __LINE__);
    return ok ? 0 : 1;
}
