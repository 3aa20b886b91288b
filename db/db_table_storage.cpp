// The table store's storage: declaring columns and indexes, loading a
// table's directory, writing and removing row files and "index.txt", and
// the cell and row operations. Called under the caller's hold of
// ctrl_run_mutex; it must never leave a torn row file or read past a buffer.
#include "db/db_table.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/byte_scan.h"
#include "core/file.h"
#include "core/log.h"
#include "core/probe_slots.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/str_pool.h"
#include "core/xml.h"
#include "db/db_hooks.h"

namespace {

const char xml_declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
constexpr int xml_declaration_length = sizeof(xml_declaration) - 1;
const char binary_magic[] = "TLVB";
constexpr int binary_magic_length = 4;
// A column name must fit the 2-byte length of a binary record.
constexpr int max_column_name = 0xFFFF;

const str& xml_white_space() {
    static const str set(" \t\r\n");
    return set;
}

void log_text(int level, const str& message) {
    if (log_enabled(log_general, level)) log_add_message(log_general, level, message, str::null);
}

// The decimal number of a row file's name part ("12", "007", " 3"), as
// str::is_integer accepts it; 0 when it is below 1 or beyond max_row, so
// that a huge name never wraps to some other row.
int name_number(const str& part) {
    const char* p = part.data();
    int n = part.length();
    int i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
    if (i < n && p[i] == '-') return 0;
    long long value = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        value = value * 10 + (p[i] - '0');
        if (value > db_table::max_row) return 0;
    }
    return static_cast<int>(value);
}

// Whether the name part is a row number as the table writes it: digits
// only, without a leading zero (name_number gave it a row).
bool canonical_number(const str& part) {
    const char* p = part.data();
    int n = part.length();
    if (n == 0 || p[0] == '0') return false;
    for (int i = 0; i < n; i++)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

// Collects the pieces of a file or document whose length is summed first,
// so the text is built in one block and an oversized one is refused whole.
struct piece_writer {
    long long total = 0;
    str out;
    char* at = nullptr;

    void count(int n) { total += n; }
    bool start() {
        if (total <= 0 || total > str_max_block) return false;
        out = str(static_cast<const void*>(nullptr), static_cast<int>(total));
        if (out.length() != total) return false;
        at = out.writable_data();
        return true;
    }
    void put(const void* p, int n) {
        if (n <= 0) return;
        std::memcpy(at, p, static_cast<size_t>(n));
        at += n;
    }
    void put(const str& s) { put(s.data(), s.length()); }
    void put_u16(unsigned v) {
        unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        put(b, 2);
    }
    void put_u32(unsigned v) {
        unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        put(b, 4);
    }
};

bool starts_with(const str& text, const char* prefix, int n) {
    return text.length() >= n && std::memcmp(text.data(), prefix, static_cast<size_t>(n)) == 0;
}

// A declaration, processing instruction, comment or DOCTYPE: skipped around
// the root element.
bool is_prolog_item(const str& item) { return starts_with(item, "<?", 2) || starts_with(item, "<!", 2); }

// The row files of a large table read at once are loaded ahead by a few
// helper threads: one file per row costs a few system calls each, and
// those overlap while the rows are still parsed, made and indexed in row
// order by the loading thread alone. The helpers touch no table.
struct read_ahead {
    str directory;
    std::vector<str> files;  // in the order read_table reads them
    std::vector<str> contents;
    std::atomic<size_t> next_claim{0};
    size_t cursor = 0;  // the next file read_row_file takes
};
// Below this many rows the helpers cost more than they save.
constexpr size_t read_ahead_rows = 1000;
constexpr int read_ahead_threads = 4;
constexpr size_t read_ahead_batch = 64;
// Set only by read_table while it reads its own rows.
read_ahead* current_read_ahead = nullptr;

// Whether this thread's writes of loaded rows are deferred, and the rows
// deferred (under ctrl_run_mutex), table by table in row order. Immortal:
// the global tables' destructors at exit look at it.
thread_local bool deferring_row_writes = false;
std::set<std::pair<db_table*, int>>& deferred_rows = *new std::set<std::pair<db_table*, int>>;

void* read_ahead_worker(void* argument) {
    auto* ahead = static_cast<read_ahead*>(argument);
    size_t n = ahead->files.size();
    for (;;) {
        size_t from = ahead->next_claim.fetch_add(read_ahead_batch, std::memory_order_relaxed);
        if (from >= n) return nullptr;
        size_t to = std::min(n, from + read_ahead_batch);
        // A file that cannot be read here is read again, with its logging,
        // by the loading thread.
        for (size_t i = from; i < to; i++) ahead->contents[i] = load_file(ahead->directory + ahead->files[i], 1);
    }
}

// The processors this process may run on, at least 1.
int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

// Loads every file of the read-ahead, in helper threads when the process
// may use more than one processor (else, or when no thread starts, here).
void fill_read_ahead(read_ahead& ahead) {
    ahead.contents.resize(ahead.files.size());
    int helpers = std::min(read_ahead_threads, usable_processors() - 1);
    pthread_t threads[read_ahead_threads];
    int started = 0;
    for (int i = 0; i < helpers; i++)
        if (pthread_create(&threads[started], nullptr, read_ahead_worker, &ahead) == 0) started++;
    // The loading thread claims batches too.
    read_ahead_worker(&ahead);
    for (int i = 0; i < started; i++) pthread_join(threads[i], nullptr);
}

}  // namespace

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

void column_lookup::insert(const str& name, int position) {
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

int column_lookup::find(column_name name) const {
    if (slots.empty()) return -1;
    uint64_t hash = name.hash;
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

// ---- paths and file texts -------------------------------------------------------

str db_table::row_path(int row) const { return str_format("%s/%d.xml", &name, row); }

// The row's file: XML with the non-empty columns in name order, or "TLVB"
// records. Empty when it would not fit in a `str` (the write is refused).
str db_table::row_file_text(const table_row& row) const {
    piece_writer w;
    if (binary) {
        w.count(binary_magic_length);
        for (const auto& c : columns) {
            const str& v = row.value(c.second);
            if (!v.empty()) w.count(6 + c.first.length() + v.length());
        }
        if (!w.start()) return str();
        w.put(binary_magic, binary_magic_length);
        for (const auto& c : columns) {
            const str& v = row.value(c.second);
            if (v.empty()) continue;
            w.put_u16(static_cast<unsigned>(c.first.length()));
            w.put(c.first);
            w.put_u32(static_cast<unsigned>(v.length()));
            w.put(v);
        }
        return w.out;
    }
    std::vector<str> escaped;
    escaped.reserve(columns.size());
    bool any = false;
    w.count(xml_declaration_length);
    for (const auto& c : columns) {
        const str& v = row.value(c.second);
        escaped.push_back(v.empty() ? str() : xml_escape(v));
        if (v.empty()) continue;
        // An escape that did not fit comes back empty.
        if (escaped.back().empty()) return str();
        any = true;
        w.count(2 * c.first.length() + 5 + escaped.back().length());
    }
    w.count(any ? 11 : 6);  // "<row></row>" or "<row/>"
    if (!w.start()) return str();
    w.put(xml_declaration, xml_declaration_length);
    if (!any) {
        w.put("<row/>", 6);
        return w.out;
    }
    w.put("<row>", 5);
    int i = 0;
    for (const auto& c : columns) {
        const str& e = escaped[i++];
        if (e.empty()) continue;
        w.put("<", 1);
        w.put(c.first);
        w.put(">", 1);
        w.put(e);
        w.put("</", 2);
        w.put(c.first);
        w.put(">", 1);
    }
    w.put("</row>", 6);
    return w.out;
}

// Reads a row file's content into (position, value) pairs of the declared
// columns. False for a damaged file: a binary record reaching past the end,
// or XML that is not one complete "row" element (a torn write, another
// document); such a file gives no row at all.
bool db_table::parse_row_file(const str& content, std::vector<std::pair<int, str>>& out) const {
    if (starts_with(content, binary_magic, binary_magic_length)) {
        const unsigned char* p = content.udata();
        long long n = content.length();
        long long at = binary_magic_length;
        while (at < n) {
            if (n - at < 2) return false;
            long long name_length = (p[at] << 8) | p[at + 1];
            at += 2;
            if (n - at < name_length) return false;
            long long name_at = at;
            at += name_length;
            if (n - at < 4) return false;
            long long value_length =
                (static_cast<long long>(p[at]) << 24) | (p[at + 1] << 16) | (p[at + 2] << 8) | p[at + 3];
            at += 4;
            if (n - at < value_length) return false;
            if (name_length > 0) {
                int position =
                    column_position(content.substr(static_cast<int>(name_at), static_cast<int>(name_length)));
                if (position >= 0)
                    out.emplace_back(position, content.substr(static_cast<int>(at), static_cast<int>(value_length)));
            }
            at += value_length;
        }
        return true;
    }

    const str& space = xml_white_space();
    str rest = content;
    // A byte order mark, as editors write it, goes before everything.
    if (starts_with(rest, "\xEF\xBB\xBF", 3)) rest = rest.substr(3);
    str root;
    for (;;) {
        rest = rest.trim_left(space);
        if (rest.empty()) return false;
        str item = xml_cut_complete_element(rest);
        if (item.empty()) return false;
        item = item.trim_left(space);
        if (is_prolog_item(item)) continue;
        root = item;
        break;
    }
    // Only white space, comments and processing instructions may follow
    // the root element: anything else is a file that is not one row.
    for (;;) {
        rest = rest.trim_left(space);
        if (rest.empty()) break;
        str item = xml_cut_complete_element(rest);
        if (item.empty() || !is_prolog_item(item.trim_left(space))) return false;
    }
    xml_element element(root, xml_element::fragment);
    if (element.tag() != "row") return false;
    str body = element.body();
    while (!body.empty()) {
        xml_element child(xml_cut_element(body), xml_element::fragment);
        if (child.tag().empty()) continue;
        int position = column_position(child.tag());
        if (position >= 0) out.emplace_back(position, child.text());
    }
    return true;
}

// Flushes the table directory's entries, so that a removal is on disk like
// every write (in a flush group, at its end). A directory that cannot be
// synced changes nothing.
void db_table::sync_directory() { flush_directory(name); }

void db_table::remove_stray_files(int row) {
    auto it = stray_files.find(row);
    if (it == stray_files.end()) return;
    for (const str& file : it->second) remove_file(name + str("/") + file, 1);
    stray_files.erase(it);
    sync_directory();
}

// ---- loading ------------------------------------------------------------------------

bool db_table::read_next_id() {
    next_id = 1;
    str text = load_file(name + str("/index.txt"), 1);
    if (text.empty()) return false;
    // Blanks, an optional sign, then the digits up to the first other byte.
    const char* p = text.data();
    int n = text.length(), i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
    if (i < n && p[i] == '+') i++;
    if (i < n && p[i] == '-') i++;
    bool negative = i > 0 && p[i - 1] == '-';
    long long value = 0;
    int digits_from = i;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        if (value <= INT_MAX) value = value * 10 + (p[i] - '0');
    }
    bool usable = i > digits_from && !negative && value >= 1 && value <= INT_MAX;
    if (!usable) {
        log_text(1, str_format("Table %s: index.txt holds no usable row number", &name));
        return false;
    }
    next_id = static_cast<int>(value);
    return true;
}

void db_table::read_table(const str& table_name, int pause, int interval) {
    ctrl_run_mutex.must_own("read_table", __LINE__);
    if (table_name.empty()) {
        log_text(1, str("Refusing to load a table without a name"));
        return;
    }
    revision++;
    rows.clear();
    for (auto& index : indexes) index.second.clear();
    for (auto& index : lookup_indexes) index.second.clear();
    for (filled_count& count : filled_counts) recount(count);
    stray_files.clear();
    next_id = 1;
    written_id = 0;
    name = table_name;
    bool known_next = read_next_id();
    // The file already holds that number: writing it again before the first
    // change would cost a sync and change nothing.
    if (known_next) written_id = next_id;
    if (!persistent) return;

    // The row file names in listing order, with the number each stands for.
    struct entry {
        str file;
        int row;   // 0: a row file name whose number is not a row
        bool own;  // the name the table writes for that row
    };
    std::vector<entry> entries;
    str listing = list_directory(name, false);
    const char* p = listing.data();
    int n = listing.length();
    const str xml_suffix(".xml");
    for (int from = 0; from < n;) {
        int to = from;
        while (to < n && p[to] != '\r' && p[to] != '\n') to++;
        str file = listing.substr(from, to - from);
        from = to;
        while (from < n && (p[from] == '\r' || p[from] == '\n')) from++;
        // A write cut off by a crash leaves its temporary beside the rows:
        // it is not a row, and it would stay for ever.
        if (is_stale_temporary(file)) {
            if (remove_file(name + str("/") + file, 1))
                log_text(3, str_format("Table %s: removed %s, left by an interrupted write", &name, &file));
            continue;
        }
        str part = file.field(0, '.');
        if (!part.is_integer() || file != part + xml_suffix) continue;
        int row = name_number(part);
        entries.push_back({file, row, row > 0 && canonical_number(part)});
    }
    // Rows are read in ascending number, not in the directory's order: the
    // indexes keep equal values in the order rows arrive, and the walks from
    // the newest row of a value back (call records, statistics) rely on that
    // being the order the rows were made in.
    std::stable_sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) { return a.row < b.row; });
    // The file to read for each row: its own name when present, else the
    // first other name met.
    std::map<int, int> chosen;
    for (int i = 0; i < static_cast<int>(entries.size()); i++) {
        const entry& e = entries[i];
        if (e.row <= 0) continue;
        auto it = chosen.find(e.row);
        if (it == chosen.end())
            chosen.emplace(e.row, i);
        else if (e.own && !entries[it->second].own)
            it->second = i;
    }

    // Read at once, the table is indexed once when all its rows are in;
    // read in batches, each row is indexed as it comes, since the table is
    // used between the batches.
    bool at_once = pause <= 0;
    std::vector<int> order;
    if (at_once) order.reserve(entries.size());
    read_ahead ahead;
    if (at_once && chosen.size() >= read_ahead_rows) {
        ahead.directory = name + str("/");
        ahead.files.reserve(chosen.size());
        for (int i = 0; i < static_cast<int>(entries.size()); i++) {
            const entry& e = entries[i];
            if (e.row > 0 && chosen[e.row] == i) ahead.files.push_back(e.file);
        }
        fill_read_ahead(ahead);
        current_read_ahead = &ahead;
    }
    int counted = 0;
    for (int i = 0; i < static_cast<int>(entries.size()); i++) {
        const entry& e = entries[i];
        if (e.row > 0) {
            if (chosen[e.row] == i) {
                read_row_file(e.row, e.file, at_once);
                if (at_once && rows.count(e.row)) order.push_back(e.row);
            }
            if (!e.own) stray_files[e.row].push_back(e.file);
        }
        if (pause > 0 && ++counted >= interval) {
            counted = 0;
            ctrl_run_mutex.must_own("read_table", __LINE__);
            ctrl_run_mutex.unlock("read_table", __LINE__);
            timespec ts{pause / 1000, static_cast<long>(pause % 1000) * 1000000};
            while (nanosleep(&ts, &ts) != 0) {
            }
            if (db_hooks.between_load_batches) db_hooks.between_load_batches();
            ctrl_run_mutex.lock("read_table", __LINE__);
        }
    }
    current_read_ahead = nullptr;
    if (at_once) fill_indexes(order);
    // Without a usable "index.txt", numbering continues above the rows
    // found, so that a number once used is not handed out again.
    if (!known_next && !rows.empty() && rows.rbegin()->first >= next_id) next_id = rows.rbegin()->first + 1;
    first_new_id = next_id;
}

void db_table::read_row(int row) {
    if (row <= 0 || row > max_row || name.empty()) return;
    read_row_file(row, str_format("%d.xml", row));
}

void db_table::fill_indexes(const std::vector<int>& order) {
    std::vector<std::pair<str, int>> added;
    for (auto* kind : {&indexes, &lookup_indexes})
        for (auto& index : *kind) {
            added.clear();
            added.reserve(order.size());
            for (int row : order) added.emplace_back(rows[row].value(index.first), row);
            index.second.fill(added);
        }
    for (int row : order) count_row(row, &rows[row]);
}

void db_table::read_row_file(int row, const str& file_name, bool unindexed) {
    ctrl_run_mutex.must_own("read_row", __LINE__);
    srv_run_mutex.must_not_own("read_row", __LINE__);
    str content;
    read_ahead* ahead = current_read_ahead;
    if (ahead && ahead->cursor < ahead->files.size() && ahead->files[ahead->cursor] == file_name)
        content = std::move(ahead->contents[ahead->cursor++]);
    if (content.empty()) content = load_file(name + str("/") + file_name);
    if (content.empty()) return;
    // One allocation for the usual row, not one per doubling.
    std::vector<std::pair<int, str>> values;
    values.reserve(std::min<size_t>(columns.size(), 32));
    if (!parse_row_file(content, values)) {
        log_text(1, str_format("Table %s: ignoring damaged row file %s", &name, &file_name));
        return;
    }
    revision++;
    auto it = find_row(row);
    table_row& r = it == rows.end() ? create_row(row) : it->second;
    r.unpack();
    int last = -1;
    for (const auto& v : values) last = std::max(last, v.first);
    if (last >= static_cast<int>(r.slots.size())) r.slots.resize(static_cast<size_t>(last) + 1);
    for (auto& v : values) r.slots[static_cast<size_t>(v.first)] = std::move(v.second);
    if (!unindexed) index_row(row, r);
}

// ---- writing ------------------------------------------------------------------------

void db_table::write_next_id() {
    ctrl_run_mutex.must_own("write_next_id", __LINE__);
    if (!persistent || name.empty() || next_id == written_id) return;
    int number = next_id;
    if (number_block > 0) {
        // The file is ahead of every number handed out so far.
        if (next_id < written_id) return;
        number = next_id <= INT_MAX - number_block ? next_id + number_block : INT_MAX;
    }
    // written_id moves only when the file is on disk, so a failed write is
    // tried again at the next change.
    if (write_file(str_format("%d", number), name + str("/index.txt"), true)) written_id = number;
}

// A row made since loading may have been kept in memory until now: its
// number reaches "index.txt" before its file reaches the disk, so that a
// restart never hands the number out again.
bool db_table::write_file_after_number(int row, const str& content) {
    if (row >= first_new_id) write_next_id();
    return write_file(content, row_path(row), true);
}

void db_table::write_row(int row, bool notify) {
    ctrl_run_mutex.must_own("write_row", __LINE__);
    if (row <= 0 || !persistent) return;
    // A table without a name has no directory: its rows stay in memory.
    if (!name.empty()) {
        auto it = find_row(row);
        if (it == rows.end()) {
            bool removed = reuse_files ? retire_file(row_path(row), 1) : remove_file(row_path(row), 1);
            if (removed) sync_directory();
            remove_stray_files(row);
        } else if (it->second.dirty && deferring_row_writes && row < first_new_id) {
            // Its file, as loaded, stays until write_deferred_rows.
            deferred_rows.emplace(this, row);
        } else if (it->second.dirty) {
            str content = row_file_text(it->second);
            if (content.empty()) {
                log_text(0, str_format("Table %s: row %d is too large to write", &name, row));
            } else if (write_file_after_number(row, content)) {
                // Only a write that reached the disk makes the row clean: a
                // failed one left the old file intact and the row is written
                // again at its next write.
                it->second.dirty = false;
                remove_stray_files(row);
            }
        }
    }
    if (notify && change_callback) change_callback(*this, row);
}

void db_table::write_columns() {
    ctrl_run_mutex.must_own("write_columns", __LINE__);
    if (name.empty()) return;
    str text(xml_declaration);
    text += "<table>";
    for (const auto& c : columns) {
        text += indexes.count(c.second) ? "<row index=\"true\">" : "<row>";
        text += xml_escape(c.first);
        text += "</row>";
    }
    text += "</table>";
    write_file(text, name + str("/table.xml"), false);
}

void db_table::read_columns() {
    ctrl_run_mutex.must_own("read_columns", __LINE__);
    columns.clear();
    column_positions.clear();
    revision++;
    rows.clear();
    // Indexes are kept by position, which now names other columns.
    indexes.clear();
    lookup_indexes.clear();
    for (filled_count& count : filled_counts) recount(count);
    stray_files.clear();
    if (name.empty()) return;
    xml_element root(load_file(name + str("/table.xml")), xml_element::document);
    if (root.tag() != "table") return;
    str body = root.body();
    while (!body.empty()) {
        xml_element child(xml_cut_element(body), xml_element::fragment);
        if (child.tag() != "row") continue;
        str column = child.text();
        if (!column.empty()) add_column(column, child.attribute(str("index")) == "true");
    }
}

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
    long long total = 0;
    put_packed_field(table, 0, n);
    for (int i = 0; i < n; i++) {
        const str& v = slots[static_cast<size_t>(i)];
        int from = 0;
        if (!v.empty()) {
            // A short value inside one copied already (a user inside its
            // address) shares its bytes; long ones are not looked for, as
            // they are seldom inside another and each search costs.
            bool found = false;
            int offset = 0;
            bool searched = v.length() <= shared_most;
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
                from = static_cast<int>(total);
                total += v.length();
                kept[kept_count++] = i;
            }
        }
        if (total > packed_most) return false;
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
    if (whole.length() != header + total) return false;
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
