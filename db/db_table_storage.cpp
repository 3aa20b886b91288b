// The table store's set-up: declaring columns and indexes, the filled
// counts, the deferred row writes, and what the store's files share. The
// column indexes are in db_column_index.cpp, the files of a table in
// db_table_files.cpp, the cells and rows in db_table_rows.cpp. Called under
// the caller's hold of ctrl_run_mutex.
#include "db/db_table.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/log.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/db_table_storage_parts.h"

namespace table_storage {

void log_text(int level, const str& message) {
    if (log_enabled(log_general, level)) log_add_message(log_general, level, message, str::null);
}

thread_local bool deferring_row_writes = false;
std::set<std::pair<db_table*, int>>& deferred_rows = *new std::set<std::pair<db_table*, int>>;

}  // namespace table_storage

using table_storage::deferred_rows;
using table_storage::deferring_row_writes;
using table_storage::log_text;

namespace {

// A column name must fit the 2-byte length of a binary record.
constexpr int max_column_name = 0xFFFF;

}  // namespace

// ---- deferred writes ------------------------------------------------------------

deferred_row_writes::deferred_row_writes(bool on) : before(deferring_row_writes) { deferring_row_writes = on; }

deferred_row_writes::~deferred_row_writes() { deferring_row_writes = before; }

int write_deferred_rows(int most) {
    ctrl_run_mutex.must_own("write_deferred_rows", __LINE__);
    int written = 0;
    while (written < most && !deferred_rows.empty()) {
        auto [table, row] = *deferred_rows.begin();
        deferred_rows.erase(deferred_rows.begin());
        auto it = table->rows.find(row);
        if (it == table->rows.end() || !it->second.dirty) continue;
        // A write that fails leaves the row dirty, for its next write.
        table->write_row(row, false);
        written++;
    }
    return static_cast<int>(deferred_rows.size());
}

int deferred_rows_size() { return static_cast<int>(deferred_rows.size()); }

// ---- set-up -------------------------------------------------------------------

db_table::~db_table() {
    if (deferred_rows.empty()) return;
    auto from = deferred_rows.lower_bound({this, 0});
    auto to = from;
    while (to != deferred_rows.end() && to->first == this) ++to;
    deferred_rows.erase(from, to);
}

db_table::db_table(bool persistent)
    : next_id(1),
      written_id(0),
      number_block(0),
      first_new_id(1),
      persistent(persistent),
      create_on_set(true),
      binary(false),
      reuse_files(false),
      change_callback(nullptr) {}

void db_table::add_column(const str& column, bool indexed, bool) {
    if (column.empty()) return;
    if (column.length() > max_column_name) {
        log_text(1, str_format("Table %s: column name too long, not declared", &name));
        return;
    }
    auto it = columns.find(column);
    if (it == columns.end()) {
        int position = static_cast<int>(columns.size());
        columns.emplace(column, position);
        column_positions.insert(column, position);
        if (indexed) build_index(position);
        if (std::find(lookup_columns.begin(), lookup_columns.end(), column) != lookup_columns.end())
            add_lookup_index(column);
        for (filled_count& count : filled_counts)
            if (count.key_column == column || count.filled_column == column) recount(count);
        return;
    }
    int position = it->second;
    bool has_index = indexes.count(position) != 0;
    if (indexed == has_index) return;
    if (indexed)
        build_index(position);
    else
        indexes.erase(position);
}

int db_table::column_position(column_name column) const { return column_positions.find(column); }

int column_catalogue::number_at_run_time(const char* bytes, int length) {
    // Made once, on the first table's columns; the catalogue never changes.
    static const std::unordered_map<str, int, str_hash> numbers = [] {
        std::unordered_map<str, int, str_hash> made;
        for (int i = 0; i < size; i++) made.emplace(str(all[i]), i);  // the first entry of a name stays
        return made;
    }();
    auto it = numbers.find(str(bytes, length));
    return it == numbers.end() ? -1 : it->second;
}

void column_lookup::insert(const str& name, int position) {
    int number = column_catalogue::number_at_run_time(name.data(), name.length());
    if (number >= 0) {
        if (static_cast<size_t>(number) >= by_number.size()) by_number.resize(static_cast<size_t>(number) + 1, -1);
        by_number[static_cast<size_t>(number)] = position;
    }
    if ((used + 1) * 2 > static_cast<int>(slots.size())) grow();
    slot s;
    s.hash = text_hash(name.data(), name.length());
    s.position = position;
    s.length = name.length();
    if (s.length <= inline_name)
        std::memcpy(s.bytes, name.data(), static_cast<size_t>(s.length));
    else
        s.name = name;
    place(std::move(s));
    used++;
}

int column_lookup::find_by_hash(column_name name) const {
    if (slots.empty()) return -1;
    uint64_t hash = text_hash(name.bytes, name.length);
    size_t mask = slots.size() - 1;
    // At most half the slots are used, so an empty one ends every probe.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const slot& s = slots[i];
        if (s.position < 0) return -1;
        if (s.hash != hash || s.length != name.length) continue;
        const char* bytes = s.length <= inline_name ? s.bytes : s.name.data();
        // Column names are a few bytes: compared here, without a call.
        int k = 0;
        while (k < name.length && bytes[k] == name.bytes[k]) k++;
        if (k == name.length) return s.position;
    }
}

void column_lookup::clear() {
    by_number.clear();
    slots.clear();
    used = 0;
}

void column_lookup::grow() {
    std::vector<slot> old;
    old.swap(slots);
    slots.resize(old.empty() ? 16 : old.size() * 2);
    for (slot& s : old)
        if (s.position >= 0) place(std::move(s));
}

void column_lookup::place(slot&& s) {
    size_t mask = slots.size() - 1;
    size_t i = s.hash & mask;
    while (slots[i].position >= 0) i = (i + 1) & mask;
    slots[i] = std::move(s);
}

void db_table::build_index(int position) {
    if (position < 0 || position >= static_cast<int>(columns.size())) return;
    column_index& index = indexes[position];
    index.clear();
    index.holds_empty = true;
    for (const str& column : sparse_columns)
        if (column_position(column) == position) index.holds_empty = false;
    for (auto& r : rows) index.add(r.first, r.second.value(position));
}

void db_table::add_lookup_index(const str& column) {
    if (std::find(lookup_columns.begin(), lookup_columns.end(), column) == lookup_columns.end())
        lookup_columns.push_back(column);
    int position = column_position(column);
    if (position < 0) return;
    column_index& index = lookup_indexes[position];
    index.clear();
    for (auto& r : rows) index.add(r.first, r.second.value(position));
}

void db_table::leave_empty_cells_unindexed(const str& column) {
    if (std::find(sparse_columns.begin(), sparse_columns.end(), column) == sparse_columns.end())
        sparse_columns.push_back(column);
    int position = column_position(column);
    if (position >= 0 && indexes.count(position)) build_index(position);
}

void db_table::keep_filled_count(const str& column, const str& filled_column) {
    for (const filled_count& count : filled_counts)
        if (count.key_column == column && count.filled_column == filled_column) return;
    filled_count count;
    count.key_column = column;
    count.filled_column = filled_column;
    filled_counts.push_back(count);
    recount(filled_counts.back());
}

void db_table::recount(filled_count& count) {
    count.key = column_position(count.key_column);
    count.filled = column_position(count.filled_column);
    count.by_value.clear();
    count.counted.clear();
    if (count.key < 0 || count.filled < 0) return;
    for (const auto& r : rows) {
        if (r.second.empty_at(count.filled)) continue;
        const str& value = r.second.value(count.key);
        count.by_value[value]++;
        count.counted.emplace(r.first, value);
    }
}

void db_table::count_row(int row, const table_row* r) {
    for (filled_count& count : filled_counts) {
        if (count.key < 0 || count.filled < 0) continue;
        bool counts = r && !r->empty_at(count.filled);
        auto it = count.counted.find(row);
        if (it != count.counted.end()) {
            if (counts && r->value_is(count.key, it->second)) continue;
            auto value = count.by_value.find(it->second);
            if (value != count.by_value.end() && --value->second <= 0) count.by_value.erase(value);
            count.counted.erase(it);
        }
        if (!counts) continue;
        const str& value = r->value(count.key);
        count.by_value[value]++;
        count.counted.emplace(row, value);
    }
}
