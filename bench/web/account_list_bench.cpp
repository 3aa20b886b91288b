// The cost of the account list page: a domain of 5000 extensions (each
// with a registration, a dial plan and a forwarding target) rendered as
// one page of 5000 rows, beside a domain of 500 rendered the same way.
// Prints the CPU time per page of each and their ratio, which must stay
// at 12 or below: the list walks the sorted account order once and
// computes the cells of the rows it shows, with no scan of the whole
// table per row. Runs in a temporary root of its own.
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/side_locks.h"
#include "core/str.h"
#include "core/str_format.h"
#include "db/account_order.h"
#include "db/http_session.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "settings/settings_registry.h"
#include "web/pages/account_lists.h"

namespace {

str number(int n) { return str(n, 0); }

double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void set(db_table& t, int row, const char* column, const str& value) {
    t.set(row, str(column), value, db_table::in_memory, db_table::silently);
}

int prepare(int count) {
    config_file_name = str("pbx.xml");
    ctrl_init_registry();
    load_tables();
    int domain = domains.new_row(false);
    set(domains, domain, "name", str("bench.example"));
    int plan = dial_plan.new_row(false);
    set(dial_plan, plan, "name", str("office"));
    set(dial_plan, plan, "domain", number(domain));
    for (int k = 0; k < count; k++) {
        int user = users.new_row(false), row = extensions.new_row(false), alias = user_alias.new_row(false);
        set(users, user, "type", str("extensions"));
        set(users, user, "domain", number(domain));
        set(users, user, "id", number(row));
        set(users, user, "alias", number(alias));
        set(users, user, "dial_plan", number(plan));
        set(user_alias, alias, "user", number(user));
        set(user_alias, alias, "domain", number(domain));
        set(user_alias, alias, "name", number(1000 + k));
        set(user_alias, alias, "display", number(1000 + k));
        set(extensions, row, "first_name", str("Bench"));
        set(extensions, row, "cfa", number(2000 + k));
        set(extensions, row, "password", str("Bench-Pass-123x"));
        int reg = registrations.new_row(false);
        set(registrations, reg, "tuser", number(user));
        set(registrations, reg, "fuser", number(user));
        set(registrations, reg, "domain", number(domain));
        set(registrations, reg, "adr", str("udp:127.0.0.1:5060"));
        set(registrations, reg, "user_agent", str("Bench phone"));
    }
    rebuild_domain_caches();
    return domain;
}

// The median CPU seconds per page (the machine may be busy with other
// work now and then), and the rows of the last page.
double seconds_per_page(int count, int& rows) {
    char pattern[] = "/tmp/tarvelo_account_list_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 0;
    std::filesystem::path old_dir = std::filesystem::current_path();
    std::filesystem::current_path(pattern);
    std::vector<double> times;
    {
        mutex_hold hold(ctrl_run_mutex, "account_list_bench", __LINE__);
        int domain = prepare(count);
        http_session admin;
        admin.level = level_administrator;
        admin.set(str("domain"), number(domain));
        std::map<str, str> links = {{str("extensions"), str("dom_ext.htm")}};
        std::map<str, str> labels = {{str("extensions"), str("Extension")}};
        str page;
        // About the same work for either size; the first page warms up.
        for (int repeat = 0; repeat < 50000 / count + 2; repeat++) {
            double t0 = cpu_seconds();
            page = html_account_list(admin, str("dom_accounts.htm"), links, labels, str());
            if (repeat > 0) times.push_back(cpu_seconds() - t0);
        }
        std::string text(page.data(), page.length());
        rows = 0;
        for (size_t at = text.find("<tr "); at != std::string::npos; at = text.find("<tr ", at + 1)) rows++;
    }
    std::filesystem::current_path(old_dir);
    std::filesystem::remove_all(pattern);
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[times.size() / 2];
}

}  // namespace

int main() {
    single_thread_mode = false;
    int big_rows = 0, small_rows = 0;
    double big = seconds_per_page(5000, big_rows);
    double small = seconds_per_page(500, small_rows);
    printf("account list of 5000 accounts: %8.2f ms per page (%d rows)\n", big * 1e3, big_rows);
    printf("account list of  500 accounts: %8.2f ms per page (%d rows)\n", small * 1e3, small_rows);
    double ratio = big / small;
    printf("ratio of the times per page (5000 / 500): %.2f (at most 12)\n", ratio);
    return ratio <= 12 && big_rows == 5000 && small_rows == 500 ? 0 : 1;
}
