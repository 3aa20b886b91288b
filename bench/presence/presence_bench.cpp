// The cost of the account-state fan-out on the control side: 200
// extensions, each watched by 10 dialog subscriptions (then by 1), and 100
// calls between them, each call ringing, answered and ended (six account
// changes). Every change runs notify_account_state as call control does,
// down to the SendNotify messages queued for the server side. Prints the
// NOTIFYs queued per second of CPU time, the CPU time per account change
// and per NOTIFY, and the ratio of the per-NOTIFY costs of the two runs,
// which must stay at 1.5 or below: one NOTIFY must not cost more because
// other accounts are watched more. Runs in a temporary root of its own.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bus/bus.h"
#include "core/side_locks.h"
#include "core/str.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "presence/account_state.h"
#include "settings/settings_registry.h"

namespace {

constexpr int extension_count = 200;
constexpr int call_count = 100;

str number(int n) { return str(n, 0); }

double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int count_notifies() {
    int n = 0;
    for (const str& text : srv_queue_texts())
        if (text.find("<sns:SendNotify>") >= 0) n++;
    return n;
}

struct figures {
    int changes = 0;
    int notifies = 0;
    double seconds = 0;
};

// A fresh root with the domain, the extensions and their subscriptions.
void prepare(int watchers) {
    config_file_name = str("pbx.xml");
    ctrl_init_registry();
    load_tables();
    int domain = domains.new_row(false);
    domains.set(domain, "name", str("bench.example"), db_table::in_memory, db_table::silently);
    for (int k = 0; k < extension_count; k++) {
        int user = users.new_row(false);
        int row = extensions.new_row(false);
        int alias = user_alias.new_row(false);
        users.set(user, "type", str("extensions"), db_table::in_memory, db_table::silently);
        users.set(user, "domain", number(domain), db_table::in_memory, db_table::silently);
        users.set(user, "id", number(row), db_table::in_memory, db_table::silently);
        // As an extension that has had calls: the count is not written anew.
        extensions.set(row, "active_calls", str("0"), db_table::in_memory, db_table::silently);
        users.set(user, "alias", number(alias), db_table::in_memory, db_table::silently);
        user_alias.set(alias, "user", number(user), db_table::in_memory, db_table::silently);
        user_alias.set(alias, "domain", number(domain), db_table::in_memory, db_table::silently);
        user_alias.set(alias, "name", number(100 + k), db_table::in_memory, db_table::silently);
        for (int w = 0; w < watchers; w++) {
            int reg = registrations.new_row(false);
            registrations.set(reg, "tuser", number(user), db_table::in_memory, db_table::silently);
            registrations.set(reg, "fuser", number(user), db_table::in_memory, db_table::silently);
            registrations.set(reg, "event", str("dialog"), db_table::in_memory, db_table::silently);
            registrations.set(reg, "domain", number(domain), db_table::in_memory, db_table::silently);
            registrations.set(reg, "contact", str("sip:w@127.0.0.1:5099"), db_table::in_memory, db_table::silently);
            registrations.set(reg, "callid", str_format("sub-%d-%d", user, w), db_table::in_memory, db_table::silently);
        }
    }
}

int new_leg(int call_object, int extension, const str& cid) {
    int leg = legs.new_row(false);
    legs.set(leg, "ref", number(call_object), db_table::in_memory, db_table::silently);
    legs.set(leg, "ext", number(extension), db_table::in_memory, db_table::silently);
    legs.set(leg, "cid", cid, db_table::in_memory, db_table::silently);
    return leg;
}

// One change of both parties, timed, with the queued messages counted and
// dropped outside the timing.
void change(figures& f, int a, int b) {
    double t0 = cpu_seconds();
    notify_account_state(a, 0);
    notify_account_state(b, 0);
    f.seconds += cpu_seconds() - t0;
    f.changes += 2;
    f.notifies += count_notifies();
    clear_bus_queues();
}

figures run(int watchers) {
    char pattern[] = "/tmp/tarvelo_presence_bench_XXXXXX";
    if (!mkdtemp(pattern)) return figures();
    std::filesystem::path old_dir = std::filesystem::current_path();
    std::filesystem::current_path(pattern);
    figures f;
    {
        mutex_hold hold(ctrl_run_mutex, "presence_bench", __LINE__);
        prepare(watchers);
        clear_bus_queues();
        for (int k = 0; k < call_count; k++) {
            int a = 2 * k + 1, b = 2 * k + 2;
            str from = str_format("<sip:%d@bench.example>", 100 + 2 * k);
            str to = str_format("<sip:%d@bench.example>", 101 + 2 * k);
            int c = cobjs.new_row(false);
            cobjs.set(c, "from", from, db_table::in_memory, db_table::silently);
            cobjs.set(c, "to", to, db_table::in_memory, db_table::silently);
            cobjs.set(c, "state", str("alerting"), db_table::in_memory, db_table::silently);
            int caller = new_leg(c, a, str_format("call-%d-a", k));
            int callee = new_leg(c, b, str_format("call-%d-b", k));
            cobjs.set(c, "leg", number(caller), db_table::in_memory, db_table::silently);
            change(f, a, b);
            cobjs.set(c, "state", str("connected"), db_table::in_memory, db_table::silently);
            change(f, a, b);
            legs.delete_row(caller);
            legs.delete_row(callee);
            cobjs.delete_row(c);
            change(f, a, b);
        }
    }
    std::filesystem::current_path(old_dir);
    std::filesystem::remove_all(pattern);
    return f;
}

void print(const char* what, const figures& f) {
    printf("%-28s %5d changes %6d NOTIFYs  %9.0f NOTIFY/s  %7.2f us/change  %6.2f us/NOTIFY\n", what, f.changes,
           f.notifies, f.notifies / f.seconds, f.seconds * 1e6 / f.changes, f.seconds * 1e6 / f.notifies);
}

}  // namespace

int main() {
    single_thread_mode = false;
    figures ten = run(10);
    figures one = run(1);
    print("10 subscribers per account", ten);
    print("1 subscriber per account", one);
    double ratio = (ten.seconds / ten.notifies) / (one.seconds / one.notifies);
    printf("ratio of the costs per NOTIFY (10 / 1): %.2f (at most 1.5)\n", ratio);
    return ratio <= 1.5 ? 0 : 1;
}
