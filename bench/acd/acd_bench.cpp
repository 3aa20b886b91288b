// The control side's cost of an agent group's queue: one group with 20
// registered agents and 10, then 100, callers waiting. Each caller gets
// its announcement timers ("mute", then "prompt", which reads its place in
// the queue), the head of the queue runs its ringing stages, and calls
// are answered by an agent and end, so that the next waiting call is
// offered. Prints the CPU time per queue event and per connected call for
// both queue lengths and the ratio of the per-event costs, which must stay
// at 3 or below: an event may scan the group's calls, but its cost must
// not grow with the square of the queue. The server side is not run: the
// bus messages queued for it are dropped. Runs in a temporary root of its
// own.
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "apps/groups/acd_cobj.h"
#include "bus/bus.h"
#include "callcontrol/call_apps.h"
#include "callcontrol/call_events.h"
#include "core/side_locks.h"
#include "core/str.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "settings/settings_registry.h"

namespace {

constexpr int agent_count = 20;

str number(int n) { return str(n, 0); }

double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct figures {
    int events = 0;
    double event_seconds = 0;
    int connected = 0;
    double connect_seconds = 0;
};

int domain_row = 0, group = 0;
int port = 1;

int account(const str& type, int row, const str& name) {
    int user = users.new_row(false);
    int alias = user_alias.new_row(false);
    users.set(user, "type", type, db_table::in_memory, db_table::silently);
    users.set(user, "domain", number(domain_row), db_table::in_memory, db_table::silently);
    users.set(user, "id", number(row), db_table::in_memory, db_table::silently);
    users.set(user, "alias", number(alias), db_table::in_memory, db_table::silently);
    user_alias.set(alias, "user", number(user), db_table::in_memory, db_table::silently);
    user_alias.set(alias, "domain", number(domain_row), db_table::in_memory, db_table::silently);
    user_alias.set(alias, "name", name, db_table::in_memory, db_table::silently);
    return user;
}

void prepare() {
    config_file_name = str("pbx.xml");
    ctrl_init_registry();
    load_tables();
    register_call_app(acd_app);
    domain_row = domains.new_row(false);
    domains.set(domain_row, "name", str("bench.example"), db_table::in_memory, db_table::silently);
    str names;
    for (int k = 0; k < agent_count; k++) {
        int row = extensions.new_row(false);
        int user = account(str("extensions"), row, number(100 + k));
        int reg = registrations.new_row(false);
        registrations.set(reg, "tuser", number(user), db_table::in_memory, db_table::silently);
        registrations.set(reg, "fuser", number(user), db_table::in_memory, db_table::silently);
        registrations.set(reg, "domain", number(domain_row), db_table::in_memory, db_table::silently);
        registrations.set(reg, "contact", str_format("sip:%d@127.0.0.1:5099", 100 + k), db_table::in_memory,
                          db_table::silently);
        registrations.set(reg, "callid", str_format("reg-%d", k), db_table::in_memory, db_table::silently);
        names += names.empty() ? number(100 + k) : str(" ") + number(100 + k);
    }
    int row = acds.new_row(false);
    group = account(str("acds"), row, str("600"));
    acds.set(row, "agents", names, db_table::in_memory, db_table::silently);
    acds.set(row, "readpos", str("true"), db_table::in_memory, db_table::silently);
    acds.set(row, "wavfile1", str("$a/pb_hold.wav"), db_table::in_memory, db_table::silently);
    acds.set(row, "speed_limit", str("2"), db_table::in_memory, db_table::silently);
    acds.set(row, "algorithm", str("idle"), db_table::in_memory, db_table::silently);
}

// A caller waiting in the queue since the given millisecond.
int waiting_call(uint64_t since) {
    int c = cobjs.new_row(false);
    int leg = legs.new_row(false);
    legs.set(leg, "id", number(port++), db_table::in_memory, db_table::silently);
    legs.set(leg, "ref", number(c), db_table::in_memory, db_table::silently);
    legs.set(leg, "state", str("connected"), db_table::in_memory, db_table::silently);
    cobjs.set(c, "leg", number(leg), db_table::in_memory, db_table::silently);
    cobjs.set(c, "type", str("acd"), db_table::in_memory, db_table::silently);
    cobjs.set(c, "iu", number(group), db_table::in_memory, db_table::silently);
    cobjs.set(c, "domain", number(domain_row), db_table::in_memory, db_table::silently);
    cobjs.set(c, "from", str_format("<sip:%d@bench.example>", 5000 + c), db_table::in_memory, db_table::silently);
    cobjs.set(c, "is", str("waiting"), db_table::in_memory, db_table::silently);
    cobjs.set(c, "st", str("dw"), db_table::in_memory, db_table::silently);
    cobjs.set(c, "ss", ms_timestamp(since).to_text(), db_table::in_memory, db_table::silently);
    return c;
}

void timed_event(figures& f, int c, const char* name) {
    int leg = cobjs.get_int(c, "leg");
    double t0 = cpu_seconds();
    acd_app.timeout(c, str("acd"), leg, str(name), str());
    f.event_seconds += cpu_seconds() - t0;
    f.events++;
    clear_bus_queues();
}

figures run(int callers) {
    char pattern[] = "/tmp/tarvelo_acd_bench_XXXXXX";
    if (!mkdtemp(pattern)) return figures();
    std::filesystem::path old_dir = std::filesystem::current_path();
    std::filesystem::current_path(pattern);
    figures f;
    {
        mutex_hold hold(ctrl_run_mutex, "acd_bench", __LINE__);
        prepare();
        uint64_t start = ms_timestamp().value - 600000;
        std::vector<int> calls;
        for (int k = 0; k < callers; k++) calls.push_back(waiting_call(start + k));
        clear_bus_queues();
        // Each caller: two announcements and a stage of the head call.
        for (int round = 0; round < 2; round++) {
            for (int c : calls) {
                timed_event(f, c, "mute");
                timed_event(f, c, "prompt");
                timed_event(f, calls.front(), "next_stage");
            }
        }
        // The head call is answered by one of its ringing agents, then ends:
        // the next waiting call is offered; a new caller keeps the length.
        for (int k = 0; k < callers; k++) {
            int head = calls.front();
            int agent_leg = 0;
            for (int l : legs.search("ref", number(head), db_table::no_limit, 0, false))
                if (l != cobjs.get_int(head, "leg")) agent_leg = l;
            if (!agent_leg) {
                agent_leg = legs.new_row(false);
                legs.set(agent_leg, "ref", number(head), db_table::in_memory, db_table::silently);
                legs.set(agent_leg, "ext", number(1), db_table::in_memory, db_table::silently);
            }
            legs.set(agent_leg, "id", number(port++), db_table::in_memory, db_table::silently);
            dialog_response answer;
            answer.call_id = legs.get(agent_leg, "id");
            answer.code = 200;
            double t0 = cpu_seconds();
            acd_app.answered(head, str("acd"), answer);
            f.connect_seconds += cpu_seconds() - t0;
            f.connected++;
            for (int l : legs.search("ref", number(head), db_table::no_limit, 0, false)) legs.delete_row(l);
            cobjs.delete_row(head);
            calls.erase(calls.begin());
            calls.push_back(waiting_call(ms_timestamp().value));
            clear_bus_queues();
        }
        cobjs.delete_all();
        legs.delete_all();
    }
    std::filesystem::current_path(old_dir);
    std::filesystem::remove_all(pattern);
    return f;
}

void print(int callers, const figures& f) {
    printf("%3d callers waiting: %6d events %8.2f us/event  %5d connected %8.2f us/connected call\n", callers, f.events,
           f.event_seconds * 1e6 / f.events, f.connected, f.connect_seconds * 1e6 / f.connected);
}

}  // namespace

int main() {
    single_thread_mode = false;
    figures ten = run(10);
    figures hundred = run(100);
    print(10, ten);
    print(100, hundred);
    double ratio = (hundred.event_seconds / hundred.events) / (ten.event_seconds / ten.events);
    printf("ratio of the costs per queue event (100 / 10): %.2f (at most 3)\n", ratio);
    return ratio <= 3 ? 0 : 1;
}
