// The column indexes of the table store: each value's run of rows, kept
// in order. Called under the caller's hold of ctrl_run_mutex.
#include "db/db_table.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <utility>

#include "core/probe_slots.h"

namespace {

bool run_free(const column_index::value_run& run) { return run.count == 0; }

}  // namespace

// ---- column_index -----------------------------------------------------------

void column_index::add(int row, const str& value) {
    if (!holds(value)) return remove(row);
    // One look-up of the row that also makes a new row's entry: a new row
    // gets one in every index of its table.
    auto [entry, made] = by_row.try_emplace(row);
    if (made) {
        entry->second = by_value.emplace(by_value.end(), value, row);
        place(value, entry->second);
        return;
    }
    if (entry->second->first == value) {
        // Equal keys stand together: an entry that no equal one follows is
        // already behind its equals, and its value's run need not be found.
        auto next = std::next(entry->second);
        if (next == by_value.end() || next->first != value) return;
        if (move_behind_equals(entry->second)) return;
    }
    // A row whose value changes keeps its entry: the same node, given the
    // new value, goes behind that value's equals, with nothing freed or
    // allocated on the way (a new row's empty cells change so at their
    // first set).
    leave_run(entry->second);
    entry->second->first = value;
    place(value, entry->second);
}

void column_index::place(const str& value, entries::iterator it) {
    // One look-up of the value's run, made here when it has none: the
    // entry's key is the run's then.
    uint32_t tag = run_tag(value);
    run_slot* found = find_run(value, tag);
    // A splice relinks the node: no key is copied or compared, nothing is
    // allocated, and every iterator stays valid.
    if (!found) {
        make_run(tag, value_run{it, it, 1});
        by_value.splice(by_value.end(), by_value, it);
        return;
    }
    value_run& run = *found;
    by_value.splice(std::next(run.last), by_value, it);
    run.last = it;
    run.count++;
}

column_index::run_slot* column_index::find_run(const str& value, uint32_t tag) const {
    if (run_slots.empty()) return nullptr;
    size_t mask = run_slots.size() - 1;
    for (size_t at = run_home(tag);; at = (at + 1) & mask) {
        const run_slot& slot = run_slots[at];
        if (slot.count == 0) return nullptr;
        if (slot.tag == tag && slot.first->first == value) return const_cast<run_slot*>(&slot);
    }
}

void column_index::reserve_runs(size_t total) {
    // At most three quarters of the slots in use, so that a probe for a
    // value no row holds stays short.
    size_t size = run_slots.empty() ? 8 : run_slots.size();
    while (4 * total > 3 * size) size *= 2;
    if (size == run_slots.size()) return;
    std::vector<run_slot> old;
    old.swap(run_slots);
    run_slots.resize(size);
    run_shift = 32 - std::countr_zero(size);
    probe_refill(run_slots, old, run_free, [this](const run_slot& slot) { return run_home(slot.tag); });
}

column_index::value_run* column_index::make_run(uint32_t tag, value_run run) {
    reserve_runs(run_total + 1);
    size_t at = probe_free_place(run_slots, run_home(tag), run_free);
    run.tag = tag;
    run_slots[at] = run;
    run_total++;
    return &run_slots[at];
}

void column_index::erase_run(run_slot* slot) {
    probe_erase(run_slots, static_cast<size_t>(slot - run_slots.data()), run_free,
                [this](const run_slot& held) { return run_home(held.tag); });
    run_total--;
}

void column_index::fill(std::vector<std::pair<str, int>>& added) {
    clear();
    if (!holds_empty)
        added.erase(
            std::remove_if(added.begin(), added.end(), [](const std::pair<str, int>& a) { return a.first.empty(); }),
            added.end());
    // Sorted, equal values stand together and keep the order they were
    // added in, as add() keeps it.
    std::stable_sort(added.begin(), added.end(),
                     [](const std::pair<str, int>& a, const std::pair<str, int>& b) { return a.first < b.first; });
    by_row.reserve(added.size());
    size_t distinct = 0;
    for (size_t i = 0; i < added.size(); i++)
        if (i == 0 || added[i].first != added[i - 1].first) distinct++;
    reserve_runs(distinct);
    value_run* run = nullptr;
    for (auto& a : added) {
        entries::iterator it = by_value.emplace(by_value.end(), a.first, a.second);
        if (run && run->last->first == it->first) {
            run->last = it;
            run->count++;
        } else {
            // Reserved: making a run moves no other.
            run = make_run(run_tag(it->first), value_run{it, it, 1});
        }
        by_row.emplace(a.second, it);
    }
}

bool column_index::move_behind_equals(entries::iterator& it) {
    run_slot* found = find_run(it->first);
    if (!found) return false;
    value_run& r = *found;
    if (it == r.last) return true;
    if (it == r.first) r.first = std::next(it);
    // The same node, relinked right behind the last equal entry.
    by_value.splice(std::next(r.last), by_value, it);
    r.last = it;
    return true;
}

void column_index::leave_run(entries::iterator it) {
    run_slot* found = find_run(it->first);
    if (!found) return;
    value_run& r = *found;
    if (--r.count <= 0) {
        erase_run(found);
    } else if (it == r.first) {
        r.first = std::next(it);
    } else if (it == r.last) {
        r.last = std::prev(it);
    }
}

void column_index::remove(int row) {
    auto entry = by_row.find(row);
    if (entry == by_row.end()) return;
    leave_run(entry->second);
    by_value.erase(entry->second);
    by_row.erase(entry);
}

void column_index::share_key(int row, const str& value) {
    auto entry = by_row.find(row);
    if (entry == by_row.end() || entry->second->first.block == value.block) return;
    if (entry->second->first != value || !find_run(value)) return;
    // The same bytes: the entry keeps its place in the list, and its run,
    // which reads its value from its first entry, its slot.
    entry->second->first = value;
}

void column_index::clear() {
    by_value.clear();
    by_row.clear();
    std::vector<run_slot>().swap(run_slots);
    run_total = 0;
    run_shift = 32;
}

std::pair<column_index::entries::const_iterator, column_index::entries::const_iterator> column_index::equal_range(
    const str& value) const {
    const run_slot* found = find_run(value);
    if (!found) return {by_value.end(), by_value.end()};
    return {found->first, std::next(found->last)};
}

const column_index::value_run* column_index::run_of(const str& value) const {
    const run_slot* found = find_run(value);
    return found;
}

int column_index::count(const str& value) const {
    const value_run* run = run_of(value);
    return run ? run->count : 0;
}
