// The files of a table of the store: the row file's path and text,
// loading a table's directory, writing and removing row files and
// "index.txt". Called under the caller's hold of ctrl_run_mutex; it must
// never leave a torn row file or read past a buffer.
#include "db/db_table.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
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
#include "db/db_table_storage_parts.h"

using table_storage::deferred_rows;
using table_storage::deferring_row_writes;
using table_storage::log_text;

namespace {

const char xml_declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
constexpr int xml_declaration_length = sizeof(xml_declaration) - 1;
const char binary_magic[] = "TLVB";
constexpr int binary_magic_length = 4;

const str& xml_white_space() {
    static const str set(" \t\r\n");
    return set;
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
