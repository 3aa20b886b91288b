// The shared processor of the SIP and the control thread: its choice at
// start, the threads' binding and the review every few seconds, which
// reads the threads' waits for their processor and the processors' idle
// times from /proc. The review runs on the control side (a timer of
// http_thread_queue).
#include "server/signalling_cpu.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/file.h"
#include "core/log_helpers.h"
#include "core/timer.h"
#include "server/threads.h"
#include "settings/settings_registry.h"

namespace {

constexpr int review_seconds = 5;

std::atomic<int> shared_cpu{-1};
std::atomic<int> thread_ids[2] = {-1, -1};
std::atomic<int> joined{0};
timeout& review_timer = *new timeout;

// The previous review's readings.
std::vector<uint64_t> last_idle_ns;
uint64_t last_waited_ns = 0;
rtimestamp last_review;

// The processors the process may use, as the main thread found them at
// start (the two threads' own masks hold one processor).
std::vector<bool> process_cpus;

std::vector<bool> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<bool> allowed;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return allowed;
    for (int i = 0; i < CPU_SETSIZE; i++)
        if (CPU_ISSET(i, &set)) {
            allowed.resize(static_cast<size_t>(i) + 1);
            allowed[static_cast<size_t>(i)] = true;
        }
    return allowed;
}

bool is_allowed(const std::vector<bool>& allowed, int cpu) {
    return cpu >= 0 && static_cast<size_t>(cpu) < allowed.size() && allowed[static_cast<size_t>(cpu)];
}

// Binds the thread to the processors marked in cpus.
bool bind_thread(int tid, const std::vector<bool>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < cpus.size(); i++)
        if (cpus[i]) CPU_SET(static_cast<int>(i), &set);
    return sched_setaffinity(tid, sizeof set, &set) == 0;
}

bool bind_thread(int tid, int cpu) {
    std::vector<bool> one(static_cast<size_t>(cpu) + 1);
    one[static_cast<size_t>(cpu)] = true;
    return bind_thread(tid, one);
}

// Back to every processor the process may use.
void unbind_thread(int tid) { bind_thread(tid, process_cpus); }

// Each processor's idle and I/O wait time so far, from /proc/stat.
std::vector<uint64_t> idle_times_ns() {
    std::vector<uint64_t> idle;
    str text = load_file(str("/proc/stat"), 1);
    uint64_t tick_ns = 1000000000u / static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    for (int n = 0;; n++) {
        str line_text = text.line(n);
        if (line_text.empty()) break;
        const char* line = line_text.c_str();
        int cpu;
        unsigned long long user, nice, system, idle_ticks, iowait;
        if (std::strncmp(line, "cpu", 3) == 0 && line[3] >= '0' && line[3] <= '9' &&
            std::sscanf(line, "cpu%d %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system, &idle_ticks, &iowait) ==
                6 &&
            cpu >= 0 && cpu < CPU_SETSIZE) {
            if (idle.size() <= static_cast<size_t>(cpu)) idle.resize(static_cast<size_t>(cpu) + 1);
            idle[static_cast<size_t>(cpu)] = (idle_ticks + iowait) * tick_ns;
        }
    }
    return idle;
}

// The time both threads spent waiting for a processor so far, from their
// schedstat; false when the system does not keep it.
bool waited_so_far(uint64_t& waited) {
    waited = 0;
    for (const std::atomic<int>& id : thread_ids) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", id.load());
        str text = load_file(str(path), 1);
        unsigned long long running, waiting;
        if (std::sscanf(text.c_str(), "%llu %llu", &running, &waiting) != 2) return false;
        waited += waiting;
    }
    return true;
}

void review_signalling_cpu();

void schedule_review() {
    review_timer.callback(http_thread_queue, rtimestamp::from_seconds(review_seconds),
                          callback_argument(review_signalling_cpu));
}

void review_signalling_cpu() {
    int cpu = shared_cpu.load();
    uint64_t waited;
    if (cpu < 0 || !waited_so_far(waited)) return;
    std::vector<uint64_t> idle = idle_times_ns();
    rtimestamp now = rtimestamp::current();
    if (!last_idle_ns.empty() && idle.size() == last_idle_ns.size()) {
        std::vector<uint64_t> idle_delta(idle.size());
        for (size_t i = 0; i < idle.size(); i++)
            idle_delta[i] = idle[i] >= last_idle_ns[i] ? idle[i] - last_idle_ns[i] : 0;
        int next = next_signalling_cpu(process_cpus, idle_delta, cpu, waited - last_waited_ns,
                                       static_cast<uint64_t>(now - last_review));
        if (next >= 0 && bind_thread(thread_ids[0].load(), next) && bind_thread(thread_ids[1].load(), next)) {
            shared_cpu.store(next);
            log_line(log_general, level_info, "SIP and control threads moved from processor %d to %d", cpu, next);
        }
    }
    last_idle_ns = idle;
    last_waited_ns = waited;
    last_review = now;
    schedule_review();
}

}  // namespace

int first_signalling_cpu(const std::vector<bool>& allowed, unsigned rtp_mask, int current) {
    int count = static_cast<int>(allowed.size());
    if (count == 0) return -1;
    auto rtp_uses = [&](int cpu) { return cpu < 32 && (rtp_mask & (1u << cpu)) != 0; };
    int start = is_allowed(allowed, current) ? current : 0;
    for (int k = 0; k < count; k++) {
        int cpu = (start + k) % count;
        if (is_allowed(allowed, cpu) && !rtp_uses(cpu)) return cpu;
    }
    for (int k = 0; k < count; k++)
        if (is_allowed(allowed, (start + k) % count)) return (start + k) % count;
    return -1;
}

int next_signalling_cpu(const std::vector<bool>& allowed, const std::vector<uint64_t>& idle_ns, int current,
                        uint64_t waited_ns, uint64_t period_ns) {
    if (period_ns == 0 || waited_ns * 20 <= period_ns) return -1;
    if (current < 0 || static_cast<size_t>(current) >= idle_ns.size()) return -1;
    int best = -1;
    for (size_t i = 0; i < idle_ns.size(); i++)
        if (is_allowed(allowed, static_cast<int>(i)) && (best < 0 || idle_ns[i] > idle_ns[static_cast<size_t>(best)]))
            best = static_cast<int>(i);
    if (best < 0 || best == current) return -1;
    if (idle_ns[static_cast<size_t>(best)] <= idle_ns[static_cast<size_t>(current)] + period_ns / 10) return -1;
    return best;
}

void choose_signalling_cpu() {
    process_cpus = allowed_cpus();
    shared_cpu.store(first_signalling_cpu(process_cpus, affinity_mask_of(ctrl_read_registry(setting::affinity_mask)),
                                          sched_getcpu()));
}

void join_signalling_cpu(int which) {
    int cpu = shared_cpu.load();
    if (cpu < 0 || which < 0 || which > 1) return;
    int tid = static_cast<int>(syscall(SYS_gettid));
    thread_ids[which].store(tid);
    if (!bind_thread(0, cpu)) {
        // The two run where the system puts them from here on, the other one
        // too if it was bound already.
        shared_cpu.store(-1);
        int other = thread_ids[1 - which].load();
        if (other > 0) unbind_thread(other);
        log_line(log_general, level_warning, "Binding the SIP and control threads to processor %d failed", cpu);
        return;
    }
    // The other one may have failed while this one was binding.
    if (shared_cpu.load() < 0) {
        unbind_thread(0);
        return;
    }
    if (joined.fetch_add(1) + 1 < 2) return;
    log_line(log_general, level_event, "SIP and control threads bound to processor %d", cpu);
    schedule_review();
}
