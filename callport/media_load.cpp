// The accounting of the RTP thread's work and idle time over its passes, and
// the preemption that drops one call when the load stays above the limit.
#include "callport/media_load.h"

#include <atomic>
#include <cstdint>

#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "core/side_locks.h"
#include "db/emergency_numbers.h"
#include "settings/settings_registry.h"

namespace {

constexpr int64_t max_counted_busy_ns = 50 * 1000000LL;

std::atomic<int64_t> busy_total{0};
std::atomic<int64_t> idle_total{0};
std::atomic<int> current_load{0};
std::atomic<int> preempted_calls{0};
rtimestamp last_preemption;  // RTP thread only

int load_of(int64_t busy, int64_t idle) {
    int64_t total = busy + idle;
    if (total <= 0) return 0;
    return static_cast<int>((busy * 100 + total / 2) / total);
}

}  // namespace

void performance_statistics(const rtimestamp& previous_end, const rtimestamp& wait_end, int64_t work_ns) {
    if (!previous_end.is_set() || !wait_end.is_set()) return;
    int64_t pass = wait_end - previous_end;
    if (pass < 0 || work_ns < 0 || work_ns > max_counted_busy_ns) return;
    // The processor time of a pass, not the time the pass took: waiting
    // for the lock or in the batching pause is no work, and a thread that
    // was kept from running would otherwise look busy. Only the clocks'
    // different granularity can make the work exceed the pass.
    int64_t busy = work_ns < pass ? work_ns : pass;
    int64_t idle = pass - busy;
    int64_t busy_sum = busy_total += busy;
    int64_t idle_sum = idle_total += idle;
    int64_t total = busy_sum + idle_sum;
    if (total == 0) {
        current_load = 0;
        return;
    }
    int load = load_of(busy_sum, idle_sum);
    current_load = load;

    srv_run_mutex.must_own("performance_statistics", __LINE__);
    if ((total + 500000) / 1000000 <= 1000 || call_port_map.empty()) return;
    int limit = (ctrl_read_registry(setting::performance_limit).to_int() + 100) / 2;
    if (load < limit) return;
    if (last_preemption.is_set() && wait_end.ms_since(last_preemption) <= 2000) return;
    int n = preemption_candidate();
    if (n < 0) return;
    int calls = static_cast<int>(call_port_map.size());
    preempt_call_on_cpu_load(n, load, limit, calls);
    preempted_calls = calls;
    last_preemption = wait_end;
}

bool is_emergency_port(int n) {
    if (n < 0 || n >= call_port_count || !call_ports) return false;
    const call_port& p = call_ports[n];
    const call_port_dialog& d = port_dialog(n);
    for (const str& user : {d.local_identity.get_uri().get_user(), d.remote_identity.get_uri().get_user(),
                            p.held_invite.request_uri.get_user(), p.open_invite.request_uri.get_user()})
        if (!user.empty() && is_listed_emergency_number(user)) return true;
    return false;
}

int preemption_candidate() {
    if (!call_ports) return -1;
    // The newest call goes: its users lose the least, and an emergency
    // call is never the one.
    int chosen = -1;
    for (const auto& entry : call_port_map) {
        int n = entry.second;
        if (n < 0 || n >= call_port_count || !call_ports[n].media_started || is_emergency_port(n)) continue;
        if (chosen < 0) {
            chosen = n;
            continue;
        }
        const rtimestamp& a = call_ports[n].start_time;
        const rtimestamp& b = call_ports[chosen].start_time;
        if (a.is_set() && (!b.is_set() || a - b > 0 || (a - b == 0 && n > chosen))) chosen = n;
    }
    return chosen;
}

media_load_value media_load() { return media_load_value{current_load.load(), preempted_calls.load()}; }

int take_media_load() {
    int64_t busy = busy_total.exchange(0);
    int64_t idle = idle_total.exchange(0);
    return load_of(busy, idle);
}

void reset_media_load() {
    busy_total = 0;
    idle_total = 0;
    current_load = 0;
    preempted_calls = 0;
    last_preemption.clear();
}
