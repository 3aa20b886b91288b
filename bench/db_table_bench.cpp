// The table store's two costs that matter at run time: writing row files
// (each one replaced whole and flushed to disk) and look-ups through an
// index. Runs in a temporary directory of its own, removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/side_locks.h"
#include "core/str.h"
#include "core/str_format.h"
#include "db/db_table.h"

namespace {

// A scratch root directory, made the working directory for one benchmark.
struct scratch_root {
    std::string dir, old_cwd;
    scratch_root() {
        char tmpl[] = "/tmp/tarvelo_table_bench_XXXXXX";
        if (mkdtemp(tmpl)) dir = tmpl;
        old_cwd = std::filesystem::current_path().string();
        std::filesystem::current_path(dir);
    }
    ~scratch_root() {
        std::filesystem::current_path(old_cwd);
        std::filesystem::remove_all(dir);
    }
};

// An account-like row: a handful of short columns.
void declare(db_table& t, bool binary) {
    if (binary) t.set_binary();
    for (const char* c : {"domain", "type", "name", "display", "email_user", "password"})
        t.add_column(c, std::string(c) == "domain" || std::string(c) == "type");
    t.read_table("users", 0, 0);
}

// Rows written per second: one cell changed and the row file rewritten.
void bm_write_row(benchmark::State& state) {
    scratch_root root;
    mutex_hold hold(ctrl_run_mutex, "bm_write_row", __LINE__);
    db_table t(true);
    declare(t, state.range(0) != 0);
    const int rows = 100;
    for (int row = 1; row <= rows; row++) {
        t.set(row, "domain", "1", db_table::in_memory, db_table::silently);
        t.set(row, "name", str_format("user%d", row), db_table::in_memory, db_table::silently);
        t.set(row, "email_user", str_format("user%d@example.com", row), db_table::to_file, db_table::silently);
    }
    int row = 1, n = 0;
    for (auto _ : state) {
        t.set(row, "display", str_format("Display name %d", n++), db_table::to_file, db_table::silently);
        row = row % rows + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "binary" : "xml");
}

// A search for one value through the index over 10,000 rows, 100 rows per
// value; and a one-pair find for comparison.
void bm_search_index(benchmark::State& state) {
    scratch_root root;
    mutex_hold hold(ctrl_run_mutex, "bm_search_index", __LINE__);
    db_table t(false);
    declare(t, false);
    for (int row = 1; row <= 10000; row++) {
        t.set(row, "domain", str_format("%d", row % 100), db_table::in_memory, db_table::silently);
        t.set(row, "type", row % 2 ? "extensions" : "acds", db_table::in_memory, db_table::silently);
    }
    str value("42"), type("extensions");
    int mode = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (mode == 0) {
            std::set<int> found = t.search("domain", value, db_table::no_limit, 0, false);
            benchmark::DoNotOptimize(found.size());
        } else if (mode == 1) {
            std::set<int> found = t.search("domain", value, "type", type, db_table::no_limit, 0, false);
            benchmark::DoNotOptimize(found.size());
        } else {
            benchmark::DoNotOptimize(t.find("domain", value));
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(mode == 0 ? "search 1 pair" : mode == 1 ? "search 2 pairs" : "find");
}

// The same search without an index walks all 10,000 rows.
void bm_search_plain(benchmark::State& state) {
    scratch_root root;
    mutex_hold hold(ctrl_run_mutex, "bm_search_plain", __LINE__);
    db_table t(false);
    t.add_column("domain", false);
    t.read_table("plain", 0, 0);
    for (int row = 1; row <= 10000; row++)
        t.set(row, "domain", str_format("%d", row % 100), db_table::in_memory, db_table::silently);
    str value("42");
    for (auto _ : state) {
        std::set<int> found = t.search("domain", value, db_table::no_limit, 0, false);
        benchmark::DoNotOptimize(found.size());
    }
    state.SetItemsProcessed(state.iterations());
}

// Reading one cell, the commonest table access of a call: the column named
// by a literal (looked up where the text lies), and by a str made of the
// literal for each access, which costs a block of the string pool.
void bm_get_cell(benchmark::State& state) {
    scratch_root root;
    mutex_hold hold(ctrl_run_mutex, "bm_get_cell", __LINE__);
    db_table t(false);
    declare(t, false);
    for (int row = 1; row <= 100; row++)
        t.set(row, "email_user", str_format("user%d@example.com", row), db_table::in_memory, db_table::silently);
    bool made = state.range(0) != 0;
    int row = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(made ? t.get(row, str("email_user")) : t.get(row, "email_user"));
        row = row % 100 + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(made ? "column as a new str" : "column as a literal");
}

// A call's row in a table of calls: made with its indexed cells empty,
// given its identifiers (new values of indexed columns), then removed,
// among a few hundred rows of calls that are up.
void bm_call_row(benchmark::State& state) {
    scratch_root root;
    mutex_hold hold(ctrl_run_mutex, "bm_call_row", __LINE__);
    db_table t(false);
    for (const char* c : {"ref", "id", "cid", "ext", "trunk", "state", "from", "to"})
        t.add_column(c, std::string(c) != "state" && std::string(c) != "from" && std::string(c) != "to");
    t.read_table("calls", 0, 0);
    std::vector<int> up;
    int n = 0;
    auto make = [&]() {
        int row = t.new_row(false);
        t.set(row, "ref", str_format("%d", n % 97 + 1), db_table::in_memory, db_table::silently);
        t.set(row, "id", str_format("%d", n % 512), db_table::in_memory, db_table::silently);
        t.set(row, "cid", str_format("%08x@192.0.2.1", n * 2654435761u), db_table::in_memory, db_table::silently);
        t.set(row, "ext", str_format("%d", n % 40 + 100), db_table::in_memory, db_table::silently);
        t.set(row, "state", "connected", db_table::in_memory, db_table::silently);
        n++;
        return row;
    };
    for (int i = 0; i < 300; i++) up.push_back(make());
    size_t oldest = 0;
    for (auto _ : state) {
        t.delete_row(up[oldest]);
        up[oldest] = make();
        oldest = (oldest + 1) % up.size();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(bm_call_row);
BENCHMARK(bm_get_cell)->Arg(0)->Arg(1);
BENCHMARK(bm_write_row)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(bm_search_index)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(bm_search_plain);
