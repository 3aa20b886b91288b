// The cells and rows of a table of the store, and a row's packed text.
// Called under the caller's hold of ctrl_run_mutex; it must never read past
// a buffer.
#include "db/db_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/byte_scan.h"
#include "core/log.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/str_pool.h"
#include "db/db_hooks.h"
#include "db/db_table_storage_parts.h"

using table_storage::log_text;

// ---- packed rows ------------------------------------------------------------------

// The packed text: the width (2 bytes), then for each position where its
// value starts among the bytes after the table and its length (2 bytes
// each), then the bytes. Host order: the text never leaves memory.
namespace {

constexpr int packed_most = 65535;
// The longest value that pack() looks for inside the values before it.
constexpr int shared_most = 32;

int packed_field(const char* d, int at) {
    uint16_t v;
    std::memcpy(&v, d + at, sizeof v);
    return v;
}

void put_packed_field(char* d, int at, int value) {
    uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(d + at, &v, sizeof v);
}

}  // namespace

int table_row::width() const {
    if (!packed) return static_cast<int>(slots.size());
    return packed_field(text.data(), 0);
}

bool table_row::packed_place(int position, int& from, int& length) const {
    const char* d = text.data();
    int n = packed_field(d, 0);
    if (position < 0 || position >= n) return false;
    from = 2 + 4 * n + packed_field(d, 2 + 4 * position);
    length = packed_field(d, 4 + 4 * position);
    return true;
}

int table_row::value_length(int position) const {
    if (!packed)
        return static_cast<size_t>(position) < slots.size() ? slots[static_cast<size_t>(position)].length() : 0;
    int from = 0, length = 0;
    return packed_place(position, from, length) ? length : 0;
}

str table_row::value(int position) const {
    if (!packed) return static_cast<size_t>(position) < slots.size() ? slots[static_cast<size_t>(position)] : str();
    int from = 0, length = 0;
    if (!packed_place(position, from, length) || length == 0) return str();
    return text.substr(from, length);
}

bool table_row::value_is(int position, const char* bytes, int length) const {
    if (!packed) {
        if (static_cast<size_t>(position) < slots.size())
            return slots[static_cast<size_t>(position)].equals(bytes, length);
        return length == 0;
    }
    int from = 0, held = 0;
    if (!packed_place(position, from, held)) return length == 0;
    return held == length && (length == 0 || std::memcmp(text.data() + from, bytes, static_cast<size_t>(length)) == 0);
}

int table_row::value_int(int position) const {
    if (!packed)
        return static_cast<size_t>(position) < slots.size() ? slots[static_cast<size_t>(position)].to_int() : 0;
    return value(position).to_int();
}

bool table_row::value_is(int position, const str& other) const {
    return value_is(position, other.data(), other.length());
}

bool table_row::pack() {
    if (packed) return true;
    int n = static_cast<int>(slots.size());
    if (n == 0) return true;
    if (n > (packed_most - 2) / 4) return false;
    int header = 2 + 4 * n;
    constexpr int on_stack = 32;
    char header_here[2 + 4 * on_stack];
    int kept_here[on_stack];
    std::vector<char> header_list;
    std::vector<int> kept_list;
    char* table = header_here;
    int* kept = kept_here;  // positions whose bytes are copied, in order
    if (n > on_stack) {
        header_list.resize(static_cast<size_t>(header));
        kept_list.resize(static_cast<size_t>(n));
        table = header_list.data();
        kept = kept_list.data();
    }
    int kept_count = 0;
    // The bytes copied so far, gathered as the packed text will hold them
    // (a call record's thirty values are looked for with a scan each).
    gathered_bytes<1024> joined;
    put_packed_field(table, 0, n);
    for (int i = 0; i < n; i++) {
        const str& v = slots[static_cast<size_t>(i)];
        int from = 0;
        if (!v.empty()) {
            // A short value inside one copied already (a user inside its
            // address) shares its bytes; long ones are not looked for, as
            // they are seldom inside another and each search costs.
            bool found = false;
            bool searched = v.length() <= shared_most;
            if (searched && joined.whole) {
                from = joined.find(v.data(), v.length());
                found = from >= 0;
                if (!found) from = 0;
                searched = false;
            }
            int offset = 0;
            for (int k = 0; searched && k < kept_count && !found; k++) {
                const str& earlier = slots[static_cast<size_t>(kept[k])];
                const char* at = find_bytes(earlier.data(), static_cast<size_t>(earlier.length()), v.data(),
                                            static_cast<size_t>(v.length()));
                if (at) {
                    from = offset + static_cast<int>(at - earlier.data());
                    found = true;
                }
                offset += earlier.length();
            }
            if (!found) {
                from = static_cast<int>(joined.total);
                joined.add(v.data(), v.length());
                kept[kept_count++] = i;
            }
        }
        if (joined.total > packed_most) return false;
        put_packed_field(table, 2 + 4 * i, from);
        put_packed_field(table, 4 + 4 * i, v.length());
    }
    str header_text(table, header);
    constexpr int parts_on_stack = on_stack + 1;
    const str* parts_here[parts_on_stack];
    std::vector<const str*> parts_list;
    const str** parts = parts_here;
    if (kept_count + 1 > parts_on_stack) {
        parts_list.resize(static_cast<size_t>(kept_count) + 1);
        parts = parts_list.data();
    }
    parts[0] = &header_text;
    for (int k = 0; k < kept_count; k++) parts[k + 1] = &slots[static_cast<size_t>(kept[k])];
    str whole = str_own_join(parts, kept_count + 1);
    if (whole.length() != header + joined.total) return false;
    slots.~vector();
    new (&text) str(std::move(whole));
    packed = true;
    return true;
}

void table_row::unpack() {
    if (!packed) return;
    int n = width();
    std::vector<str> values(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) values[static_cast<size_t>(i)] = value(i);
    text.~str();
    new (&slots) std::vector<str>(std::move(values));
    packed = false;
}

// ---- cells and rows ---------------------------------------------------------------

table_row& db_table::create_row(int row) {
    revision++;
    // Hinted at the end: a new row is mostly numbered above every row held
    // (the call records keep thousands), and then takes its place with no
    // walk down the tree; any other number is placed as without the hint.
    table_row& r = rows.try_emplace(rows.end(), row)->second;
    r.dirty = false;
    r.clear();
    return r;
}

void db_table::unindex_row(int row) {
    for (auto& index : indexes) index.second.remove(row);
    for (auto& index : lookup_indexes) index.second.remove(row);
    if (!filled_counts.empty()) count_row(row, nullptr);
}

void db_table::index_row(int row, const table_row& r) {
    for (auto& index : indexes) index.second.add(row, r.value(index.first));
    for (auto& index : lookup_indexes) index.second.add(row, r.value(index.first));
    if (!filled_counts.empty()) count_row(row, &r);
}

void db_table::index_cell(int row, int position, const str& value) {
    auto index = indexes.find(position);
    if (index != indexes.end()) index->second.add(row, value);
    auto lookup = lookup_indexes.find(position);
    if (lookup != lookup_indexes.end()) lookup->second.add(row, value);
    for (const filled_count& count : filled_counts) {
        if (position != count.key && position != count.filled) continue;
        auto r = find_row(row);
        count_row(row, r == rows.end() ? nullptr : &r->second);
        break;
    }
}

str db_table::get(int row, column_name column) {
    ctrl_run_mutex.must_own("get", __LINE__);
    int position = column_positions.find(column);
    if (position < 0) return str();
    auto r = find_row(row);
    if (r == rows.end()) return str();
    return r->second.value(position);
}

int db_table::get_int(int row, column_name column) {
    ctrl_run_mutex.must_own("get_int", __LINE__);
    int position = column_positions.find(column);
    if (position < 0) return 0;
    auto r = find_row(row);
    if (r == rows.end()) return 0;
    return r->second.value_int(position);
}

bool db_table::cell_is(int row, column_name column, const char* text) {
    ctrl_run_mutex.must_own("cell_is", __LINE__);
    int length = static_cast<int>(std::strlen(text));
    int position = column_positions.find(column);
    if (position < 0) return length == 0;
    auto r = find_row(row);
    if (r == rows.end()) return length == 0;
    return r->second.value_is(position, text, length);
}

void db_table::get_row(int row, std::map<str, str>& out) {
    ctrl_run_mutex.must_own("get_row", __LINE__);
    out.clear();
    auto r = find_row(row);
    if (r == rows.end()) return;
    for (const auto& c : columns) out.emplace(c.first, r->second.value(c.second));
}

void db_table::set(int row, column_name column, const str& value, write_mode write, notify_mode listeners) {
    ctrl_run_mutex.must_own("set", __LINE__);
    if (row <= 0 || row > max_row) return;
    int position = column_positions.find(column);
    if (position < 0) return;
    auto r = find_row(row);
    if (r != rows.end()) {
        set_in_row(row, r->second, position, value);
    } else if (create_on_set) {
        if (row >= next_id) {
            next_id = row + 1;
            write_next_id();
        }
        table_row& t = create_row(row);
        t.dirty = !value.empty();
        if (!value.empty()) t.slot(position) = value;
        index_row(row, t);
    } else {
        log_text(2, str("Writing to row that does not exist, ignoring request"));
        return;
    }
    if (write == to_file) write_row(row, listeners == notify);
}

void db_table::set_in_row(int row, table_row& t, int position, const str& value) {
    bool changed = !t.value_is(position, value);
    if (changed) t.dirty = true;
    if (changed) revision++;
    // An empty value needs no new slot, and a value set again to what it is
    // leaves a packed row packed.
    if (t.packed ? changed : !value.empty() || position < t.width()) t.slot(position) = value;
    index_cell(row, position, value);
}

void db_table::set_cells(int row, const cell_value* cells, int n) {
    ctrl_run_mutex.must_own("set_cells", __LINE__);
    auto r = find_row(row);
    if (r == rows.end()) {
        // A new row (create_on_set) or none: as set() does it.
        for (int i = 0; i < n; i++) set(row, cells[i].column, cells[i].value, in_memory, silently);
        return;
    }
    for (int i = 0; i < n; i++) {
        int position = column_positions.find(cells[i].column);
        if (position >= 0) set_in_row(row, r->second, position, cells[i].value);
    }
}

void db_table::set_row(int row, const std::map<str, str>& values) {
    ctrl_run_mutex.must_own("set_row", __LINE__);
    for (const auto& v : values)
        if (column_positions.find(v.first) >= 0) set(row, v.first, v.second, db_table::in_memory, db_table::silently);
}

int db_table::take_row_number() {
    if (next_id < 1) next_id = 1;
    int row = 0;
    // A number above the highest row is free without a look-up.
    int highest = rows.empty() ? 0 : rows.rbegin()->first;
    while (next_id <= max_row) {
        int candidate = next_id++;
        if (candidate > highest || !rows.count(candidate)) {
            row = candidate;
            break;
        }
    }
    if (row == 0) {
        log_text(0, str_format("Table %s: no row number left", &name));
        return 0;
    }
    return row;
}

int db_table::new_row(bool write) {
    ctrl_run_mutex.must_own("new_row", __LINE__);
    int row = take_row_number();
    if (row == 0) return 0;
    table_row& t = create_row(row);
    t.dirty = write;
    // "index.txt" needs to stay ahead of the row files only: a row kept in
    // memory alone (a registration, say) costs no write and no sync.
    if (write) write_next_id();
    index_row(row, t);
    if (write) write_row(row, true);
    return row;
}

int db_table::new_row_with(std::initializer_list<cell_value> values) {
    ctrl_run_mutex.must_own("new_row_with", __LINE__);
    int row = take_row_number();
    if (row == 0) return 0;
    table_row& t = create_row(row);
    // Each value as set() leaves a new row's cell: a later value of the
    // same column replaces an earlier one.
    for (const cell_value& cell : values) {
        int position = column_positions.find(cell.column);
        if (position < 0) continue;
        bool changed = !t.value_is(position, cell.value);
        if (changed) {
            t.dirty = true;
            revision++;
        }
        if (!cell.value.empty() || position < t.width()) t.slot(position) = cell.value;
    }
    index_row(row, t);
    return row;
}

void db_table::clear_row(int row) {
    ctrl_run_mutex.must_own("clear_row", __LINE__);
    for (const auto& c : columns) set(row, c.first, str(), db_table::in_memory, db_table::silently);
    write_row(row, true);
}

void db_table::pack_row(int row) {
    ctrl_run_mutex.must_own("pack_row", __LINE__);
    auto r = find_row(row);
    if (r == rows.end()) return;
    if (!r->second.pack()) {
        // Too long for the packed form: the values get one block of their
        // own in their slots.
        std::vector<str>& values = r->second.slots;
        constexpr int on_stack = 32;
        str* here[on_stack];
        std::vector<str*> list;
        str** parts = here;
        int n = static_cast<int>(values.size());
        if (n > on_stack) {
            list.resize(values.size());
            parts = list.data();
        }
        for (int i = 0; i < n; i++) parts[i] = &values[static_cast<size_t>(i)];
        if (!str_pack(parts, n)) return;
        values.shrink_to_fit();
    }
    for (auto* kind : {&indexes, &lookup_indexes})
        for (auto& index : *kind) index.second.share_key(row, r->second.value(index.first));
}

void db_table::delete_row(int row) {
    ctrl_run_mutex.must_own("delete_row", __LINE__);
    auto r = find_row(row);
    if (r == rows.end()) return;
    revision++;
    unindex_row(row);
    rows.erase(r);
    write_row(row, true);
    // "index.txt" stays ahead of the row files: a row made since loading at
    // or above the number on disk never had a file (writing one moves the
    // number past it first), so its end leaves nothing to keep ahead of, and
    // a synced rewrite for each such row (every expired registration) would
    // be disk work for nothing.
    if (row < first_new_id || row < written_id) write_next_id();
}

void db_table::delete_all() {
    ctrl_run_mutex.must_own("delete_all", __LINE__);
    std::vector<int> numbers;
    numbers.reserve(rows.size());
    for (const auto& r : rows) numbers.push_back(r.first);
    // Each row leaves the indexes with the row itself, so a change callback
    // that searches the table never meets a removed row.
    for (int row : numbers) {
        auto r = rows.find(row);
        if (r == rows.end()) continue;
        revision++;
        unindex_row(row);
        rows.erase(r);
        write_row(row, true);
    }
    if (rows.empty()) {
        for (auto& index : indexes) index.second.clear();
        for (auto& index : lookup_indexes) index.second.clear();
    }
    next_id = 1;
    first_new_id = 1;
    // Written whatever the file held: the numbering starts again.
    written_id = 0;
    write_next_id();
}
