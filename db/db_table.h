// The table store: `db_table`, one in-memory table of rows with text cells,
// persisted as one file per row under a directory named after the table.
// Called by every control-side subsystem under its hold of ctrl_run_mutex;
// it takes no lock of its own and never reads a table's files after loading.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <list>
#include <map>
#include <new>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/str.h"
#include "db/column_names.h"

// One row: a value per declared column (empty: absent) and whether the
// row's file lags behind memory. The slots reach only as far as the last
// column the row has held a value in: a row of a table with a hundred
// columns that uses a few of them costs a few slots, not a hundred, and a
// column declared later costs the rows nothing.
//
// A packed row (pack()) keeps no slot per column: one text in place of the
// list of slots holds, after a table of where each value starts and ends,
// the values' bytes, and a value read is a view of it. A registration's row of fifteen values then
// costs one text instead of fifteen slots of 16 bytes beside its texts.
// Changing a packed row's value gives it its slots again.
struct table_row {
    bool dirty = false;
    bool packed = false;  // the values are in `text`, not in `slots`
    union {
        std::vector<str> slots;  // by column position, while not packed
        str text;                // while packed: the table of places, then the values' bytes
    };

    table_row() : slots() {}
    table_row(const table_row& other) : dirty(other.dirty), packed(other.packed) { construct_from(other); }
    table_row& operator=(const table_row& other) {
        if (this == &other) return *this;
        destroy();
        dirty = other.dirty;
        packed = other.packed;
        construct_from(other);
        return *this;
    }
    ~table_row() { destroy(); }

    // Columns the row reaches (the slots it has, or had before packing).
    int width() const;
    // The value at the column position (empty beyond the row's width): the
    // slot itself, or a view of the packed text.
    str value(int position) const;
    // value(position).to_int(), without a view made of an unpacked slot.
    int value_int(int position) const;
    // Whether the value at the position equals the text, without making a
    // view (the walks over every row compare each one).
    bool value_is(int position, const str& other) const;
    bool value_is(int position, const char* bytes, int length) const;
    bool empty_at(int position) const { return value_length(position) == 0; }
    // The slot of the column position, made when the row has none yet; a
    // packed row gets its slots back first.
    str& slot(int position) {
        if (packed) unpack();
        if (static_cast<size_t>(position) >= slots.size()) slots.resize(static_cast<size_t>(position) + 1);
        return slots[static_cast<size_t>(position)];
    }
    // Puts the values into one text of exactly their size (a value found
    // inside an earlier one shares its bytes); false, the row as it was,
    // when they are too long for the table of places or memory is short.
    bool pack();
    void unpack();
    // Back to no values, not packed.
    void clear() {
        destroy();
        packed = false;
        new (&slots) std::vector<str>();
    }

private:
    int value_length(int position) const;
    // The packed value's place in the packed text; false beyond the width.
    bool packed_place(int position, int& from, int& length) const;
    void construct_from(const table_row& other) {
        if (packed)
            new (&text) str(other.text);
        else
            new (&slots) std::vector<str>(other.slots);
    }
    void destroy() {
        if (packed)
            text.~str();
        else
            slots.~vector();
    }
};

// The index of one column: rows by value, equal values in insertion order,
// and each row's entry so that it can be moved or removed. The entries are
// one list in which each value's entries stand together, as a run, and
// each run is found by hashing its value: looking a value up, adding a row
// behind its equals and counting them cost no walk and no comparison of
// keys. Different values stand in no order (nothing asks for one): a new
// value's run starts at the end, so that a registration's new Call-ID
// costs no walk down a tree of every Call-ID with a cache miss a level.
struct column_index {
    using entries = std::list<std::pair<str, int>>;
    // The first and last entry of one value and how many there are.
    // In the index's table of runs, the run's slot also keeps the high 32
    // bits of its value's mixed hash, which give its place as well; a slot
    // then fills 24 bytes.
    struct value_run {
        entries::iterator first;
        entries::iterator last;
        int count = 0;  // 0: a free slot
        uint32_t tag = 0;
    };
    entries by_value;
    std::unordered_map<int, entries::iterator> by_row;
    // The runs by value: open addressing over a power-of-two array of
    // slots, each a run with its value's hash tag, whose first entry
    // holds the value as its key (a run keeps no key of its own). A look-up
    // reads a run of adjacent slots and the first entry of a slot whose
    // hash matches, instead of a bucket, the node before the bucket's first
    // and each node of its chain, a cache miss each: a registration looks
    // up its new Call-ID, its account and its contact among every row's.
    using run_slot = value_run;
    std::vector<run_slot> run_slots;  // empty, or a power of two of them
    size_t run_total = 0;
    int run_shift = 32;  // 32 - log2 of the slot count
    // False for a column that most rows leave empty (a registration's
    // instance, event package and parameter): rows whose cell is empty then
    // have no entry, which saves three entries for each device's row, and
    // the look-ups of the empty value walk the rows instead (holds()).
    bool holds_empty = true;

    // Whether the index has an entry for every row that holds the value.
    bool holds(const str& value) const { return holds_empty || !value.empty(); }

    // Puts the row after every entry of the same value. A row has at most
    // one entry: an older one is dropped first. A row that keeps its value
    // (a cell set again to what it holds) only moves behind its equals.
    void add(int row, const str& value);
    // Moves the entry behind the last one of its value and points it at
    // its new place; false when its value has no run (never for an entry).
    bool move_behind_equals(entries::iterator& it);
    // Fills an empty index at once from (value, row) pairs in the order the
    // rows were added; the same runs as add() for each in turn, without a
    // look-up per row.
    void fill(std::vector<std::pair<str, int>>& added);
    void remove(int row);
    void clear();
    // Gives the row's entry (and the run of a value only it holds) the key
    // `value`, a text equal to the key in another block: the entry keeps its
    // place, and the key no longer keeps the block it was set from alive.
    void share_key(int row, const str& value);
    // Takes the entry out of its value's run, the list left as it is.
    void leave_run(entries::iterator it);
    // Moves an entry of the list, which holds the value as its key and
    // belongs to no run, behind the last entry of the value (to the end of
    // the list for a value no other entry holds), and counts it in the
    // value's run.
    void place(const str& value, entries::iterator it);
    // The entries of the value, in insertion order.
    std::pair<entries::const_iterator, entries::const_iterator> equal_range(const str& value) const;
    int count(const str& value) const;
    // The value's run; nullptr when no row holds it.
    const value_run* run_of(const str& value) const;

private:
    // The value's tag: the high bits of its hash multiplied to mix them
    // (the text hash's low bits depend on the bytes' low bits alone).
    static uint32_t run_tag(const str& value) {
        return static_cast<uint32_t>((str_hash()(value) * 0x9E3779B97F4A7C15ull) >> 32);
    }
    // Where a tag starts its probe: its high bits.
    size_t run_home(uint32_t tag) const { return static_cast<size_t>(tag >> run_shift); }
    run_slot* find_run(const str& value, uint32_t tag) const;
    run_slot* find_run(const str& value) const { return find_run(value, run_tag(value)); }
    // A new run of a value that has none; valid until the next one is made.
    value_run* make_run(uint32_t tag, value_run run);
    void erase_run(run_slot* slot);
    // Room for at least `total` runs without growing.
    void reserve_runs(size_t total);
};

// A count kept up to date of the rows whose `filled` column is not empty,
// per value of the `key` column, so that count_filled of that pair costs a
// look-up instead of a walk over the rows of the value (the connected legs
// of an extension, asked at every state change of its calls).
struct filled_count {
    str key_column;
    str filled_column;
    int key = -1;  // column positions; -1 until both columns are declared
    int filled = -1;
    std::unordered_map<str, int, str_hash> by_value;  // key value to rows counted
    std::unordered_map<int, str> counted;             // a counted row's key value
};

// A column's name as a cell access gives it: a text literal or a str, seen
// where it lies. Every access looks its column up by name, and a str made
// of a literal for it would cost a block, a copy and a release each time.
// Only for the call it is passed to: it keeps no copy of the text. A literal
// must name a column that some table declares (db/tables.def), checked as
// the caller compiles; a name that comes from outside (a form, a file, a
// table of the tests) is passed as a str.
//
// A literal carries its number in the column catalogue, taken as the
// caller compiles, by which a table finds the position in one read instead
// of hashing the name, a probe and a compare (some 900 cell accesses an
// answered call); a str's name has none (-1) and is looked up by its hash.
//
// No more than these three: with the name's hash among them as well, clang
// 14 (the fuzz build's compiler) left the hash and the number unwritten in
// the value this constructor makes for a call's argument, so that the fuzz
// targets' look-ups read whatever the stack held. A str's hash is taken
// when it is looked up.
struct column_name {
    const char* bytes;
    int length;
    int number;
    consteval column_name(const char* text)
        : bytes(text), length(column_catalogue::checked_length(text)), number(column_catalogue::number_of(text)) {}
    column_name(const str& text) : bytes(text.data()), length(text.length()), number(-1) {}
    bool equals(const str& text) const { return text.equals(bytes, length); }
};
static_assert(sizeof(column_name) <= 16, "column_name: see why it holds no more");

// The column positions by name, for the look-up every cell access makes:
// open addressing over a power-of-two array of slots, each with the name's
// full hash and, for a name of up to inline_name bytes, the name itself.
// A look-up then costs one hash, mostly one slot and one compare of bytes
// that lie in it, with no node or string block to fetch.
//
// Beside the slots, the positions by catalogue number of the names held
// that the catalogue has: a literal's look-up reads its number's entry
// there, and only a name given as a str probes the slots. Both are filled
// and cleared together, so that either way gives the same answer.
class column_lookup {
public:
    void insert(const str& name, int position);  // a name not yet held
    int find(column_name name) const {           // -1 when absent
        if (name.number >= 0)
            return static_cast<size_t>(name.number) < by_number.size() ? by_number[static_cast<size_t>(name.number)]
                                                                       : -1;
        return find_by_hash(name);
    }
    int find_by_hash(column_name name) const;
    void clear();

private:
    std::vector<int> by_number;  // -1: the catalogue's name is not held
    static constexpr int inline_name = 20;
    struct slot {
        uint64_t hash = 0;
        int position = -1;  // -1: an empty slot
        int length = 0;
        char bytes[inline_name] = {};
        str name;  // a longer name's bytes
    };
    std::vector<slot> slots;
    int used = 0;
    void grow();
    void place(slot&& s);
};

// One cell that a call sets (db_table::set_cells, db_table::new_row_with):
// the column as a cell access names it, and the value, which the call only
// reads.
struct cell_value {
    column_name column;
    const str& value;
};

class db_table;
// Called after a row of a persisted table was written or removed with
// notification, with the table and the row number.
using table_change_callback = void (*)(db_table& table, int row);

// The start-up's upgrade fills in values of every hand-written row of a new
// root (tens of thousands), and replacing that many row files costs the file
// system seconds. While a deferral with `on` lives (on the thread that made
// it), the write of a changed row that was loaded from its file is left to
// write_deferred_rows: the row stays dirty and in memory, its file keeps the
// loaded content, and the change callback hears of it as of a write. A
// deferral with `on` false lets the writes within it go to the files again
// (a row whose file must be current before some other file changes). Writes
// of new rows and removals are never deferred.
struct deferred_row_writes {
    explicit deferred_row_writes(bool on);
    ~deferred_row_writes();
    deferred_row_writes(const deferred_row_writes&) = delete;
    deferred_row_writes& operator=(const deferred_row_writes&) = delete;

private:
    bool before;
};
// Writes up to `most` of the deferred rows, oldest first, with the rows as
// memory holds them now: a row changed and written since (clean), removed
// or loaded again has nothing to write and is passed over. Returns how many
// deferred rows are left. Under ctrl_run_mutex.
int write_deferred_rows(int most);
// The deferred rows not yet written. Under ctrl_run_mutex.
int deferred_rows_size();

class db_table {
public:
    // The largest count a caller passes to mean "no limit".
    static constexpr int no_limit = INT_MAX;
    // Row numbers run from 1 to this, so next_id never overflows.
    static constexpr int max_row = INT_MAX - 1;

    // The fields are open for diagnostics and tests; change them only
    // through the operations below, which keep rows and indexes in step.
    str name;        // also the table's directory; empty until read_table
    int next_id;     // the number new_row tries next
    int written_id;  // the number last written to "index.txt"; 0: not yet
    // Rows numbered in blocks: "index.txt" is written this many numbers
    // ahead of next_id and again only when the numbering reaches what it
    // holds (0: it holds next_id itself).
    int number_block;
    int first_new_id;            // rows from this number on were made since loading
    std::map<str, int> columns;  // column name to position
    // The same positions hashed: every cell access looks its column up.
    column_lookup column_positions;
    std::map<int, table_row> rows;
    bool persistent;
    bool create_on_set;
    bool binary;
    bool reuse_files;
    table_change_callback change_callback;
    // Counts the changes of rows and cells (made under ctrl_run_mutex): a
    // cell set to another value, a row made, loaded or removed, the table or
    // its columns loaded again. Whoever keeps an answer or a copy drawn from
    // the table (a public web file, the directory's address book) knows by
    // this one number, read with or without the lock, that it still holds.
    std::atomic<uint64_t> revision{0};
    std::map<int, column_index> indexes;  // by column position
    // Indexes that only make look-ups of a single row faster: they change no
    // answer, order or file (the column stays unindexed in "table.xml").
    std::map<int, column_index> lookup_indexes;  // by column position
    std::vector<str> lookup_columns;             // their column names
    std::vector<str> sparse_columns;             // leave_empty_cells_unindexed's column names
    std::vector<filled_count> filled_counts;
    // Other files found for a row number at loading (012.xml beside 12.xml),
    // removed when the row's own file is next written or removed, so that a
    // stale copy can never come back at the next start.
    std::map<int, std::vector<str>> stray_files;

    explicit db_table(bool persistent);
    // Drops the table's deferred rows (a table of the tests ends).
    ~db_table();

    // ---- set-up ---------------------------------------------------------
    void set_persistent(bool on) { persistent = on; }
    void disable_create_on_set() { create_on_set = false; }
    void set_binary() { binary = true; }
    // For tables that gain rows all the time (the call records): one
    // "index.txt" write per block of new rows instead of one per row. A
    // restart continues after the block, leaving its unused numbers out.
    void number_in_blocks(int block) { number_block = block > 0 ? block : 0; }
    // For the same tables, which lose an old row for each new one: a removed
    // row's file is kept for the next row's write (retire_file).
    void reuse_removed_files() { reuse_files = true; }
    void set_change_callback(table_change_callback callback) { change_callback = callback; }
    // Declares a column, or switches its index on or off. The third flag is
    // passed by the table declarations and not used by the store.
    void add_column(const str& name, bool indexed, bool declared = true);
    int column_position(column_name name) const;
    void build_index(int position);
    // Keeps a look-up index on the column, declared now or later.
    void add_lookup_index(const str& column);
    // Leaves the rows whose cell of the column is empty out of its index,
    // declared now or later (column_index::holds_empty). The answers stay
    // those of the table store, except that rows of the empty value are
    // met in ascending row number, as in a column without an index.
    void leave_empty_cells_unindexed(const str& column);
    // Keeps count_filled(column, value, filled_column) counted for every
    // value as the rows change; the answers are the same as without.
    void keep_filled_count(const str& column, const str& filled_column);

    // ---- files ----------------------------------------------------------
    // Forgets every row, names the table and loads it from its directory;
    // with a positive pause, ctrl_run_mutex is released for that many ms
    // after every interval of row file names.
    void read_table(const str& name, int pause, int interval);
    // Loads the row's file (name "<row>.xml").
    void read_row(int row);
    // Brings the row's file in line with memory; with notify, then calls
    // the change callback.
    void write_row(int row, bool notify);
    void write_next_id();
    bool write_file_after_number(int row, const str& content);
    // Reads "index.txt" into next_id; false when it held no usable number
    // (missing, empty, no digits, below 1 or too large).
    bool read_next_id();
    void read_columns();
    void write_columns();

    // ---- cells and rows -------------------------------------------------
    str get(int row, column_name column);
    // get(row, column).to_int(), read where the cell lies: a number read
    // from a row (a leg's call object, a call's primary leg) takes no copy
    // of the text, with its two changes of the block's count.
    int get_int(int row, column_name column);
    // get(row, column) == text, compared where the cell lies, without the
    // copy of it (a leg's state, an account's type).
    bool cell_is(int row, column_name column, const char* text);
    void get_row(int row, std::map<str, str>& out);
    // Whether a changed cell goes to the row's file at once, and whether the
    // table's change callback hears of it.
    enum write_mode { in_memory = 0, to_file = 1 };
    enum notify_mode { silently = 0, notify = 1 };
    void set(int row, column_name column, const str& value, write_mode write, notify_mode listeners);
    // set() of each cell in turn, in memory, with the row looked up once:
    // a registration's decision sets a dozen cells of one row.
    void set_cells(int row, const cell_value* cells, int n);
    void set_row(int row, const std::map<str, str>& values);
    // 0 when every row number is taken.
    int new_row(bool write);
    // A new row that holds the values at once, kept in memory as new_row
    // (false) followed by a set() of each value in_memory and silently
    // leaves it: the same cells, dirty flag, indexes, order of equal values
    // and counts, but each index gets the row's entry once, under its
    // value, instead of under the empty value first and then moved. 0 when
    // every row number is taken.
    int new_row_with(std::initializer_list<cell_value> values);
    void clear_row(int row);
    // Gives the row's values one block of exactly their size (str_pack),
    // and its index entries views of it: a row that lives long then keeps
    // no view of the larger texts its values came from (a received message,
    // a number made for the set), and its slots only the room they use.
    // Changes no value and no order.
    void pack_row(int row);
    void delete_row(int row);
    void delete_all();
    void delete_where(column_name column, const str& value);
    void delete_where(column_name column1, const str& value1, column_name column2, const str& value2);

    // ---- look-ups -------------------------------------------------------
    int find(column_name column, const str& value);
    int find(column_name column1, const str& value1, column_name column2, const str& value2);
    int find(column_name column1, const str& value1, column_name column2, const str& value2, column_name column3,
             const str& value3);
    int find_last(column_name column, const str& value);
    int find_last(column_name column1, const str& value1, column_name column2, const str& value2);

    std::set<int> list_rows(int max, int skip, bool reverse);
    std::set<int> search(column_name column, const str& value, int max, int skip, bool reverse);
    std::set<int> search(column_name column1, const str& value1, column_name column2, const str& value2, int max,
                         int skip, bool reverse);
    std::set<int> search(column_name column1, const str& value1, column_name column2, const str& value2,
                         column_name column3, const str& value3, int max, int skip, bool reverse);
    std::set<int> search_not(column_name column, const str& value);
    std::set<int> search_from(column_name column1, const str& value1, column_name column2, const str& value2);

    // ---- counts and tests -----------------------------------------------
    int size();
    int count(column_name column, const str& value);
    int count(column_name column1, const str& value1, column_name column2, const str& value2);
    // The rows whose column holds the value and whose filled_column is not
    // empty, counted without listing them.
    int count_filled(column_name column, const str& value, column_name filled_column);
    bool has_row(int row);
    bool has_column(column_name column);
    bool exists_prefix(column_name column1, const str& value1, column_name column2, const str& prefix);
    std::vector<str> column_names();

    // ---- walking --------------------------------------------------------
    int first_row();
    int last_row();
    int next_row(int row);
    int prev_row(int row);
    int prev_row_same(int row, column_name column);
    int next_row_same(int row, column_name column);

    // "idx=%d size=%d col=%d" and " %d %d" per index.
    str stats_text();

    // The table's part of the configuration document (table_document.cpp).
    str serialize_table();

private:
    // One (column, value) pair of a look-up; the value is the caller's.
    struct pair_test {
        int position;
        const str* value;
    };
    bool test_of(column_name column, const str& value, pair_test& out) const;
    // The ordered index of the column when it has an entry for every row
    // of the value; nullptr when the rows must be walked instead.
    const column_index* index_holding(int position, const str& value) const;
    str row_path(int row) const;
    str row_file_text(const table_row& row) const;
    bool parse_row_file(const str& content, std::vector<std::pair<int, str>>& out) const;
    // Loads one row file; unindexed leaves the indexes to the caller, who
    // builds them once for all rows loaded (fill_indexes).
    void read_row_file(int row, const str& file_name, bool unindexed = false);
    void fill_indexes(const std::vector<int>& order);
    void remove_stray_files(int row);
    void sync_directory();
    // The row's entry, or rows.end(). The big tables (the call records,
    // thousands of rows) are asked mostly for their first row (the oldest
    // record, expiring) and their last (the one just written), which the
    // map holds at hand: those two cost no walk down the tree.
    std::map<int, table_row>::iterator find_row(int row) {
        if (rows.empty()) return rows.end();
        auto first = rows.begin();
        if (first->first == row) return first;
        auto last = std::prev(rows.end());
        if (last->first == row) return last;
        return rows.find(row);
    }
    // The next free row number, logged and 0 when every one is taken.
    int take_row_number();
    table_row& create_row(int row);
    void unindex_row(int row);
    // Adds the row's cells to every index, ordered and look-up.
    void index_row(int row, const table_row& r);
    void index_cell(int row, int position, const str& value);
    // A cell of an existing row gets the value, with its indexes.
    void set_in_row(int row, table_row& t, int position, const str& value);
    // Brings the filled counts in line with the row (nullptr: it is gone).
    void count_row(int row, const table_row* r);
    // Finds the counted columns' positions and counts every row.
    void recount(filled_count& count);
    // The rows that can match every test, from the first index met with at
    // most one entry for its test's value (look-up indexes first), else the
    // one with the fewest; false when no test's column has one. used: the
    // test whose index gave the run.
    bool narrowest_run(const pair_test* tests, int n, column_index::entries::const_iterator& first,
                       column_index::entries::const_iterator& last, int& used) const;
    // The rows matching every test, found through narrowest_run and stopped
    // after `max` of them; false when no test's column has an index.
    bool matches_by_index(const pair_test* tests, int n, int max, std::vector<int>& out) const;
    int find_matching(const pair_test* tests, int n, bool last);
    std::set<int> search_matching(const pair_test* tests, int n, int max, int skip, bool reverse);
    int count_matching(const pair_test* tests, int n);
    void delete_matching(const pair_test* tests, int n);
};
