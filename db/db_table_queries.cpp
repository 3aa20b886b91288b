// The table store's queries: rows matching one to three (column, value)
// pairs found, searched, counted and deleted, the look-ups and tests built
// on them, walking the rows in order and the table's statistics. Called
// under the caller's hold of ctrl_run_mutex; they read the rows and indexes
// the storage side keeps (db_table_storage.cpp).
#include "db/db_table.h"

#include <cstring>
#include <iterator>

#include "core/side_locks.h"
#include "core/str_format.h"

// ---- matching one to three (column, value) pairs ---------------------------------

bool db_table::test_of(column_name column, const str& value, pair_test& out) const {
    out.position = column_position(column);
    out.value = &value;
    return out.position >= 0;
}

const column_index* db_table::index_holding(int position, const str& value) const {
    auto index = indexes.find(position);
    return index != indexes.end() && index->second.holds(value) ? &index->second : nullptr;
}

bool db_table::narrowest_run(const pair_test* tests, int n, column_index::entries::const_iterator& first,
                             column_index::entries::const_iterator& last, int& used) const {
    const column_index* best = nullptr;
    const column_index::value_run* best_run = nullptr;
    int best_count = 0;
    // Which run is walked changes no answer, only its cost: the callers take
    // the rows found as a set, count them or use them when there is one at
    // most. The look-up indexes, kept for columns that name a row, go first;
    // a run of one row at most needs no shorter one, since every index
    // holds each row under its value, so that row is compared with the
    // other tests anyway and fails where another index has no such entry.
    for (const auto* map : {&lookup_indexes, &indexes}) {
        for (int i = 0; i < n && i < 3; i++) {
            auto index = map->find(tests[i].position);
            if (index == map->end() || !index->second.holds(*tests[i].value)) continue;
            const column_index::value_run* run = index->second.run_of(*tests[i].value);
            int count = run ? run->count : 0;
            if (!best || count < best_count) {
                best = &index->second;
                best_run = run;
                best_count = count;
                used = i;
            }
            if (best_count <= 1) break;
        }
        if (best && best_count <= 1) break;
    }
    if (!best) return false;
    if (best_run) {
        first = best_run->first;
        last = std::next(best_run->last);
    } else {
        first = last = best->by_value.end();
    }
    return true;
}

bool db_table::matches_by_index(const pair_test* tests, int n, int max, std::vector<int>& out) const {
    column_index::entries::const_iterator first, last;
    int used = 0;
    if (n < 1 || !narrowest_run(tests, n, first, last, used)) return false;
    for (auto it = first; it != last && static_cast<int>(out.size()) < max; ++it) {
        auto r = rows.find(it->second);
        if (r == rows.end()) continue;
        // The index holds each row under its value: the test it answered
        // needs no second comparison.
        bool all = true;
        for (int i = 0; i < n && all; i++)
            if (i != used) all = r->second.value_is(tests[i].position, *tests[i].value);
        if (all) out.push_back(it->second);
    }
    return true;
}

// Where several rows match, which one is first depends on the order of the
// first test's index or on row numbers: the narrowest index answers only
// when it shows that one row at most matches, so the answer never depends
// on which index was used.
int db_table::find_matching(const pair_test* tests, int n, bool last) {
    const column_index* index = index_holding(tests[0].position, *tests[0].value);
    if (n > 1 || !index) {
        std::vector<int> found;
        if (matches_by_index(tests, n, 2, found) && found.size() < 2) return found.empty() ? 0 : found[0];
    }
    auto row_matches = [&](const table_row& row, int from) {
        for (int i = from; i < n; i++)
            if (!row.value_is(tests[i].position, *tests[i].value)) return false;
        return true;
    };
    if (index) {
        auto run = index->equal_range(*tests[0].value);
        if (run.first == run.second) return 0;
        if (n == 1) return last ? std::prev(run.second)->second : run.first->second;
        if (!last) {
            for (auto it = run.first; it != run.second; ++it) {
                auto r = rows.find(it->second);
                if (r != rows.end() && row_matches(r->second, 1)) return it->second;
            }
        } else {
            for (auto it = run.second; it != run.first;) {
                --it;
                auto r = rows.find(it->second);
                if (r != rows.end() && row_matches(r->second, 1)) return it->second;
            }
        }
        return 0;
    }
    if (!last) {
        for (const auto& r : rows)
            if (row_matches(r.second, 0)) return r.first;
    } else {
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (row_matches(it->second, 0)) return it->first;
    }
    return 0;
}

std::set<int> db_table::search_matching(const pair_test* tests, int n, int max, int skip, bool reverse) {
    std::set<int> result;
    // When every match fits, the order the rows are met in does not matter.
    if (skip <= 0 && max > 0) {
        std::vector<int> found;
        int enough = max == no_limit ? max : max + 1;
        if (matches_by_index(tests, n, enough, found) && static_cast<int>(found.size()) <= max)
            return std::set<int>(found.begin(), found.end());
    }
    auto row_matches = [&](const table_row& row, int from) {
        for (int i = from; i < n; i++)
            if (!row.value_is(tests[i].position, *tests[i].value)) return false;
        return true;
    };
    auto full = [&]() { return static_cast<long long>(result.size()) >= max; };
    auto take = [&](int row) {
        if (skip > 0)
            skip--;
        else
            result.insert(row);
    };
    if (reverse) {
        for (auto it = rows.rbegin(); it != rows.rend() && !full(); ++it)
            if (row_matches(it->second, 0)) take(it->first);
        return result;
    }
    const column_index* index = n > 0 ? index_holding(tests[0].position, *tests[0].value) : nullptr;
    if (index) {
        auto run = index->equal_range(*tests[0].value);
        for (auto it = run.first; it != run.second && !full(); ++it) {
            if (n == 1) {
                take(it->second);
                continue;
            }
            auto r = rows.find(it->second);
            if (r != rows.end() && row_matches(r->second, 1)) take(it->second);
        }
        return result;
    }
    for (auto it = rows.begin(); it != rows.end() && !full(); ++it)
        if (row_matches(it->second, 0)) take(it->first);
    return result;
}

int db_table::count_matching(const pair_test* tests, int n) {
    int total = 0;
    auto counted = n == 1 ? indexes.find(tests[0].position) : indexes.end();
    if (counted != indexes.end()) {
        const column_index& held = counted->second;
        // Every row the index leaves out holds the empty value.
        if (!held.holds(*tests[0].value)) return static_cast<int>(rows.size() - held.by_row.size());
        return held.count(*tests[0].value);
    }
    const column_index* index = index_holding(tests[0].position, *tests[0].value);
    if (n > 1 || !index) {
        std::vector<int> found;
        if (matches_by_index(tests, n, no_limit, found)) return static_cast<int>(found.size());
    }
    if (index) {
        auto run = index->equal_range(*tests[0].value);
        for (auto it = run.first; it != run.second; ++it) {
            if (n == 1) {
                total++;
                continue;
            }
            auto r = rows.find(it->second);
            if (r == rows.end()) continue;
            bool all = true;
            for (int i = 1; i < n && all; i++) all = r->second.value_is(tests[i].position, *tests[i].value);
            if (all) total++;
        }
        return total;
    }
    for (const auto& r : rows) {
        bool all = true;
        for (int i = 0; i < n && all; i++) all = r.second.value_is(tests[i].position, *tests[i].value);
        if (all) total++;
    }
    return total;
}

void db_table::delete_matching(const pair_test* tests, int n) {
    auto row_matches = [&](const table_row& row, int from) {
        for (int i = from; i < n; i++)
            if (!row.value_is(tests[i].position, *tests[i].value)) return false;
        return true;
    };
    std::vector<int> doomed;
    const column_index* index = index_holding(tests[0].position, *tests[0].value);
    if (index) {
        auto run = index->equal_range(*tests[0].value);
        for (auto it = run.first; it != run.second; ++it) {
            if (n == 1) {
                doomed.push_back(it->second);
                continue;
            }
            auto r = rows.find(it->second);
            if (r != rows.end() && row_matches(r->second, 1)) doomed.push_back(it->second);
        }
        for (int row : doomed) delete_row(row);
        return;
    }
    for (const auto& r : rows)
        if (row_matches(r.second, 0)) doomed.push_back(r.first);
    // The change callbacks of earlier deletions may change later rows, so
    // each row is tested again when its turn comes.
    for (int row : doomed) {
        auto r = rows.find(row);
        if (r != rows.end() && row_matches(r->second, 0)) delete_row(row);
    }
}

void db_table::delete_where(column_name column, const str& value) {
    ctrl_run_mutex.must_own("delete_where", __LINE__);
    // Copies: the deletions must not pull the compared value from under us.
    str v = value;
    pair_test t[1];
    if (test_of(column, v, t[0])) delete_matching(t, 1);
}

void db_table::delete_where(column_name column1, const str& value1, column_name column2, const str& value2) {
    ctrl_run_mutex.must_own("delete_where", __LINE__);
    str v1 = value1, v2 = value2;
    pair_test t[2];
    if (test_of(column1, v1, t[0]) && test_of(column2, v2, t[1])) delete_matching(t, 2);
}

// ---- look-ups -----------------------------------------------------------------------

int db_table::find(column_name column, const str& value) {
    ctrl_run_mutex.must_own("find", __LINE__);
    pair_test t[1];
    return test_of(column, value, t[0]) ? find_matching(t, 1, false) : 0;
}

int db_table::find(column_name column1, const str& value1, column_name column2, const str& value2) {
    ctrl_run_mutex.must_own("find", __LINE__);
    pair_test t[2];
    return test_of(column1, value1, t[0]) && test_of(column2, value2, t[1]) ? find_matching(t, 2, false) : 0;
}

int db_table::find(column_name column1, const str& value1, column_name column2, const str& value2, column_name column3,
                   const str& value3) {
    ctrl_run_mutex.must_own("find", __LINE__);
    pair_test t[3];
    bool declared = test_of(column1, value1, t[0]) && test_of(column2, value2, t[1]) && test_of(column3, value3, t[2]);
    return declared ? find_matching(t, 3, false) : 0;
}

int db_table::find_last(column_name column, const str& value) {
    ctrl_run_mutex.must_own("find_last", __LINE__);
    if (rows.empty()) return 0;
    pair_test t[1];
    return test_of(column, value, t[0]) ? find_matching(t, 1, true) : 0;
}

int db_table::find_last(column_name column1, const str& value1, column_name column2, const str& value2) {
    ctrl_run_mutex.must_own("find_last", __LINE__);
    if (rows.empty()) return 0;
    pair_test t[2];
    return test_of(column1, value1, t[0]) && test_of(column2, value2, t[1]) ? find_matching(t, 2, true) : 0;
}

std::set<int> db_table::list_rows(int max, int skip, bool reverse) {
    ctrl_run_mutex.must_own("list_rows", __LINE__);
    return search_matching(nullptr, 0, max, skip, reverse);
}

std::set<int> db_table::search(column_name column, const str& value, int max, int skip, bool reverse) {
    ctrl_run_mutex.must_own("search", __LINE__);
    pair_test t[1];
    return test_of(column, value, t[0]) ? search_matching(t, 1, max, skip, reverse) : std::set<int>();
}

std::set<int> db_table::search(column_name column1, const str& value1, column_name column2, const str& value2, int max,
                               int skip, bool reverse) {
    ctrl_run_mutex.must_own("search", __LINE__);
    pair_test t[2];
    bool declared = test_of(column1, value1, t[0]) && test_of(column2, value2, t[1]);
    return declared ? search_matching(t, 2, max, skip, reverse) : std::set<int>();
}

std::set<int> db_table::search(column_name column1, const str& value1, column_name column2, const str& value2,
                               column_name column3, const str& value3, int max, int skip, bool reverse) {
    ctrl_run_mutex.must_own("search", __LINE__);
    pair_test t[3];
    bool declared = test_of(column1, value1, t[0]) && test_of(column2, value2, t[1]) && test_of(column3, value3, t[2]);
    return declared ? search_matching(t, 3, max, skip, reverse) : std::set<int>();
}

std::set<int> db_table::search_not(column_name column, const str& value) {
    ctrl_run_mutex.must_own("search_not", __LINE__);
    std::set<int> result;
    int position = column_position(column);
    if (position < 0) return result;
    for (const auto& r : rows)
        if (!r.second.value_is(position, value)) result.insert(r.first);
    return result;
}

std::set<int> db_table::search_from(column_name column1, const str& value1, column_name column2, const str& value2) {
    ctrl_run_mutex.must_own("search_from", __LINE__);
    std::set<int> result;
    int p1 = column_position(column1), p2 = column_position(column2);
    if (p1 < 0 || p2 < 0) return result;
    // The indexes keep no order of values: every row is compared.
    for (const auto& r : rows)
        if (!(r.second.value(p1) < value1) && r.second.value_is(p2, value2)) result.insert(r.first);
    return result;
}

// ---- counts and tests ------------------------------------------------------------

int db_table::size() {
    ctrl_run_mutex.must_own("size", __LINE__);
    return static_cast<int>(rows.size());
}

int db_table::count(column_name column, const str& value) {
    ctrl_run_mutex.must_own("count", __LINE__);
    srv_run_mutex.must_not_own("count", __LINE__);
    pair_test t[1];
    return test_of(column, value, t[0]) ? count_matching(t, 1) : 0;
}

int db_table::count(column_name column1, const str& value1, column_name column2, const str& value2) {
    ctrl_run_mutex.must_own("count", __LINE__);
    pair_test t[2];
    return test_of(column1, value1, t[0]) && test_of(column2, value2, t[1]) ? count_matching(t, 2) : 0;
}

int db_table::count_filled(column_name column, const str& value, column_name filled_column) {
    ctrl_run_mutex.must_own("count_filled", __LINE__);
    pair_test t[1];
    int filled = column_position(filled_column);
    if (!test_of(column, value, t[0]) || filled < 0) return 0;
    for (const filled_count& count : filled_counts) {
        if (count.key != t[0].position || count.filled != filled) continue;
        auto it = count.by_value.find(value);
        return it == count.by_value.end() ? 0 : it->second;
    }
    int total = 0;
    column_index::entries::const_iterator first, last;
    int used = 0;
    if (narrowest_run(t, 1, first, last, used)) {
        // Rows are numbered as they are made, so a run of equals mostly
        // comes in row order: each row is met by stepping on from the one
        // before (the legs of an extension with many calls lie a few rows
        // apart), and looked up from the root only when it lies behind or
        // far ahead.
        constexpr int most_steps = 8;
        auto at = rows.begin();
        for (auto it = first; it != last; ++it) {
            int row = it->second;
            int steps = 0;
            while (at != rows.end() && at->first < row && steps < most_steps) ++at, ++steps;
            if (at == rows.end() || at->first != row) at = rows.lower_bound(row);
            if (at != rows.end() && at->first == row && !at->second.empty_at(filled)) total++;
        }
        return total;
    }
    for (const auto& r : rows)
        if (r.second.value_is(t[0].position, value) && !r.second.empty_at(filled)) total++;
    return total;
}

bool db_table::has_row(int row) {
    ctrl_run_mutex.must_own("has_row", __LINE__);
    return find_row(row) != rows.end();
}

bool db_table::has_column(column_name column) {
    ctrl_run_mutex.must_own("has_column", __LINE__);
    return column_positions.find(column) >= 0;
}

bool db_table::exists_prefix(column_name column1, const str& value1, column_name column2, const str& prefix) {
    ctrl_run_mutex.must_own("exists_prefix", __LINE__);
    int p1 = column_position(column1), p2 = column_position(column2);
    if (p1 < 0 || p2 < 0) return false;
    int n = prefix.length();
    auto begins = [&](const str& v) {
        return v.length() >= n && (n == 0 || std::memcmp(v.data(), prefix.data(), static_cast<size_t>(n)) == 0);
    };
    const column_index* index = index_holding(p1, value1);
    if (index) {
        auto run = index->equal_range(value1);
        for (auto it = run.first; it != run.second; ++it) {
            auto r = rows.find(it->second);
            if (r != rows.end() && begins(r->second.value(p2))) return true;
        }
        return false;
    }
    for (const auto& r : rows)
        if (r.second.value_is(p1, value1) && begins(r.second.value(p2))) return true;
    return false;
}

std::vector<str> db_table::column_names() {
    ctrl_run_mutex.must_own("column_names", __LINE__);
    std::vector<str> names;
    names.reserve(columns.size());
    for (const auto& c : columns) names.push_back(c.first);
    return names;
}

// ---- walking ----------------------------------------------------------------------

int db_table::first_row() {
    ctrl_run_mutex.must_own("first_row", __LINE__);
    return rows.empty() ? 0 : rows.begin()->first;
}

int db_table::last_row() {
    ctrl_run_mutex.must_own("last_row", __LINE__);
    return rows.empty() ? 0 : rows.rbegin()->first;
}

int db_table::next_row(int row) {
    ctrl_run_mutex.must_own("next_row", __LINE__);
    auto it = rows.find(row);
    if (it == rows.end() || ++it == rows.end()) return 0;
    return it->first;
}

int db_table::prev_row(int row) {
    ctrl_run_mutex.must_own("prev_row", __LINE__);
    auto it = rows.find(row);
    if (it == rows.end() || it == rows.begin()) return 0;
    return std::prev(it)->first;
}

int db_table::prev_row_same(int row, column_name column) {
    ctrl_run_mutex.must_own("prev_row_same", __LINE__);
    int position = column_position(column);
    if (position < 0) return 0;
    auto it = rows.find(row);
    const column_index* index = index_holding(position, it == rows.end() ? str::null : it->second.value(position));
    if (index) {
        auto entry = index->by_row.find(row);
        if (entry == index->by_row.end() || entry->second == index->by_value.begin()) return 0;
        auto before = std::prev(entry->second);
        return before->first == entry->second->first ? before->second : 0;
    }
    if (it == rows.end()) return 0;
    const str& value = it->second.value(position);
    while (it != rows.begin()) {
        --it;
        if (it->second.value_is(position, value)) return it->first;
    }
    return 0;
}

int db_table::next_row_same(int row, column_name column) {
    ctrl_run_mutex.must_own("next_row_same", __LINE__);
    int position = column_position(column);
    if (position < 0) return 0;
    auto it = rows.find(row);
    const column_index* index = index_holding(position, it == rows.end() ? str::null : it->second.value(position));
    if (index) {
        auto entry = index->by_row.find(row);
        if (entry == index->by_row.end()) return 0;
        auto after = std::next(entry->second);
        if (after == index->by_value.end()) return 0;
        return after->first == entry->second->first ? after->second : 0;
    }
    if (it == rows.end()) return 0;
    const str& value = it->second.value(position);
    for (++it; it != rows.end(); ++it)
        if (it->second.value_is(position, value)) return it->first;
    return 0;
}

str db_table::stats_text() {
    ctrl_run_mutex.must_own("stats_text", __LINE__);
    str text =
        str_format("idx=%d size=%d col=%d", next_id, static_cast<int>(rows.size()), static_cast<int>(columns.size()));
    for (const auto& index : indexes)
        text += str_format(" %d %d", static_cast<int>(index.second.by_value.size()),
                           static_cast<int>(index.second.by_row.size()));
    return text;
}
