// The table store: columns, cells, look-ups with and without indexes, deletion
// and callbacks, row files byte for byte, hand-written and damaged directories,
// failed and killed writes, the configuration document part, and the locks.
#include "db/db_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/db_hooks.h"
#include "tests/ended_process.h"
#include "tests/log_capture.h"

namespace {

namespace fs = std::filesystem;

// The tables of these tests declare columns of their own, which no table of
// the system has: their names are passed as texts, not checked literals.
str column(const char* name) { return str(name); }

std::string T(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }
str S(const std::string& t) { return str(t.data(), static_cast<int>(t.size())); }

void put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string stored_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

unsigned mode_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0xFFFFFFFF;
    return st.st_mode & 07777;
}

const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

std::string record(const std::string& name, const std::string& value) {
    std::string r;
    r += static_cast<char>(name.size() >> 8);
    r += static_cast<char>(name.size());
    r += name;
    for (int shift = 24; shift >= 0; shift -= 8) r += static_cast<char>(value.size() >> shift);
    r += value;
    return r;
}

std::set<int> rows_of(std::initializer_list<int> list) { return std::set<int>(list); }

// Change callbacks record what they saw here.
struct callback_log {
    std::vector<int> rows;
    std::vector<std::string> names;  // the row's `name` as read in the callback
    std::vector<int> found;          // find("type", "x") as seen in the callback
};
callback_log* current_callbacks = nullptr;

void record_change(db_table& table, int row) {
    if (!current_callbacks) return;
    current_callbacks->rows.push_back(row);
    current_callbacks->names.push_back(T(table.get(row, "name")));
    current_callbacks->found.push_back(table.has_column("type") ? table.find("type", "x") : 0);
}

// Makes writes past a size limit fail (EFBIG) instead of killing the process.
struct file_size_limit {
    struct rlimit saved;
    struct sigaction saved_action;
    explicit file_size_limit(rlim_t bytes) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &saved_action);
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit limited = saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &saved_action, nullptr);
    }
};

// Every test runs in a fresh directory of its own, which is also the
// working directory, and holds ctrl_run_mutex as the store's callers do.
class table_store_test : public testing::Test {
protected:
    std::string dir;
    std::string old_cwd;
    callback_log callbacks;

    void SetUp() override {
        char tmpl[] = "/tmp/tarvelo_table_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        old_cwd = fs::current_path().string();
        fs::current_path(dir);
        log_up = true;
        set_all_log_levels(5);
        set_log_entries_limit(-1);
        // A distinct message, so that the repetition memory of the log never
        // swallows the first message a test expects.
        log_add_message(log_general, level_packet, S("table store test " + dir), str::null);
        {
            mutex_hold hold(log_mutex, "table_store_test", __LINE__);
            log_entries.clear();
            log_writer_queue.clear();
        }
        current_callbacks = &callbacks;
        ctrl_run_mutex.lock("table_store_test", __LINE__);
    }
    void TearDown() override {
        ctrl_run_mutex.unlock("table_store_test", __LINE__);
        current_callbacks = nullptr;
        EXPECT_FALSE(fs::exists("mutex.txt")) << stored_file("mutex.txt");
        log_up = false;
        set_all_log_levels(0);
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }

    std::vector<std::string> messages() { return log_capture::messages(); }
    bool logged(const std::string& message) {
        auto m = messages();
        return std::find(m.begin(), m.end(), message) != m.end();
    }
    bool logged_containing(const std::string& part) { return log_capture::has(part); }
};

// A persisted table named `t` with the given columns (a leading "*" marks an
// indexed one), loaded from its directory.
void declare(db_table& t, std::initializer_list<const char*> columns, const char* name = "t") {
    for (const char* c : columns) {
        bool indexed = c[0] == '*';
        t.add_column(indexed ? c + 1 : c, indexed);
    }
    t.read_table(name, 0, 0);
}

// ---- columns ---------------------------------------------------------------

TEST_F(table_store_test, columns_positions_and_indexes) {
    db_table t(true);
    t.add_column("name", false);
    t.add_column("b", true);
    t.add_column("", true);       // ignored
    t.add_column("name", false);  // already declared: nothing changes
    EXPECT_EQ(t.column_position("name"), 0);
    EXPECT_EQ(t.column_position(column("b")), 1);
    EXPECT_EQ(t.column_position(column("nope")), -1);
    EXPECT_EQ(t.columns.size(), 2u);
    t.read_table("t", 0, 0);

    t.set(1, "name", "x", db_table::in_memory, db_table::silently);
    t.set(2, column("b"), "y", db_table::in_memory, db_table::silently);
    // A column declared later reads empty in every row, and costs the rows
    // no slot until one of them is given a value there.
    t.add_column("a", false);
    EXPECT_EQ(t.rows[1].slots.size(), 1u);
    EXPECT_EQ(t.get(1, column("a")), "");
    EXPECT_EQ(t.get(2, column("a")), "");
    t.set(1, column("a"), "z", db_table::in_memory, db_table::silently);
    EXPECT_EQ(t.get(1, column("a")), "z");

    // Switching an index on builds it over the rows present, off drops it.
    EXPECT_EQ(t.stats_text(), "idx=3 size=2 col=3 2 2");
    t.add_column("name", true);
    EXPECT_EQ(t.stats_text(), "idx=3 size=2 col=3 2 2 2 2");
    EXPECT_EQ(t.find("name", "x"), 1);
    t.add_column("b", false);
    EXPECT_EQ(t.stats_text(), "idx=3 size=2 col=3 2 2");
    EXPECT_EQ(t.find(column("b"), "y"), 2);

    // A name given as a str is the same column as the literal, also when
    // the str is a part of a longer text (no terminator behind it), and a
    // name that only begins like a column's is none.
    str text("name-and-more");
    str part = text.substr(0, 4);
    EXPECT_EQ(t.get(1, part), "x");
    EXPECT_EQ(t.find(part, "x", str("b"), ""), 1);
    EXPECT_EQ(t.column_position(text.substr(0, 5)), -1);
    EXPECT_EQ(t.column_position(text.substr(0, 3)), -1);
    EXPECT_EQ(t.column_position(str()), -1);
    t.set(2, part, "w", db_table::in_memory, db_table::silently);
    EXPECT_EQ(t.get(2, "name"), "w");
    EXPECT_TRUE(t.has_column(part));

    // Many columns, some with names longer than a slot holds and some
    // differing only in their last byte: each is found at its position
    // after the look-up has grown, and a near miss is none.
    db_table wide(false);
    std::vector<std::string> wide_names;
    for (int i = 0; i < 60; i++)
        wide_names.push_back(i % 3 ? "c" + std::to_string(i) : "a_column_name_longer_than_a_slot_" + std::to_string(i));
    for (const std::string& n : wide_names) wide.add_column(str(n.c_str()), false);
    for (int i = 0; i < 60; i++) EXPECT_EQ(wide.column_position(str(wide_names[i].c_str())), i) << wide_names[i];
    EXPECT_EQ(wide.column_position(column("a_column_name_longer_than_a_slot_1")), -1);
    EXPECT_EQ(wide.column_position(column("a_column_name_longer_than_a_slot_")), -1);
    EXPECT_EQ(wide.column_position(column("c60")), -1);

    // Names in byte order: upper case before lower, a prefix first, high bytes last.
    db_table u(false);
    for (const char* c : {"zeta", "\xc3\xa9t\xc3\xa9", "Beta", "al", "alpha"}) u.add_column(c, false);
    std::vector<std::string> names;
    for (const str& n : u.column_names()) names.push_back(T(n));
    EXPECT_EQ(names, (std::vector<std::string>{"Beta", "al", "alpha", "zeta", "\xc3\xa9t\xc3\xa9"}));
    EXPECT_TRUE(u.has_column(column("al")));
    EXPECT_FALSE(u.has_column(column("a")));
}

// A literal column name finds its position by its number in the column
// catalogue, a str by the name's hash: both give the same answer in tables
// that declare the catalogue's names at other positions, declare only some
// of them, declare them later, and after their columns are read again.
TEST_F(table_store_test, a_literal_and_a_str_name_find_the_same_column) {
    db_table a(false), b(false);
    for (const char* c : {"name", "display", "domain"}) a.add_column(c, false);
    for (const char* c : {"time", "own_column", "domain", "name"}) b.add_column(c, false);
    struct expected {
        column_name literal;
        const char* text;
        int in_a;
        int in_b;
    };
    auto check = [](db_table& t, const expected& e, int position) {
        EXPECT_EQ(t.column_position(e.literal), position) << e.text;
        EXPECT_EQ(t.column_position(column(e.text)), position) << e.text;
    };
    const expected cases[] = {
        {"name", "name", 0, 3},                                      // the catalogue's first name
        {"display", "display", 1, -1},  {"domain", "domain", 2, 2},  // declared by many tables: one number
        {"time", "time", -1, 0},  // the catalogue's last new name: beyond what `a` holds
        {"subject", "subject", -1, -1},
    };
    for (const expected& e : cases) {
        check(a, e, e.in_a);
        check(b, e, e.in_b);
    }
    // A column of the table's own, which the catalogue lacks, is found by
    // its name only.
    EXPECT_EQ(b.column_position(column("own_column")), 1);

    // Declared later: found both ways at once.
    a.add_column("time", false);
    check(a, cases[3], 3);

    // Read again from the table's file, in the file's order: the old
    // positions are gone, the new ones found both ways.
    db_table t(true);
    for (const char* c : {"subject", "name"}) t.add_column(c, false);
    t.read_table("t", 0, 0);
    t.write_columns();
    db_table u(true);
    for (const char* c : {"name", "display", "time"}) u.add_column(c, false);
    u.read_table("t", 0, 0);
    u.read_columns();
    check(u, cases[0], 0);
    check(u, cases[4], 1);
    check(u, cases[1], -1);
    check(u, cases[3], -1);
    u.set(1, "subject", "s", db_table::in_memory, db_table::silently);
    EXPECT_EQ(u.get(1, column("subject")), "s");
    EXPECT_EQ(u.get(1, "name"), "");
}

// ---- cells and row creation ------------------------------------------------

TEST_F(table_store_test, set_creates_rows_and_moves_next_id) {
    put("t/index.txt", "8");
    db_table t(true);
    declare(t, {"name", "type"});
    ASSERT_EQ(t.next_id, 8);

    t.set(5, "name", "five", db_table::to_file, db_table::silently);
    EXPECT_EQ(t.next_id, 8);
    t.set(20, "name", "twenty", db_table::to_file, db_table::silently);
    EXPECT_EQ(t.next_id, 21);
    EXPECT_EQ(stored_file("t/index.txt"), "21");
    EXPECT_EQ(t.get(20, "name"), "twenty");
    EXPECT_EQ(t.get(20, "type"), "");
    EXPECT_EQ(stored_file("t/20.xml"), decl + "<row><name>twenty</name></row>");

    // Rows that cannot be: 0, negative, beyond the numbering; undeclared columns.
    for (int row : {0, -3, db_table::max_row + 1}) {
        t.set(row, "name", "bad", db_table::to_file, db_table::notify);
        EXPECT_FALSE(t.has_row(row)) << row;
    }
    t.set(30, column("nope"), "v", db_table::to_file, db_table::notify);
    EXPECT_FALSE(t.has_row(30));
    EXPECT_EQ(t.next_id, 21);
    EXPECT_TRUE(callbacks.rows.empty());
    EXPECT_EQ(t.get(5, column("nope")), "");
    EXPECT_EQ(t.get(6, "name"), "");

    // A new row set to an empty value exists but is not dirty: no file.
    t.set(7, "name", "", db_table::to_file, db_table::silently);
    EXPECT_TRUE(t.has_row(7));
    EXPECT_FALSE(fs::exists("t/7.xml"));

    // Without create_on_set (call objects, legs) a missing row stays missing.
    db_table legs(false);
    legs.disable_create_on_set();
    declare(legs, {"trunk"}, "legs");
    legs.set(3, "trunk", "1", db_table::to_file, db_table::notify);
    EXPECT_FALSE(legs.has_row(3));
    EXPECT_EQ(legs.size(), 0);
    EXPECT_TRUE(logged("Writing to row that does not exist, ignoring request"));
    std::map<str, str> values{{str("trunk"), str("2")}};
    legs.set_row(4, values);
    EXPECT_FALSE(legs.has_row(4));
    int row = legs.new_row(false);
    legs.set(row, "trunk", "9", db_table::to_file, db_table::notify);
    EXPECT_EQ(legs.get(row, "trunk"), "9");
}

TEST_F(table_store_test, dirty_rows_write_through_and_callbacks) {
    db_table t(true);
    t.set_change_callback(record_change);
    declare(t, {"name", "*type"});

    t.set(1, "name", "a", db_table::to_file, db_table::notify);
    ASSERT_EQ(stored_file("t/1.xml"), decl + "<row><name>a</name></row>");
    EXPECT_EQ(callbacks.rows, std::vector<int>{1});
    EXPECT_EQ(callbacks.names, std::vector<std::string>{"a"});

    // An unchanged value on a clean row writes nothing, but still notifies.
    fs::remove("t/1.xml");
    t.set(1, "name", "a", db_table::to_file, db_table::notify);
    EXPECT_FALSE(fs::exists("t/1.xml"));
    EXPECT_EQ(callbacks.rows.size(), 2u);
    // A clean row written explicitly: no file, a callback.
    t.write_row(1, true);
    EXPECT_FALSE(fs::exists("t/1.xml"));
    EXPECT_EQ(callbacks.rows.size(), 3u);
    // Without notify: no callback.
    t.set(1, "name", "b", db_table::to_file, db_table::silently);
    EXPECT_EQ(stored_file("t/1.xml"), decl + "<row><name>b</name></row>");
    EXPECT_EQ(callbacks.rows.size(), 3u);

    // Several cells changed without write-through, then written once.
    t.set(1, "name", "c", db_table::in_memory, db_table::notify);
    t.set(1, "type", "x", db_table::in_memory, db_table::notify);
    EXPECT_EQ(stored_file("t/1.xml"), decl + "<row><name>b</name></row>");
    EXPECT_TRUE(t.rows[1].dirty);
    t.write_row(1, true);
    EXPECT_FALSE(t.rows[1].dirty);
    EXPECT_EQ(stored_file("t/1.xml"), decl + "<row><name>c</name><type>x</type></row>");
    EXPECT_EQ(callbacks.rows.size(), 4u);

    // Writing a row number without a row removes its file.
    put("t/9.xml", decl + "<row/>");
    t.write_row(9, true);
    EXPECT_FALSE(fs::exists("t/9.xml"));
    EXPECT_EQ(callbacks.rows.back(), 9);
    EXPECT_EQ(callbacks.names.back(), "");

    // A memory-only table touches no file and calls no callback.
    db_table m(false);
    m.set_change_callback(record_change);
    declare(m, {"name"}, "m");
    size_t before = callbacks.rows.size();
    m.set(1, "name", "a", db_table::to_file, db_table::notify);
    m.write_row(1, true);
    m.delete_row(1);
    EXPECT_EQ(callbacks.rows.size(), before);
    EXPECT_FALSE(fs::exists("m"));

    // Switched to persisted at run time: writes follow from then on.
    m.set(2, "name", "b", db_table::in_memory, db_table::silently);
    m.set_persistent(true);
    m.write_row(2, true);
    EXPECT_EQ(stored_file("m/2.xml"), decl + "<row><name>b</name></row>");
    EXPECT_EQ(callbacks.rows.back(), 2);
}

// The start-up's upgrade defers the writes of the loaded rows it changes:
// the files keep their loaded content until write_deferred_rows, which
// writes each row as memory holds it then. A row written, removed or loaded
// again meanwhile is passed over, so a later change is never overwritten by
// the deferred one; new rows and removals are written at once, and a
// deferral switched off within one writes through.
TEST_F(table_store_test, deferred_writes_of_loaded_rows) {
    for (int row = 1; row <= 6; row++) put(str_format("t/%d.xml", row).c_str(), decl + "<row><name>hand</name></row>");
    put("t/index.txt", "7");
    const std::string hand = decl + "<row><name>hand</name></row>";
    auto file = [](int row) { return stored_file(T(str_format("t/%d.xml", row))); };
    db_table t(true);
    t.set_change_callback(record_change);
    declare(t, {"name", "*type"});
    {
        deferred_row_writes later(true);
        for (int row = 1; row <= 6; row++) t.set(row, "type", "up", db_table::to_file, db_table::notify);
        t.set(1, "name", "twice", db_table::to_file, db_table::notify);
        int made = t.new_row(false);
        t.set(made, "name", "new", db_table::to_file, db_table::notify);
        EXPECT_EQ(file(made), decl + "<row><name>new</name></row>") << "a new row is written at once";
        t.delete_row(2);
        EXPECT_FALSE(fs::exists("t/2.xml")) << "a removal is written at once";
        {
            deferred_row_writes now(false);
            t.set(3, "name", "now", db_table::to_file, db_table::notify);
        }
        EXPECT_EQ(file(3), decl + "<row><name>now</name><type>up</type></row>");
        t.set(4, "name", "again", db_table::to_file, db_table::notify);
    }
    for (int row : {1, 4, 5, 6}) EXPECT_EQ(file(row), hand) << row;
    EXPECT_EQ(callbacks.rows.size(), 11u) << "each deferred write is heard of at once";
    EXPECT_EQ(deferred_rows_size(), 6) << "rows 1 to 6, once each, not the new one";

    // Changed by a request after the deferral: its write goes through and
    // the deferred write of row 5 finds nothing left to write.
    t.set(5, "name", "request", db_table::to_file, db_table::notify);
    EXPECT_EQ(file(5), decl + "<row><name>request</name><type>up</type></row>");
    t.set(6, "name", "memory", db_table::in_memory, db_table::silently);

    EXPECT_EQ(write_deferred_rows(1), 5);
    EXPECT_EQ(file(1), decl + "<row><name>twice</name><type>up</type></row>");
    EXPECT_EQ(write_deferred_rows(db_table::no_limit), 0);
    EXPECT_FALSE(fs::exists("t/2.xml")) << "a removed row is not written back";
    EXPECT_EQ(file(3), decl + "<row><name>now</name><type>up</type></row>");
    EXPECT_EQ(file(4), decl + "<row><name>again</name><type>up</type></row>");
    EXPECT_EQ(file(5), decl + "<row><name>request</name><type>up</type></row>");
    EXPECT_EQ(file(6), decl + "<row><name>memory</name><type>up</type></row>") << "as memory holds it";
    for (int row : {1, 3, 4, 5, 6}) EXPECT_FALSE(t.rows[row].dirty) << row;
    EXPECT_EQ(callbacks.rows.size(), 12u) << "the deferred writes notify no one again";

    // Loaded again before its write: the row is as its file, nothing to write.
    {
        deferred_row_writes later(true);
        t.set(1, "name", "lost", db_table::to_file, db_table::notify);
    }
    t.read_table(str("t"), 0, 0);
    EXPECT_EQ(write_deferred_rows(db_table::no_limit), 0);
    EXPECT_EQ(t.get(1, "name"), "twice");
    EXPECT_EQ(file(1), decl + "<row><name>twice</name><type>up</type></row>");

    // A table that ends takes its deferred rows with it.
    {
        db_table other(true);
        declare(other, {"name"}, "t");
        deferred_row_writes later(true);
        other.set(1, "name", "gone", db_table::to_file, db_table::silently);
        EXPECT_EQ(deferred_rows_size(), 1);
    }
    EXPECT_EQ(deferred_rows_size(), 0);
}

TEST_F(table_store_test, row_maps_and_clear_row) {
    db_table t(true);
    t.set_change_callback(record_change);
    declare(t, {"name", "*type", "user"});
    std::map<str, str> in{{str("name"), str("n")}, {str("type"), str("x")}, {str("other"), str("o")}};
    t.set_row(4, in);
    EXPECT_TRUE(t.rows[4].dirty);
    EXPECT_FALSE(fs::exists("t/4.xml"));
    EXPECT_TRUE(callbacks.rows.empty());
    EXPECT_EQ(t.find("type", "x"), 4);

    std::map<str, str> out{{str("stale"), str("s")}};
    t.get_row(4, out);
    std::map<std::string, std::string> seen;
    for (auto& e : out) seen[T(e.first)] = T(e.second);
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"name", "n"}, {"type", "x"}, {"user", ""}}));
    t.get_row(99, out);
    EXPECT_TRUE(out.empty());

    t.write_row(4, false);
    t.clear_row(4);
    EXPECT_TRUE(t.has_row(4));
    EXPECT_EQ(stored_file("t/4.xml"), decl + "<row/>");
    EXPECT_EQ(callbacks.rows, std::vector<int>{4});
    EXPECT_EQ(t.find("type", "x"), 0);
    EXPECT_EQ(t.find("type", ""), 4);
}

// ---- look-ups ----------------------------------------------------------------

TEST_F(table_store_test, order_among_equal_values) {
    struct search_case {
        int max, skip;
        bool reverse;
        std::set<int> expect;
    };
    // Rows 3, 5 and 9 with type x; row 4 holds another value.
    db_table plain(false);
    declare(plain, {"type"});
    for (int row : {9, 3, 4, 5}) plain.set(row, "type", row == 4 ? "y" : "x", db_table::in_memory, db_table::silently);
    EXPECT_EQ(plain.find("type", "x"), 3);
    EXPECT_EQ(plain.find_last("type", "x"), 9);
    for (const search_case& c : std::vector<search_case>{{2, 0, false, {3, 5}},
                                                         {2, 0, true, {5, 9}},
                                                         {2, 1, false, {5, 9}},
                                                         {2, 1, true, {3, 5}},
                                                         {db_table::no_limit, 0, false, {3, 5, 9}},
                                                         {1, 0, true, {9}},
                                                         {0, 0, false, {}},
                                                         {db_table::no_limit, -4, false, {3, 5, 9}},
                                                         {db_table::no_limit, 3, false, {}}})
        EXPECT_EQ(plain.search("type", "x", c.max, c.skip, c.reverse), c.expect)
            << c.max << " " << c.skip << " " << c.reverse;

    // Indexed, the run keeps the order in which the rows got the value.
    db_table indexed(false);
    declare(indexed, {"*type"});
    for (int row : {9, 3, 4, 5})
        indexed.set(row, "type", row == 4 ? "y" : "x", db_table::in_memory, db_table::silently);
    EXPECT_EQ(indexed.find("type", "x"), 9);
    EXPECT_EQ(indexed.find_last("type", "x"), 5);
    EXPECT_EQ(indexed.search("type", "x", 1, 0, false), rows_of({9}));
    EXPECT_EQ(indexed.search("type", "x", 2, 1, false), rows_of({3, 5}));
    // Reverse walks the rows, not the run.
    EXPECT_EQ(indexed.search("type", "x", 1, 0, true), rows_of({9}));
    EXPECT_EQ(indexed.search("type", "x", 2, 1, true), rows_of({3, 5}));
    EXPECT_EQ(indexed.count("type", "x"), 3);
    EXPECT_EQ(indexed.prev_row_same(3, "type"), 9);
    EXPECT_EQ(indexed.next_row_same(3, "type"), 5);
    EXPECT_EQ(indexed.prev_row_same(9, "type"), 0);
    EXPECT_EQ(indexed.next_row_same(5, "type"), 0);
    EXPECT_EQ(indexed.next_row_same(4, "type"), 0);
    EXPECT_EQ(plain.prev_row_same(9, "type"), 5);
    EXPECT_EQ(plain.next_row_same(3, "type"), 5);
    EXPECT_EQ(plain.prev_row_same(3, "type"), 0);
    EXPECT_EQ(plain.next_row_same(77, "type"), 0);
    EXPECT_EQ(plain.prev_row_same(5, column("nope")), 0);

    // Setting an unchanged value moves the row to the end of its run.
    indexed.set(9, "type", "x", db_table::in_memory, db_table::silently);
    EXPECT_EQ(indexed.find("type", "x"), 3);
    EXPECT_EQ(indexed.find_last("type", "x"), 9);
    // From the middle and from the end of the run alike; a row alone under
    // its value stays as it is.
    auto run_of = [&](const char* value) {
        std::vector<int> out;
        for (int r = indexed.find("type", value); r; r = indexed.next_row_same(r, "type")) out.push_back(r);
        return out;
    };
    indexed.set(5, "type", "x", db_table::in_memory, db_table::silently);
    EXPECT_EQ(run_of("x"), (std::vector<int>{3, 9, 5}));
    indexed.set(5, "type", "x", db_table::in_memory, db_table::silently);
    EXPECT_EQ(run_of("x"), (std::vector<int>{3, 9, 5}));
    indexed.set(4, "type", "y", db_table::in_memory, db_table::silently);
    EXPECT_EQ(run_of("y"), (std::vector<int>{4}));
    EXPECT_EQ(indexed.count("type", "x"), 3);
    EXPECT_EQ(indexed.find_last("type", "x"), 5);
    EXPECT_EQ(indexed.prev_row_same(5, "type"), 9);

    // A row that changes its value leaves its run from wherever it stood
    // and goes behind the new value's rows; the last row of a value takes
    // the value out of the index.
    indexed.set(9, "type", "y", db_table::in_memory, db_table::silently);
    EXPECT_EQ(run_of("x"), (std::vector<int>{3, 5}));
    EXPECT_EQ(run_of("y"), (std::vector<int>{4, 9}));
    indexed.set(4, "type", "z", db_table::in_memory, db_table::silently);
    indexed.set(9, "type", "x", db_table::in_memory, db_table::silently);
    EXPECT_EQ(run_of("x"), (std::vector<int>{3, 5, 9}));
    EXPECT_EQ(indexed.count("type", "y"), 0);
    EXPECT_EQ(indexed.find("type", "y"), 0);
    EXPECT_EQ(indexed.search("type", "z", db_table::no_limit, 0, false), rows_of({4}));
    indexed.set(3, "type", "", db_table::in_memory, db_table::silently);
    EXPECT_EQ(run_of("x"), (std::vector<int>{5, 9}));
    EXPECT_EQ(indexed.find("type", ""), 3);
}

// Several cells of one row set at once give the row, its indexes (the
// order among equal values too), its dirty mark and the revision exactly
// what setting them one by one gives.
TEST_F(table_store_test, cells_set_at_once_as_one_by_one) {
    struct step {
        const char* what;
        int row;
        std::vector<std::pair<const char*, const char*>> cells;
    };
    const step steps[] = {
        {"a row made by the first cell", 4, {{"name", "a"}, {"type", "x"}, {"kind", "k"}}},
        {"another row under the same values", 7, {{"type", "x"}, {"name", "a"}, {"kind", "k"}}},
        {"values set again: behind their equals", 4, {{"type", "x"}, {"name", "a"}, {"kind", "k"}}},
        {"changed, unchanged and emptied cells", 7, {{"name", "b"}, {"type", "x"}, {"kind", ""}}},
        {"an undeclared column is passed over", 4, {{"nope", "z"}, {"name", "c"}}},
        {"the same column twice", 7, {{"type", "y"}, {"type", "x"}}},
        {"nothing", 4, {}},
    };
    db_table one(false), at_once(false);
    declare(one, {"name", "*type", "*kind"});
    declare(at_once, {"name", "*type", "*kind"});
    auto run_of = [](db_table& t, const char* column, const char* value) {
        std::vector<int> out;
        for (int r = t.find(str(column), str(value)); r; r = t.next_row_same(r, str(column))) out.push_back(r);
        return out;
    };
    for (const step& s : steps) {
        std::vector<str> values;
        for (const auto& c : s.cells) values.push_back(str(c.second));
        std::vector<str> names;
        for (const auto& c : s.cells) names.push_back(str(c.first));
        std::vector<cell_value> cells;
        for (size_t i = 0; i < s.cells.size(); i++) cells.push_back({names[i], values[i]});
        uint64_t before_one = one.revision, before_at_once = at_once.revision;
        for (size_t i = 0; i < s.cells.size(); i++)
            one.set(s.row, names[i], values[i], db_table::in_memory, db_table::silently);
        at_once.set_cells(s.row, cells.data(), static_cast<int>(cells.size()));
        EXPECT_EQ(at_once.revision - before_at_once, one.revision - before_one) << s.what;
        for (int row : {4, 7}) {
            ASSERT_EQ(at_once.has_row(row), one.has_row(row)) << s.what;
            if (!one.has_row(row)) continue;
            EXPECT_EQ(at_once.rows[row].dirty, one.rows[row].dirty) << s.what << ", row " << row;
            for (const char* c : {"name", "type", "kind"})
                EXPECT_EQ(T(at_once.get(row, str(c))), T(one.get(row, str(c)))) << s.what << ", row " << row;
        }
        for (const auto& [c, v] : std::vector<std::pair<const char*, const char*>>{
                 {"type", "x"}, {"type", "y"}, {"kind", "k"}, {"kind", ""}})
            EXPECT_EQ(run_of(at_once, c, v), run_of(one, c, v)) << s.what << ", " << c << "=" << v;
    }
    EXPECT_EQ(run_of(at_once, "type", "x"), (std::vector<int>{4, 7}));
}

TEST_F(table_store_test, multi_pair_lookups_and_undeclared_columns) {
    for (bool use_index : {false, true}) {
        SCOPED_TRACE(use_index ? "indexed" : "plain");
        db_table t(false);
        t.add_column("domain", use_index);
        t.add_column("type", false);
        t.add_column("name", false);
        t.read_table("t", 0, 0);
        struct row_data {
            int row;
            const char *domain, *type, *name;
        };
        for (const row_data& r : std::vector<row_data>{{1, "1", "ext", "alice"},
                                                       {2, "2", "ext", "bob"},
                                                       {3, "1", "acd", "sales"},
                                                       {4, "1", "ext", "carol"},
                                                       {5, "1", "ext", "alfred"}}) {
            t.set(r.row, "domain", r.domain, db_table::in_memory, db_table::silently);
            t.set(r.row, "type", r.type, db_table::in_memory, db_table::silently);
            t.set(r.row, "name", r.name, db_table::in_memory, db_table::silently);
        }
        EXPECT_EQ(t.find("domain", "1", "type", "ext"), 1);
        EXPECT_EQ(t.find_last("domain", "1", "type", "ext"), 5);
        EXPECT_EQ(t.find("domain", "1", "type", "ext", "name", "carol"), 4);
        EXPECT_EQ(t.find("domain", "1", "type", "ext", "name", "bob"), 0);
        EXPECT_EQ(t.find("domain", "1", column("nope"), "ext"), 0);
        EXPECT_EQ(t.find(column("nope"), "1"), 0);
        EXPECT_EQ(t.find_last("domain", "1", column("nope"), ""), 0);
        EXPECT_EQ(t.search("domain", "1", "type", "ext", db_table::no_limit, 0, false), rows_of({1, 4, 5}));
        EXPECT_EQ(t.search("domain", "1", "type", "ext", 2, 1, false), rows_of({4, 5}));
        EXPECT_EQ(t.search("domain", "1", "type", "ext", 1, 0, true), rows_of({5}));
        EXPECT_EQ(t.search("domain", "1", "type", "ext", "name", "alice", db_table::no_limit, 0, false), rows_of({1}));
        EXPECT_TRUE(t.search("domain", "1", column("nope"), "x", db_table::no_limit, 0, false).empty());
        EXPECT_EQ(t.count("domain", "1", "type", "ext"), 3);
        EXPECT_EQ(t.count("domain", "1"), 4);
        EXPECT_EQ(t.count(column("nope"), ""), 0);
        EXPECT_EQ(t.search_not("domain", "1"), rows_of({2}));
        EXPECT_TRUE(t.search_not(column("nope"), "1").empty());
        EXPECT_EQ(t.search_from("domain", "1", "type", "acd"), rows_of({3}));
        EXPECT_EQ(t.search_from("domain", "2", "type", "ext"), rows_of({2}));
        EXPECT_EQ(t.search_from("domain", "", "type", "ext"), rows_of({1, 2, 4, 5}));
        EXPECT_TRUE(t.exists_prefix("domain", "1", "name", "al"));
        EXPECT_TRUE(t.exists_prefix("domain", "1", "name", ""));
        EXPECT_FALSE(t.exists_prefix("domain", "3", "name", ""));
        EXPECT_FALSE(t.exists_prefix("domain", "2", "name", "al"));
        EXPECT_FALSE(t.exists_prefix("domain", "1", "name", "alicex"));
        EXPECT_EQ(t.list_rows(db_table::no_limit, 0, false), rows_of({1, 2, 3, 4, 5}));
        EXPECT_EQ(t.list_rows(2, 1, true), rows_of({3, 4}));
        EXPECT_TRUE(t.list_rows(0, 0, false).empty());
        EXPECT_EQ(t.list_rows(2, -1, false), rows_of({1, 2}));

        t.delete_where("domain", "1", "type", "acd");
        EXPECT_FALSE(t.has_row(3));
        t.delete_where("domain", "1", column("nope"), "acd");
        t.delete_where(column("nope"), "1");
        EXPECT_EQ(t.size(), 4);
        t.delete_where("domain", "1");
        EXPECT_EQ(t.list_rows(db_table::no_limit, 0, false), rows_of({2}));
    }
}

// The same random changes on a table with indexes and one without: every
// look-up must agree, and the indexes must hold one entry per row.
TEST_F(table_store_test, indexed_and_plain_tables_agree) {
    // d is a with look-up indexes, which must change no answer and no
    // order. e is a whose index of x leaves the empty cells out: it must
    // answer as a for every other value, and for the empty value of x as
    // the plain table b (rows in ascending number). Rows of a, d and e are
    // packed now and then (b's never), which must change no value, no
    // answer and no order.
    db_table a(false), b(false), d(false), e(false);
    declare(a, {"*x", "*y", "z"}, "a");
    declare(b, {"x", "y", "z"}, "b");
    d.add_lookup_index("z");
    declare(d, {"*x", "*y", "z"}, "d");
    d.add_lookup_index("y");
    e.leave_empty_cells_unindexed("x");
    declare(e, {"*x", "*y", "z"}, "e");
    // The table whose answers e must give for a look-up of x's value v1.
    auto like = [&](const char* column, const str& v1) -> db_table& {
        return std::string(column) == "x" && v1.empty() ? b : a;
    };
    std::mt19937 rng(12345);
    const char* values[] = {"", "p", "q", "pq", "r"};
    auto pick = [&] { return str(values[rng() % 5]); };
    const char* columns[] = {"x", "y", "z"};
    // The rows of a's indexed columns in the order their cells were last
    // written: within one value an index keeps exactly this order.
    std::map<std::string, std::vector<int>> written;
    auto touch = [&](const char* column, int row) {
        std::vector<int>& order = written[column];
        order.erase(std::remove(order.begin(), order.end(), row), order.end());
        order.push_back(row);
    };
    auto forget_deleted = [&] {
        for (auto& [column, order] : written)
            order.erase(std::remove_if(order.begin(), order.end(), [&](int r) { return !a.has_row(r); }), order.end());
    };
    for (int step = 0; step < 3000; step++) {
        int op = static_cast<int>(rng() % 10);
        int row = static_cast<int>(rng() % 30) + 1;
        if (op < 6) {
            const char* column = columns[rng() % 3];
            str value = pick();
            bool created = !a.has_row(row);
            for (db_table* table : {&a, &b, &d, &e})
                table->set(row, str(column), value, db_table::in_memory, db_table::silently);
            for (const char* c : {"x", "y"})
                if (created || std::string(c) == column) touch(c, row);
        } else if (op == 6) {
            int made = a.new_row(false);
            ASSERT_EQ(made, b.new_row(false));
            d.new_row(false);
            e.new_row(false);
            for (const char* c : {"x", "y"}) touch(c, made);
        } else if (op == 7) {
            for (db_table* table : {&a, &b, &d, &e}) table->delete_row(row);
        } else if (op == 8 && step % 7 == 0) {
            str value = pick();
            for (db_table* table : {&a, &b, &d, &e}) table->delete_where("x", value);
        } else {
            str v1 = pick(), v2 = pick();
            for (db_table* table : {&a, &b, &d, &e}) table->delete_where("y", v1, column("z"), v2);
        }
        if (rng() % 3 == 0) {
            // "p" and "q" inside "pq" share its bytes.
            int packed = static_cast<int>(rng() % 30) + 1;
            for (db_table* table : {&a, &d, &e}) table->pack_row(packed);
        }
        forget_deleted();
        for (int r = 1; r <= 31; r++)
            for (const char* c : columns)
                for (db_table* table : {&a, &d, &e})
                    ASSERT_EQ(T(table->get(r, str(c))), T(b.get(r, str(c))))
                        << "row " << r << " " << c << " at step " << step;
        // Each value's rows, first to last and back, in the order written.
        for (const char* c : {"x", "y"}) {
            for (const char* v : values) {
                std::vector<int> expect;
                for (int r : written[c])
                    if (a.get(r, str(c)) == v) expect.push_back(r);
                std::vector<int> forward, backward;
                for (int r = a.find(str(c), v); r; r = a.next_row_same(r, str(c))) forward.push_back(r);
                for (int r = a.find_last(str(c), v); r; r = a.prev_row_same(r, str(c)))
                    backward.insert(backward.begin(), r);
                ASSERT_EQ(forward, expect) << c << "=" << v << " at step " << step;
                ASSERT_EQ(backward, expect) << c << "=" << v << " at step " << step;
                ASSERT_EQ(a.count(str(c), v), static_cast<int>(expect.size()));
            }
        }
        ASSERT_EQ(a.list_rows(db_table::no_limit, 0, false), b.list_rows(db_table::no_limit, 0, false));
        std::string stats = T(a.stats_text());
        ASSERT_EQ(T(d.stats_text()), stats);
        int n = a.size();
        ASSERT_EQ(stats, T(str_format("idx=%d size=%d col=3 %d %d %d %d", a.next_id, n, n, n, n, n)));
        str v1 = pick(), v2 = pick(), v3 = pick();
        for (const char* c : {"x", "y"}) {
            std::set<int> expect = b.search(str(c), v1, db_table::no_limit, 0, false);
            ASSERT_EQ(a.search(str(c), v1, db_table::no_limit, 0, false), expect);
            ASSERT_EQ(a.count(str(c), v1), static_cast<int>(expect.size()));
            int f = a.find(str(c), v1), l = a.find_last(str(c), v1);
            ASSERT_EQ(f == 0, expect.empty());
            ASSERT_EQ(l == 0, expect.empty());
            if (f) {
                ASSERT_TRUE(expect.count(f) && expect.count(l));
            }
            ASSERT_EQ(a.search(str(c), v1, 2, 0, false).size(), std::min<size_t>(2, expect.size()));
        }
        std::set<int> two = b.search("x", v1, "y", v2, db_table::no_limit, 0, false);
        ASSERT_EQ(a.search("x", v1, "y", v2, db_table::no_limit, 0, false), two);
        ASSERT_EQ(a.count("x", v1, "y", v2), static_cast<int>(two.size()));
        int f2 = a.find("x", v1, "y", v2);
        ASSERT_TRUE(f2 == 0 ? two.empty() : two.count(f2) == 1);
        int l2 = a.find_last("x", v1, "y", v2);
        ASSERT_TRUE(l2 == 0 ? two.empty() : two.count(l2) == 1);
        ASSERT_EQ(a.search("x", v1, "y", v2, column("z"), v3, db_table::no_limit, 0, false),
                  b.search("x", v1, "y", v2, column("z"), v3, db_table::no_limit, 0, false));
        ASSERT_EQ(a.search_from("x", v1, column("z"), v2), b.search_from("x", v1, column("z"), v2));
        ASSERT_EQ(a.exists_prefix("x", v1, column("z"), str("p")), b.exists_prefix("x", v1, column("z"), str("p")));

        // Row for row the same answers with the look-up indexes.
        for (const char* col : {"x", "y", "z"}) {
            ASSERT_EQ(d.find(str(col), v1), a.find(str(col), v1));
            ASSERT_EQ(d.find_last(str(col), v1), a.find_last(str(col), v1));
            ASSERT_EQ(d.count(str(col), v1), a.count(str(col), v1));
            ASSERT_EQ(d.search(str(col), v1, 2, 0, false), a.search(str(col), v1, 2, 0, false));
            ASSERT_EQ(d.search(str(col), v1, 2, 1, true), a.search(str(col), v1, 2, 1, true));
        }
        const std::pair<const char*, const char*> pairs[] = {{"x", "z"}, {"z", "y"}, {"y", "z"}, {"z", "x"}};
        for (const auto& [n1, n2] : pairs) {
            SCOPED_TRACE(std::string(n1) + "," + n2);
            const str c1(n1), c2(n2);
            ASSERT_EQ(d.find(c1, v1, c2, v2), a.find(c1, v1, c2, v2));
            ASSERT_EQ(d.find_last(c1, v1, c2, v2), a.find_last(c1, v1, c2, v2));
            ASSERT_EQ(d.count(c1, v1, c2, v2), a.count(c1, v1, c2, v2));
            ASSERT_EQ(d.search(c1, v1, c2, v2, 1, 0, false), a.search(c1, v1, c2, v2, 1, 0, false));
            ASSERT_EQ(d.search(c1, v1, c2, v2, db_table::no_limit, 0, false),
                      a.search(c1, v1, c2, v2, db_table::no_limit, 0, false));
        }
        ASSERT_EQ(d.find(column("z"), v1, "x", v2, "y", v3), a.find(column("z"), v1, "x", v2, "y", v3));
        ASSERT_EQ(d.search(column("z"), v1, "x", v2, "y", v3, 2, 0, false),
                  a.search(column("z"), v1, "x", v2, "y", v3, 2, 0, false));

        // The index without the empty cells: the walks of every value, and
        // every look-up with x first, second and third.
        for (const char* c : {"x", "y"}) {
            for (const char* v : values) {
                SCOPED_TRACE(std::string(c) + "=" + v + " at step " + std::to_string(step));
                db_table& same = like(c, str(v));
                std::vector<int> expect, forward, backward;
                for (int r = same.find(str(c), v); r; r = same.next_row_same(r, str(c))) expect.push_back(r);
                for (int r = e.find(str(c), v); r; r = e.next_row_same(r, str(c))) forward.push_back(r);
                for (int r = e.find_last(str(c), v); r; r = e.prev_row_same(r, str(c)))
                    backward.insert(backward.begin(), r);
                ASSERT_EQ(forward, expect);
                ASSERT_EQ(backward, expect);
                ASSERT_EQ(e.count(str(c), v), static_cast<int>(expect.size()));
                ASSERT_EQ(e.search(str(c), v, 2, 1, false), same.search(str(c), v, 2, 1, false));
                ASSERT_EQ(e.search(str(c), v, 2, 0, true), same.search(str(c), v, 2, 0, true));
            }
        }
        SCOPED_TRACE("x=" + T(v1) + " y=" + T(v2) + " z=" + T(v3) + " at step " + std::to_string(step));
        db_table& same = like("x", v1);
        ASSERT_EQ(e.find("x", v1, "y", v2), same.find("x", v1, "y", v2));
        ASSERT_EQ(e.find_last("x", v1, "y", v2), same.find_last("x", v1, "y", v2));
        ASSERT_EQ(e.count("x", v1, "y", v2), a.count("x", v1, "y", v2));
        ASSERT_EQ(e.search("x", v1, "y", v2, 1, 1, false), same.search("x", v1, "y", v2, 1, 1, false));
        ASSERT_EQ(e.search("x", v1, "y", v2, column("z"), v3, db_table::no_limit, 0, false),
                  a.search("x", v1, "y", v2, column("z"), v3, db_table::no_limit, 0, false));
        ASSERT_EQ(e.find("y", v2, "x", v1), a.find("y", v2, "x", v1));
        ASSERT_EQ(e.count(column("z"), v3, "x", v1), a.count(column("z"), v3, "x", v1));
        ASSERT_EQ(e.find(column("z"), v3, "y", v2, "x", v1), a.find(column("z"), v3, "y", v2, "x", v1));
        ASSERT_EQ(e.search_from("x", v1, column("z"), v2), a.search_from("x", v1, column("z"), v2));
        ASSERT_EQ(e.exists_prefix("x", v1, column("z"), str("p")), a.exists_prefix("x", v1, column("z"), str("p")));
        int empty_x = b.count("x", str());
        ASSERT_EQ(T(e.stats_text()),
                  T(str_format("idx=%d size=%d col=3 %d %d %d %d", a.next_id, n, n - empty_x, n - empty_x, n, n)));
    }
    // Kept when the index is built again, and for a column declared later.
    e.add_column("x", false);
    e.add_column("x", true);
    e.leave_empty_cells_unindexed("w");
    e.add_column("w", true);
    int n = e.size(), empty_x = b.count("x", str());
    EXPECT_EQ(T(e.stats_text()),
              T(str_format("idx=%d size=%d col=4 %d %d %d %d 0 0", e.next_id, n, n - empty_x, n - empty_x, n, n)));
    EXPECT_EQ(e.count(column("w"), str()), n);
}

// A packed row keeps its values, but no longer the larger text they were
// views of; its indexes still find it.
// Many distinct values, so that an index's runs grow several times, their
// probes collide and wrap, and emptied runs are taken out between others:
// the indexed table answers every value's rows, in order, as the plain one.
TEST_F(table_store_test, indexed_table_finds_many_values_through_growth_and_removals) {
    db_table a(false), b(false);
    declare(a, {"*x", "y"}, "a");
    declare(b, {"x", "y"}, "b");
    std::mt19937 rng(7);
    auto value = [&](unsigned n) { return str(("v" + std::to_string(n)).c_str()); };
    for (int step = 0; step < 6000; step++) {
        int row = static_cast<int>(rng() % 900) + 1;
        if (rng() % 4 == 0) {
            for (db_table* table : {&a, &b}) table->delete_row(row);
        } else {
            str v = value(rng() % 600);
            for (db_table* table : {&a, &b}) table->set(row, str("x"), v, db_table::in_memory, db_table::silently);
        }
        if (step % 500 != 499) continue;
        for (unsigned n = 0; n < 600; n++) {
            str v = value(n);
            std::set<int> expect = b.search(str("x"), v, db_table::no_limit, 0, false);
            ASSERT_EQ(a.search(str("x"), v, db_table::no_limit, 0, false), expect) << "v" << n << " at step " << step;
            ASSERT_EQ(a.count(str("x"), v), static_cast<int>(expect.size()));
            std::vector<int> forward, backward;
            for (int r = a.find(str("x"), v); r; r = a.next_row_same(r, str("x"))) forward.push_back(r);
            for (int r = a.find_last(str("x"), v); r; r = a.prev_row_same(r, str("x")))
                backward.insert(backward.begin(), r);
            ASSERT_EQ(forward, backward) << "v" << n << " at step " << step;
            ASSERT_EQ(std::set<int>(forward.begin(), forward.end()), expect);
        }
    }
}

TEST_F(table_store_test, packed_row_lets_go_of_the_text_its_values_came_from) {
    db_table t(false);
    declare(t, {"*name", "from", "empty"});
    str message = S("REGISTER sip:x SIP/2.0\r\nFrom: <sip:alice@x>;tag=1\r\n");
    int row = t.new_row(false);
    t.set(row, "name", message.substr(0, 8), db_table::in_memory, db_table::silently);
    t.set(row, "from", message.substr(30, 13), db_table::in_memory, db_table::silently);
    t.pack_row(row);
    EXPECT_EQ(T(t.get(row, "name")), "REGISTER");
    EXPECT_EQ(T(t.get(row, "from")), "<sip:alice@x>");
    EXPECT_TRUE(t.get(row, column("empty")).empty());
    EXPECT_EQ(message.count_references(), 1) << "neither the slots nor the index show the message";
    EXPECT_EQ(t.find("name", "REGISTER"), row);
    EXPECT_TRUE(t.rows[row].packed);
    EXPECT_EQ(t.rows[row].text.buffer_size(), t.rows[row].text.length()) << "one text of exactly its size";
    t.pack_row(row + 1);  // no such row: nothing happens
    EXPECT_EQ(t.size(), 1);

    // A value set again to what it is leaves the row packed; another value
    // gives it its slots back, the other values as they were.
    t.set(row, "from", str("<sip:alice@x>"), db_table::in_memory, db_table::silently);
    EXPECT_TRUE(t.rows[row].packed);
    t.set(row, column("empty"), str("now"), db_table::in_memory, db_table::silently);
    EXPECT_FALSE(t.rows[row].packed);
    EXPECT_EQ(T(t.get(row, "name")), "REGISTER");
    EXPECT_EQ(T(t.get(row, "from")), "<sip:alice@x>");
    EXPECT_EQ(T(t.get(row, column("empty"))), "now");
    t.set(row, column("empty"), str(), db_table::in_memory, db_table::silently);
    t.pack_row(row);

    // Packed at the start, the middle and the end of a run of equal values,
    // each row keeps its place in the run.
    std::vector<int> order{row};
    for (int i = 0; i < 3; i++) {
        order.push_back(t.new_row(false));
        t.set(order.back(), "name", message.substr(0, 8), db_table::in_memory, db_table::silently);
    }
    for (int packed : {order[2], order[0], order[3]}) {
        t.pack_row(packed);
        std::vector<int> walk;
        for (int r = t.find("name", "REGISTER"); r; r = t.next_row_same(r, "name")) walk.push_back(r);
        EXPECT_EQ(walk, order) << "after packing row " << packed;
        EXPECT_EQ(t.find_last("name", "REGISTER"), order.back());
        EXPECT_EQ(t.count("name", "REGISTER"), 4);
    }
}

// A packed row shares the bytes of a short value found among the values
// copied before it, also across two of them, and keeps every value as it
// was: rows whose copied bytes fit the packing's scan buffer and rows that
// outgrow it, where the values after are looked for one by one.
TEST_F(table_store_test, packed_values_share_bytes_and_keep_their_texts) {
    db_table t(false);
    declare(t, {"a", "b", "c", "d", "e", "f"});
    std::string long_text(700, 'x');
    long_text += "tail";
    struct row_case {
        const char* what;
        std::vector<std::string> values;  // for a to f
        int shared_bytes;                 // bytes the packed text spares
    };
    const row_case cases[] = {
        {"a user inside its address", {"sip:1000@host", "1000", "host", "", "1000", "@h"}, 4 + 4 + 4 + 2},
        {"across two values", {"ab", "cd", "bc", "abcd", "d", ""}, 2 + 4 + 1},
        {"nothing shared", {"one", "two", "six", "", "", ""}, 0},
        {"beyond the scan buffer", {long_text, long_text, "xt", "tail", long_text.substr(0, 33), "q"}, 2 + 4},
        {"the buffer filled by the first", {std::string(1030, 'y'), "yy", "z", "z", "", ""}, 2 + 1},
    };
    for (const row_case& c : cases) {
        int row = t.new_row(false);
        const char* names[] = {"a", "b", "c", "d", "e", "f"};
        long long all = 0;
        for (size_t i = 0; i < c.values.size(); i++) {
            t.set(row, column(names[i]), S(c.values[i]), db_table::in_memory, db_table::silently);
            all += static_cast<long long>(c.values[i].size());
        }
        t.pack_row(row);
        ASSERT_TRUE(t.rows[row].packed) << c.what;
        // The row reaches as far as its last value that is not empty.
        long long width = 0;
        for (size_t i = 0; i < c.values.size(); i++)
            if (!c.values[i].empty()) width = static_cast<long long>(i) + 1;
        long long header = 2 + 4 * width;
        EXPECT_EQ(t.rows[row].text.length(), header + all - c.shared_bytes) << c.what;
        for (size_t i = 0; i < c.values.size(); i++)
            EXPECT_EQ(T(t.get(row, column(names[i]))), c.values[i]) << c.what << ": " << names[i];
    }
}

TEST_F(table_store_test, cells_read_in_place_agree_with_their_copies) {
    db_table t(false);
    declare(t, {"*n", "other"});
    const char* texts[] = {"42", " -7", "+3", "", "12ab", "abc", "-", "0", "2147483647", "-2147483648"};
    std::vector<int> rows;
    for (const char* text : texts) {
        rows.push_back(t.new_row(false));
        t.set(rows.back(), column("n"), S(text), db_table::in_memory, db_table::silently);
    }
    // Unpacked and then packed, each row, the first and last among them.
    for (bool packed : {false, true}) {
        for (size_t i = 0; i < rows.size(); i++) {
            if (packed) t.pack_row(rows[i]);
            EXPECT_EQ(t.get_int(rows[i], column("n")), S(texts[i]).to_int())
                << "'" << texts[i] << "' packed " << packed;
            EXPECT_EQ(t.get_int(rows[i], column("n")), t.get(rows[i], column("n")).to_int());
            EXPECT_EQ(t.get_int(rows[i], column("other")), 0) << "a column the row never held";
            for (const char* probe : {texts[i], "", "42", "4", "420", "-7"})
                EXPECT_EQ(t.cell_is(rows[i], column("n"), probe), t.get(rows[i], column("n")) == probe)
                    << "'" << texts[i] << "' against '" << probe << "' packed " << packed;
            EXPECT_TRUE(t.cell_is(rows[i], column("other"), ""));
            EXPECT_FALSE(t.cell_is(rows[i], column("other"), "42"));
        }
    }
    EXPECT_EQ(t.get_int(rows.back() + 1, column("n")), 0) << "no such row";
    EXPECT_EQ(t.get_int(rows[0], column("undeclared")), 0);
    EXPECT_TRUE(t.cell_is(rows.back() + 1, column("n"), ""));
    EXPECT_FALSE(t.cell_is(rows.back() + 1, column("n"), "42"));
    EXPECT_TRUE(t.cell_is(rows[0], column("undeclared"), ""));
    EXPECT_FALSE(t.cell_is(rows[0], column("undeclared"), "42"));
}

// ---- numbering, deletion, walking, statistics --------------------------------------

TEST_F(table_store_test, new_row_numbering) {
    put("t/index.txt", "4");
    put("t/4.xml", decl + "<row/>");
    put("t/5.xml", decl + "<row/>");
    db_table t(true);
    t.set_change_callback(record_change);
    declare(t, {"name", "*type"});
    ASSERT_EQ(t.next_id, 4);
    EXPECT_EQ(t.new_row(false), 6);
    EXPECT_EQ(t.next_id, 7);
    // A row kept in memory only costs no write: "index.txt" has to stay
    // ahead of the row files alone.
    EXPECT_EQ(stored_file("t/index.txt"), "4");
    EXPECT_FALSE(fs::exists("t/6.xml"));
    EXPECT_TRUE(callbacks.rows.empty());
    EXPECT_EQ(t.count("type", ""), 3);

    int row = t.new_row(true);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(stored_file("t/7.xml"), decl + "<row/>");
    EXPECT_EQ(stored_file("t/index.txt"), "8");
    EXPECT_EQ(callbacks.rows, std::vector<int>{7});

    // A row that lived in memory only goes without a write; one with a file
    // takes the number along.
    EXPECT_EQ(t.new_row(false), 8);
    t.delete_row(8);
    EXPECT_EQ(stored_file("t/index.txt"), "8");
    t.delete_row(7);
    EXPECT_FALSE(fs::exists("t/7.xml"));
    EXPECT_EQ(stored_file("t/index.txt"), "9");
    EXPECT_EQ(t.new_row(false), 9);

    // The numbering ends below the largest 32-bit number instead of wrapping.
    put("u/index.txt", "2147483646");
    db_table u(true);
    declare(u, {"name"}, "u");
    EXPECT_EQ(u.new_row(false), 2147483646);
    EXPECT_EQ(u.next_id, 2147483647);
    EXPECT_EQ(u.new_row(false), 0);
    EXPECT_EQ(u.size(), 1);
    u.set(2147483647, "name", "x", db_table::to_file, db_table::silently);
    EXPECT_EQ(u.size(), 1);
}

// Counting the rows of a value whose other column is filled: through the
// column's index or, without one, over the rows, and from the count the
// table keeps for the pair when it is asked to (the same answers).
TEST_F(table_store_test, count_filled_rows) {
    for (bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept count" : "counted on demand");
        db_table t(false);
        // Asked for before its columns exist: counted once they are declared.
        if (kept) t.keep_filled_count("ext", "connect");
        declare(t, {"*ext", "connect", "plain"});
        const char* rows[][3] = {{"10", "1.5", "10"}, {"10", "", "10"}, {"11", "2.0", "11"}, {"10", "3.0", "10"}};
        for (int i = 0; i < 4; i++) {
            t.set(i + 1, "ext", rows[i][0], db_table::in_memory, db_table::silently);
            t.set(i + 1, "connect", rows[i][1], db_table::in_memory, db_table::silently);
            t.set(i + 1, column("plain"), rows[i][2], db_table::in_memory, db_table::silently);
        }
        EXPECT_EQ(t.count_filled("ext", "10", "connect"), 2);
        EXPECT_EQ(t.count_filled(column("plain"), "10", "connect"), 2) << "without an index";
        EXPECT_EQ(t.count_filled("ext", "11", "connect"), 1);
        EXPECT_EQ(t.count_filled("ext", "12", "connect"), 0);
        EXPECT_EQ(t.count_filled("ext", "10", column("nope")), 0);
        EXPECT_EQ(t.count_filled(column("nope"), "10", "connect"), 0);
        t.set(2, "connect", "4.0", db_table::in_memory, db_table::silently);
        t.set(4, "ext", "11", db_table::in_memory, db_table::silently);
        EXPECT_EQ(t.count_filled("ext", "10", "connect"), 2);
        EXPECT_EQ(t.count_filled("ext", "11", "connect"), 2);
        // A run whose rows came out of row order, some far apart and some next
        // to each other: each row is still counted once.
        for (int row : {60, 30, 31, 45, 5, 6}) {
            t.set(row, "ext", "13", db_table::in_memory, db_table::silently);
            t.set(row, "connect", "5.0", db_table::in_memory, db_table::silently);
        }
        t.set(31, "connect", "", db_table::in_memory, db_table::silently);
        t.set(20, "ext", "14", db_table::in_memory, db_table::silently);
        EXPECT_EQ(t.count_filled("ext", "13", "connect"), 5);
        t.delete_row(45);
        EXPECT_EQ(t.count_filled("ext", "13", "connect"), 4);
        // Searches through an index give the same rows as before.
        EXPECT_EQ(t.search("ext", "11", db_table::no_limit, 0, false), (std::set<int>{3, 4}));
        EXPECT_EQ(t.search("ext", "10", column("plain"), "10", db_table::no_limit, 0, false), (std::set<int>{1, 2}));
        // A row moved to another value, emptied or removed leaves its count.
        t.set(60, "ext", "10", db_table::in_memory, db_table::silently);
        EXPECT_EQ(t.count_filled("ext", "13", "connect"), 3);
        EXPECT_EQ(t.count_filled("ext", "10", "connect"), 3);
        t.clear_row(60);
        EXPECT_EQ(t.count_filled("ext", "10", "connect"), 2);
        t.delete_where("ext", "13");
        EXPECT_EQ(t.count_filled("ext", "13", "connect"), 0);
        t.delete_all();
        EXPECT_EQ(t.count_filled("ext", "10", "connect"), 0);
        EXPECT_EQ(t.count_filled("ext", "11", "connect"), 0);
        t.set(7, "connect", "1.0", db_table::in_memory, db_table::silently);
        EXPECT_EQ(t.count_filled("ext", "", "connect"), 1) << "a row without the key value";
    }
}

// A row made whole by new_row_with is the row that new_row and a set() of
// each value make: the cells, the dirty flag, each index's runs in their
// order (the empty value's too), the look-up index and the kept counts.
TEST_F(table_store_test, a_row_made_whole_is_the_row_made_and_set) {
    struct cell {
        const char* column;
        const char* value;
    };
    struct made_case {
        const char* what;
        std::vector<cell> cells;
    };
    const std::vector<made_case> cases = {
        {"every column", {{"ext", "10"}, {"id", "7"}, {"name", "a"}, {"connect", "1.5"}, {"type", "t"}}},
        {"some columns left empty", {{"id", "7"}, {"type", "t"}}},
        {"a column set twice, the later value kept", {{"ext", "11"}, {"ext", "10"}, {"connect", "2"}}},
        {"values set empty", {{"ext", ""}, {"name", ""}, {"type", "t"}}},
        {"no values", {}},
        {"an undeclared column", {{"nope", "x"}, {"id", "8"}}},
    };
    for (const made_case& c : cases) {
        SCOPED_TRACE(c.what);
        db_table by_set(false), whole(false);
        for (db_table* t : {&by_set, &whole}) {
            t->keep_filled_count("ext", "connect");
            t->add_lookup_index("name");
            declare(*t, {"*ext", "*id", "name", "connect", "type"});
            // Rows before it of the same values and of none.
            const char* before[][3] = {{"10", "7", "a"}, {"", "", ""}, {"10", "8", "a"}, {"11", "7", ""}};
            for (auto& b : before) {
                int row = t->new_row(false);
                t->set(row, "ext", b[0], db_table::in_memory, db_table::silently);
                t->set(row, "id", b[1], db_table::in_memory, db_table::silently);
                t->set(row, "name", b[2], db_table::in_memory, db_table::silently);
                t->set(row, "connect", str("1"), db_table::in_memory, db_table::silently);
            }
        }
        std::vector<str> values;
        for (const cell& v : c.cells) values.push_back(str(v.value));
        int set_row = by_set.new_row(false);
        for (size_t i = 0; i < c.cells.size(); i++)
            by_set.set(set_row, column(c.cells[i].column), values[i], db_table::in_memory, db_table::silently);
        uint64_t revision = whole.revision;
        int whole_row = 0;
        // The cells as a caller writes them: column names checked where
        // they stand, one list per case.
        switch (&c - cases.data()) {
        case 0:
            whole_row = whole.new_row_with({{"ext", values[0]},
                                            {"id", values[1]},
                                            {"name", values[2]},
                                            {"connect", values[3]},
                                            {"type", values[4]}});
            break;
        case 1: whole_row = whole.new_row_with({{"id", values[0]}, {"type", values[1]}}); break;
        case 2: whole_row = whole.new_row_with({{"ext", values[0]}, {"ext", values[1]}, {"connect", values[2]}}); break;
        case 3: whole_row = whole.new_row_with({{"ext", values[0]}, {"name", values[1]}, {"type", values[2]}}); break;
        case 4: whole_row = whole.new_row_with({}); break;
        case 5: whole_row = whole.new_row_with({{column("nope"), values[0]}, {"id", values[1]}}); break;
        }
        ASSERT_EQ(whole_row, set_row);
        EXPECT_GT(whole.revision, revision) << "the new row is a change";
        EXPECT_EQ(whole.rows[whole_row].dirty, by_set.rows[set_row].dirty);
        for (const char* name : {"ext", "id", "name", "connect", "type"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(T(whole.get(whole_row, column(name))), T(by_set.get(set_row, column(name))));
            EXPECT_EQ(whole.rows[whole_row].width(), by_set.rows[set_row].width());
            for (const char* value : {"", "10", "11", "7", "8", "a", "t"}) {
                auto run = [&](db_table& t) {
                    std::vector<int> out;
                    for (int r = t.find(column(name), str(value)); r; r = t.next_row_same(r, column(name)))
                        out.push_back(r);
                    return out;
                };
                EXPECT_EQ(run(whole), run(by_set)) << "value '" << value << "'";
                EXPECT_EQ(whole.count(column(name), str(value)), by_set.count(column(name), str(value)));
            }
        }
        for (const char* ext : {"", "10", "11"})
            EXPECT_EQ(whole.count_filled("ext", str(ext), "connect"), by_set.count_filled("ext", str(ext), "connect"))
                << ext;
        EXPECT_EQ(T(whole.stats_text()), T(by_set.stats_text()));
    }
}

// A kept count follows the rows read from a table's files.
TEST_F(table_store_test, kept_filled_count_after_loading) {
    {
        db_table t(true);
        declare(t, {"ext", "connect"});
        for (int row : {1, 2, 3}) t.set(row, "ext", "10", db_table::in_memory, db_table::silently);
        t.set(1, "connect", "1.0", db_table::to_file, db_table::silently);
        t.set(3, "connect", "2.0", db_table::to_file, db_table::silently);
        t.write_row(2, false);
    }
    db_table u(true);
    u.add_column("ext", false);
    u.add_column("connect", false);
    u.keep_filled_count("ext", "connect");
    u.read_table("t", 0, 0);
    EXPECT_EQ(u.count_filled("ext", "10", "connect"), 2);
    u.read_columns();
    u.add_column("connect", false);
    u.add_column("ext", false);
    EXPECT_EQ(u.count_filled("ext", "10", "connect"), 0) << "declared again, before any row";
    u.read_table("t", 0, 0);
    EXPECT_EQ(u.count_filled("ext", "10", "connect"), 2) << "the columns' new positions";
}

// A table numbered in blocks writes "index.txt" once per block, always
// ahead of every row it made; a restart goes on after the block.
TEST_F(table_store_test, numbering_in_blocks) {
    put("t/index.txt", "8");
    {
        db_table t(true);
        t.number_in_blocks(10);
        declare(t, {"name"});
        ASSERT_EQ(t.next_id, 8);
        int row = t.new_row(false);
        EXPECT_EQ(row, 8);
        t.set(row, "name", "first", db_table::to_file, db_table::silently);
        EXPECT_EQ(stored_file("t/index.txt"), "19");
        // The rest of the block costs no write of the number.
        for (int i = 0; i < 10; i++) {
            int r = t.new_row(false);
            t.set(r, "name", "more", db_table::to_file, db_table::silently);
        }
        EXPECT_EQ(t.next_id, 19);
        EXPECT_EQ(stored_file("t/index.txt"), "19");
        // A deletion leaves the number ahead as it is.
        t.delete_row(9);
        EXPECT_EQ(stored_file("t/index.txt"), "19");
        int r = t.new_row(false);
        EXPECT_EQ(r, 19);
        t.set(r, "name", "next block", db_table::to_file, db_table::silently);
        EXPECT_EQ(stored_file("t/index.txt"), "30");
        // A row made by writing a cell far ahead moves the block along.
        t.set(40, "name", "far", db_table::to_file, db_table::silently);
        EXPECT_EQ(stored_file("t/index.txt"), "51");
        t.new_row(false);
    }
    {
        db_table t(true);
        t.number_in_blocks(10);
        declare(t, {"name"});
        EXPECT_EQ(t.next_id, 51) << "a restart never hands out a number of the block again";
        EXPECT_EQ(t.get(40, "name"), "far");
        // Emptied, the numbering starts again.
        t.delete_all();
        EXPECT_EQ(t.next_id, 1);
        EXPECT_EQ(stored_file("t/index.txt"), "11");
        EXPECT_EQ(t.new_row(true), 1);
        EXPECT_EQ(stored_file("t/index.txt"), "11");
    }
}

TEST_F(table_store_test, deleting_rows) {
    db_table t(true);
    t.set_change_callback(record_change);
    declare(t, {"name", "*type"});
    for (int row : {2, 4, 6}) {
        t.set(row, "name", str_format("n%d", row), db_table::to_file, db_table::silently);
        t.set(row, "type", "x", db_table::to_file, db_table::silently);
    }
    ASSERT_EQ(names_in("t"), (std::vector<std::string>{"2.xml", "4.xml", "6.xml", "index.txt"}));
    EXPECT_EQ(stored_file("t/index.txt"), "7");

    t.delete_row(5);
    EXPECT_TRUE(callbacks.rows.empty());
    t.delete_row(4);
    EXPECT_FALSE(fs::exists("t/4.xml"));
    EXPECT_EQ(callbacks.rows, std::vector<int>{4});
    EXPECT_EQ(callbacks.names, std::vector<std::string>{""});
    EXPECT_EQ(t.next_id, 7);
    EXPECT_EQ(t.count("type", "x"), 2);

    // Deleting all: files removed, one callback per row, numbering from 1.
    callbacks = {};
    t.delete_all();
    EXPECT_EQ(callbacks.rows, (std::vector<int>{2, 6}));
    // A callback never finds a row that is already gone.
    EXPECT_EQ(callbacks.found, (std::vector<int>{6, 0}));
    EXPECT_EQ(names_in("t"), std::vector<std::string>{"index.txt"});
    EXPECT_EQ(stored_file("t/index.txt"), "1");
    EXPECT_EQ(t.size(), 0);
    EXPECT_EQ(t.stats_text(), "idx=1 size=0 col=2 0 0");
    EXPECT_EQ(t.new_row(false), 1);
}

TEST_F(table_store_test, every_change_of_the_rows_is_counted) {
    db_table t(true);
    declare(t, {"name", "*type"});
    t.set(3, "name", "a", db_table::to_file, db_table::silently);
    put("t/5.xml", decl + "<row><name>from the file</name></row>");
    // Each step changes what the rows hold, or, where it says so, nothing.
    const struct {
        const char* step;
        bool changes;
        void (*run)(db_table&);
    } steps[] = {
        {"a cell set to another value", true,
         [](db_table& d) { d.set(3, "name", "b", db_table::in_memory, db_table::silently); }},
        {"a cell set to what it holds", false,
         [](db_table& d) { d.set(3, "name", "b", db_table::to_file, db_table::notify); }},
        {"an indexed cell", true, [](db_table& d) { d.set(3, "type", "x", db_table::in_memory, db_table::silently); }},
        {"a row made by a set", true,
         [](db_table& d) { d.set(9, "name", "c", db_table::in_memory, db_table::silently); }},
        {"a new row", true, [](db_table& d) { d.new_row(false); }},
        {"a packed row", false, [](db_table& d) { d.pack_row(3); }},
        {"a value of a packed row", true,
         [](db_table& d) { d.set(3, "name", "d", db_table::in_memory, db_table::silently); }},
        {"a row read from its file", true, [](db_table& d) { d.read_row(5); }},
        {"a removed row", true, [](db_table& d) { d.delete_row(9); }},
        {"a row that is not there removed", false, [](db_table& d) { d.delete_row(77); }},
        {"a cleared row", true, [](db_table& d) { d.clear_row(3); }},
        {"the table loaded again", true, [](db_table& d) { d.read_table("t", 0, 0); }},
        {"every row removed", true, [](db_table& d) { d.delete_all(); }},
        {"the columns read again", true, [](db_table& d) { d.read_columns(); }},
    };
    for (const auto& step : steps) {
        uint64_t before = t.revision;
        step.run(t);
        EXPECT_EQ(t.revision != before, step.changes) << step.step;
    }
}

TEST_F(table_store_test, walking_rows) {
    db_table t(false);
    declare(t, {"name"});
    EXPECT_EQ(t.first_row(), 0);
    EXPECT_EQ(t.last_row(), 0);
    EXPECT_EQ(t.find_last("name", ""), 0);
    for (int row : {8, 3, 5}) t.set(row, "name", "v", db_table::in_memory, db_table::silently);
    EXPECT_EQ(t.first_row(), 3);
    EXPECT_EQ(t.last_row(), 8);
    struct step {
        int row, next, prev;
    };
    for (const step& s : std::vector<step>{{3, 5, 0}, {5, 8, 3}, {8, 0, 5}, {4, 0, 0}, {0, 0, 0}}) {
        EXPECT_EQ(t.next_row(s.row), s.next) << s.row;
        EXPECT_EQ(t.prev_row(s.row), s.prev) << s.row;
    }
}

TEST_F(table_store_test, stats_text_counts) {
    put("t/index.txt", "15");
    db_table t(true);
    t.add_column("c0", true);
    for (int i = 1; i < 20; i++) t.add_column(str_format("c%d", i), false);
    t.read_table("t", 0, 0);
    for (int row = 1; row <= 12; row++) t.set(row, column("c3"), "v", db_table::in_memory, db_table::silently);
    EXPECT_EQ(t.stats_text(), "idx=15 size=12 col=20 12 12");
}

// ---- row files ----------------------------------------------------------------------

TEST_F(table_store_test, row_files_byte_for_byte) {
    db_table x(true);
    declare(x, {"name", "user", "Zed", "alpha"}, "x");
    x.set(1, "name", "a<b", db_table::to_file, db_table::silently);
    EXPECT_EQ(stored_file("x/1.xml"), decl + "<row><name>a&lt;b</name></row>");
    x.set(2, "user", "'\"&<>", db_table::in_memory, db_table::silently);
    x.set(2, column("alpha"), "1", db_table::in_memory, db_table::silently);
    x.set(2, column("Zed"), "z", db_table::in_memory, db_table::silently);
    x.write_row(2, false);
    EXPECT_EQ(stored_file("x/2.xml"),
              decl + "<row><Zed>z</Zed><alpha>1</alpha><user>&apos;&quot;&amp;&lt;&gt;</user></row>");
    x.new_row(true);
    EXPECT_EQ(stored_file("x/3.xml"), decl + "<row/>");

    db_table b(true);
    b.set_binary();
    declare(b, {"name", "user", "Zed"}, "b");
    b.set(1, "user", "41", db_table::to_file, db_table::silently);
    EXPECT_EQ(stored_file("b/1.xml"), std::string("TLVB\x00\x04user\x00\x00\x00\x02"
                                                  "41",
                                                  16));
    b.set(1, column("Zed"), S(std::string("\x00<&", 3)), db_table::in_memory, db_table::silently);
    b.set(1, "name", "", db_table::to_file, db_table::silently);
    EXPECT_EQ(stored_file("b/1.xml"), "TLVB" + record("Zed", std::string("\x00<&", 3)) + record("user", "41"));
    b.new_row(true);
    EXPECT_EQ(stored_file("b/2.xml"), "TLVB");

    // Owner-only files, replaced whole: no temporary file is left behind.
    for (const char* f : {"x/1.xml", "x/index.txt", "b/1.xml", "b/index.txt"}) EXPECT_EQ(mode_of(f), 0600u) << f;
    EXPECT_EQ(names_in("x"), (std::vector<std::string>{"1.xml", "2.xml", "3.xml", "index.txt"}));
    EXPECT_EQ(stored_file("x/index.txt"), "4");

    // What was written reads back the same, in both forms.
    for (const char* name : {"x", "b"}) {
        db_table& original = name[0] == 'x' ? x : b;
        db_table again(true);
        for (const str& c : original.column_names()) again.add_column(c, false);
        again.read_table(name, 0, 0);
        EXPECT_EQ(again.list_rows(db_table::no_limit, 0, false), original.list_rows(db_table::no_limit, 0, false));
        for (int row : original.list_rows(db_table::no_limit, 0, false))
            for (const str& c : original.column_names()) EXPECT_EQ(again.get(row, c), original.get(row, c));
    }
}

TEST_F(table_store_test, xml_row_files_pass_xmllint) {
    if (access("/usr/bin/xmllint", X_OK) != 0) GTEST_SKIP() << "/usr/bin/xmllint is not installed";
    db_table t(true);
    declare(t, {"name", "display", "note", "empty"});
    t.set(1, "name", "O'Brien & \"Sons\" <sales>", db_table::in_memory, db_table::silently);
    t.set(1, "display", "J\xc3\xbcrgen \xe2\x98\x8e", db_table::in_memory, db_table::silently);
    t.set(1, column("note"), "line one\r\nline two\ttab", db_table::in_memory, db_table::silently);
    t.write_row(1, false);
    t.new_row(true);
    for (const char* f : {"t/1.xml", "t/2.xml"}) {
        std::string command = std::string("/usr/bin/xmllint --noout ") + f + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << f << ": " << stored_file(f);
    }
}

// ---- loading ------------------------------------------------------------------------

TEST_F(table_store_test, loading_a_hand_written_directory) {
    put("t/index.txt", "13");
    put("t/3.xml",
        "<?xml version=\"1.0\"?>\n<!-- kept by hand -->\n<row>\n  <name>a&lt;b &amp; c</name>\n"
        "  <unknown>u</unknown>\n  <type>x</type>\n</row>\n");
    put("t/12.xml",
        "TLVB" + record("type", "x") + record("", "empty name") + record("other", "o") + record("name", "bin"));
    put("t/007.xml", decl + "<row><name>seven</name></row>");
    put("t/8.xml", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<row><name>eight</name></row>\r\n<?pi x?>");
    // Junk names: none of these is a row file.
    for (const char* junk : {"t/index.xml", "t/3.xml.bak", "t/x.xml", "t/notes.txt", "t/0.xml", "t/-5.xml",
                             "t/4294967299.xml", "t/99999999999.xml", "t/.8.xml.tmp1_2", "t/5.XML"})
        put(junk, decl + "<row><name>junk</name></row>");
    fs::create_directory("t/9.xml");
    // Damaged row files: none of these may give a row.
    put("t/20.xml", decl + "<row><name>torn");
    put("t/21.xml", decl + "<table><name>other document</name></table>");
    put("t/22.xml", "TLVB" + record("name", "x").substr(0, 8));
    put("t/23.xml", std::string("TLVB\x00", 5));
    put("t/24.xml", "TLVB" + std::string("\x00\x04name\xff\xff\xff\xff", 10) + "short");
    put("t/25.xml", decl + "<row><name>a</name></row>trailing junk");
    put("t/26.xml", "");
    put("t/27.xml", decl + "<row><name>x</name>");
    put("t/28.xml", "TLV");
    put("t/29.xml", "not xml at all");
    put("t/30.xml", "TLVB" + record("name", "ok") + std::string("\x00\x05", 2) + "na");

    db_table t(true);
    declare(t, {"name", "*type"});
    EXPECT_EQ(t.list_rows(db_table::no_limit, 0, false), rows_of({3, 7, 8, 12}));
    EXPECT_EQ(t.next_id, 13);
    EXPECT_EQ(t.get(3, "name"), "a<b & c");
    EXPECT_EQ(t.get(3, "type"), "x");
    EXPECT_EQ(t.get(12, "name"), "bin");
    EXPECT_EQ(t.get(7, "name"), "seven");
    EXPECT_EQ(t.get(8, "name"), "eight");
    EXPECT_EQ(t.count("type", "x"), 2);
    EXPECT_EQ(t.search("type", "", db_table::no_limit, 0, false), rows_of({7, 8}));
    for (int row : {3, 7, 8, 12}) EXPECT_FALSE(t.rows[row].dirty);
    EXPECT_EQ(t.stats_text(), "idx=13 size=4 col=2 4 4");
    EXPECT_TRUE(logged("Table t: ignoring damaged row file 20.xml"));
    EXPECT_TRUE(logged("Table t: ignoring damaged row file 24.xml"));

    // Damaged files stay on disk untouched; a later write of the row replaces one.
    EXPECT_EQ(stored_file("t/20.xml"), decl + "<row><name>torn");
    t.set(20, "name", "fixed", db_table::to_file, db_table::silently);
    EXPECT_EQ(stored_file("t/20.xml"), decl + "<row><name>fixed</name></row>");
}

TEST_F(table_store_test, a_loaded_table_walks_equal_values_in_row_order) {
    // Written in an order the directory need not keep.
    for (int row : {7, 2, 9, 1, 12, 4, 10, 3, 11, 5, 8, 6})
        put("t/" + std::to_string(row) + ".xml", decl + "<row><u>4</u></row>");
    put("t/index.txt", "13");
    db_table t(true);
    declare(t, {"*u"});
    std::vector<int> walked;
    for (int r = t.find_last("u", "4"); r; r = t.prev_row_same(r, "u")) walked.push_back(r);
    EXPECT_EQ(walked, (std::vector<int>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(t.find("u", "4"), 1);
}

TEST_F(table_store_test, each_table_reads_both_forms_and_writes_its_own) {
    put("b/1.xml", decl + "<row><user>41</user></row>");
    put("x/1.xml", "TLVB" + record("user", "41"));
    db_table b(true), x(true);
    b.set_binary();
    declare(b, {"user", "name"}, "b");
    declare(x, {"user", "name"}, "x");
    EXPECT_EQ(b.get(1, "user"), "41");
    EXPECT_EQ(x.get(1, "user"), "41");
    b.set(1, "name", "n", db_table::to_file, db_table::silently);
    x.set(1, "name", "n", db_table::to_file, db_table::silently);
    EXPECT_EQ(stored_file("b/1.xml"), "TLVB" + record("name", "n") + record("user", "41"));
    EXPECT_EQ(stored_file("x/1.xml"), decl + "<row><name>n</name><user>41</user></row>");
}

TEST_F(table_store_test, memory_only_table_continues_numbering) {
    put("m/index.txt", "40");
    put("m/3.xml", decl + "<row><name>on disk</name></row>");
    db_table m(false);
    declare(m, {"name"}, "m");
    EXPECT_EQ(m.size(), 0);
    EXPECT_EQ(m.new_row(true), 40);
    m.set(40, "name", "x", db_table::to_file, db_table::notify);
    EXPECT_EQ(names_in("m"), (std::vector<std::string>{"3.xml", "index.txt"}));
    EXPECT_EQ(stored_file("m/index.txt"), "40");

    // A table without a directory starts empty at 1.
    db_table none(true);
    declare(none, {"name"}, "none");
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(none.next_id, 1);
    EXPECT_FALSE(fs::exists("none"));
    none.set(none.new_row(false), "name", "first", db_table::to_file, db_table::silently);
    EXPECT_EQ(stored_file("none/1.xml"), decl + "<row><name>first</name></row>");
}

TEST_F(table_store_test, unusable_index_file_never_hands_out_row_zero) {
    struct index_case {
        const char* content;  // null: no index.txt
        int next_id;
    };
    for (const index_case& c : std::vector<index_case>{{nullptr, 7},
                                                       {"", 7},
                                                       {"abc", 7},
                                                       {" \t", 7},
                                                       {"0", 7},
                                                       {"-3", 7},
                                                       {"99999999999", 7},
                                                       {"3", 3},
                                                       {" 12\r\n", 12}}) {
        SCOPED_TRACE(c.content ? c.content : "(missing)");
        fs::remove_all("t");
        put("t/2.xml", decl + "<row/>");
        put("t/6.xml", decl + "<row/>");
        if (c.content) put("t/index.txt", c.content);
        db_table t(true);
        declare(t, {"name"});
        EXPECT_EQ(t.next_id, c.next_id);
        int row = t.new_row(false);
        EXPECT_GT(row, 0);
        EXPECT_FALSE(row == 2 || row == 6);
        if (c.next_id == 7) {
            EXPECT_EQ(row, 7);
        }
        // The number reaches the disk before the row does.
        t.set(row, "name", "n", db_table::to_file, db_table::silently);
        EXPECT_EQ(stored_file("t/index.txt"), std::to_string(row + 1));
    }
    // Memory-only: no rows to go by, so numbering starts at 1.
    put("m/index.txt", "none");
    db_table m(false);
    declare(m, {"name"}, "m");
    EXPECT_EQ(m.new_row(false), 1);
}

TEST_F(table_store_test, empty_table_name_is_refused) {
    db_table t(true);
    t.add_column("name", false);
    t.read_table("", 0, 0);
    EXPECT_TRUE(logged("Refusing to load a table without a name"));
    EXPECT_EQ(t.name, "");
    // The nameless table keeps its rows in memory and writes nowhere.
    t.set(1, "name", "x", db_table::to_file, db_table::silently);
    t.write_next_id();
    t.write_columns();
    EXPECT_EQ(t.get(1, "name"), "x");
    EXPECT_TRUE(names_in(".").empty());
    EXPECT_FALSE(fs::exists("/1.xml"));
    EXPECT_FALSE(fs::exists("/index.txt"));
    // A loaded table asked to load with an empty name keeps what it has.
    db_table u(true);
    declare(u, {"name"}, "u");
    u.set(3, "name", "kept", db_table::in_memory, db_table::silently);
    u.read_table("", 0, 0);
    EXPECT_EQ(u.name, "u");
    EXPECT_EQ(u.get(3, "name"), "kept");
}

// A write cut off by a crash leaves its temporary file; the next load of
// the table removes it, but never one that a running process may still be
// writing.
TEST_F(table_store_test, loading_removes_temporaries_of_ended_writers) {
    pid_t child = ended_process_id();
    ASSERT_GT(child, 0);
    const std::string dead = std::to_string(child), own = std::to_string(getpid());
    put("t/3.xml", decl + "<row><name>kept</name></row>");
    put("t/.3.xml.tmp" + dead + "_0", decl + "<row><name>half");
    put("t/.index.txt.tmp" + dead + "_1", "4");
    put("t/.3.xml.tmp" + own + "_2", decl + "<row/>");
    db_table t(true);
    declare(t, {"name"});
    EXPECT_EQ(t.get(3, "name"), "kept");
    EXPECT_EQ(t.size(), 1);
    EXPECT_EQ(names_in("t"), (std::vector<std::string>{".3.xml.tmp" + own + "_2", "3.xml"}));
}

TEST_F(table_store_test, two_files_for_one_row_number) {
    put("t/12.xml", decl + "<row><name>own</name><type>x</type></row>");
    put("t/012.xml", decl + "<row><name>stale</name><type>x</type></row>");
    put("t/0012.xml", decl + "<row><name>older</name></row>");
    put("u/07.xml", decl + "<row><name>only</name></row>");
    db_table t(true), u(true);
    declare(t, {"name", "*type"});
    declare(u, {"name", "*type"}, "u");
    EXPECT_EQ(t.get(12, "name"), "own");
    EXPECT_EQ(t.count("type", "x"), 1);
    EXPECT_EQ(t.stats_text(), "idx=13 size=1 col=2 1 1");
    EXPECT_EQ(u.get(7, "name"), "only");

    // The row's next write leaves only its own file; a deletion leaves none.
    t.set(12, "name", "new", db_table::to_file, db_table::silently);
    EXPECT_EQ(names_in("t"), std::vector<std::string>{"12.xml"});
    u.delete_row(7);
    EXPECT_EQ(names_in("u"), std::vector<std::string>{"index.txt"});
    db_table again(true);
    declare(again, {"name"}, "u");
    EXPECT_EQ(again.size(), 0);
}

TEST_F(table_store_test, columns_file_round_trip) {
    db_table t(true);
    declare(t, {"name", "*type", "a\"b"});
    t.write_columns();
    EXPECT_EQ(stored_file("t/table.xml"),
              decl + "<table><row>a&quot;b</row><row>name</row><row index=\"true\">type</row></table>");
    EXPECT_NE(mode_of("t/table.xml"), 0xFFFFFFFFu);
    db_table u(true);
    u.add_column("old", true);
    u.read_table("t", 0, 0);
    u.read_columns();
    EXPECT_EQ(u.size(), 0);
    EXPECT_EQ(u.column_names().size(), 3u);
    EXPECT_FALSE(u.has_column(column("old")));
    EXPECT_EQ(u.stats_text(), "idx=1 size=0 col=3 0 0");
    EXPECT_EQ(u.column_position(column("a\"b")), 0);
}

// ---- failures while writing ----------------------------------------------------------

TEST_F(table_store_test, failed_write_keeps_old_file_and_dirty_row) {
    db_table t(true);
    declare(t, {"name"});
    t.set(1, "name", "old", db_table::to_file, db_table::silently);
    const std::string old_file = decl + "<row><name>old</name></row>";
    ASSERT_EQ(stored_file("t/1.xml"), old_file);
    std::string big(4000, 'n');
    {
        file_size_limit limit(100);
        t.set(1, "name", S(big), db_table::to_file, db_table::silently);
    }
    EXPECT_EQ(stored_file("t/1.xml"), old_file);
    EXPECT_TRUE(t.rows[1].dirty);
    EXPECT_EQ(names_in("t"), (std::vector<std::string>{"1.xml", "index.txt"}));
    EXPECT_TRUE(logged("Could not write t/1.xml"));
    // Written at the next write of the row, even without another change.
    t.write_row(1, false);
    EXPECT_EQ(stored_file("t/1.xml"), decl + "<row><name>" + big + "</name></row>");
    EXPECT_FALSE(t.rows[1].dirty);

    // "index.txt" that could not be written is written at the next chance.
    {
        file_size_limit limit(0);
        EXPECT_EQ(t.new_row(false), 2);
    }
    EXPECT_EQ(stored_file("t/index.txt"), "2");
    t.write_next_id();
    EXPECT_EQ(stored_file("t/index.txt"), "3");
}

std::string versioned_value(int row, int version) {
    std::string v = std::to_string(row) + ":" + std::to_string(version) + ":";
    v.append(static_cast<size_t>(100 + (version * 37 + row * 11) % 5000), static_cast<char>('a' + version % 26));
    return v;
}

bool is_versioned_value(const std::string& v, int row) {
    size_t a = v.find(':'), b = v.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos || v.substr(0, a) != std::to_string(row)) return false;
    int version = std::atoi(v.substr(a + 1, b - a - 1).c_str());
    return v == versioned_value(row, version);
}

// A process killed in the middle of many row writes leaves every row file
// either as it was or as it was meant to become, also when the writes'
// flushes wait for the end of a flush group (as a bus message's do).
TEST_F(table_store_test, killed_writer_leaves_whole_row_files) {
    const int row_count = 20;
    for (int variant = 0; variant < 3; variant++) {
        bool binary = variant == 1;
        bool grouped = variant == 2;
        SCOPED_TRACE(binary ? "binary" : grouped ? "xml, flushed in groups" : "xml");
        const char* name = binary ? "b" : grouped ? "g" : "x";
        {
            db_table t(true);
            if (binary) t.set_binary();
            declare(t, {"v", "w"}, name);
            for (int row = 1; row <= row_count; row++)
                t.set(row, column("v"), S(versioned_value(row, 0)), db_table::to_file, db_table::silently);
        }
        const std::string started = std::string(name) + ".started";
        unlink(started.c_str());
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            db_table t(true);
            if (binary) t.set_binary();
            declare(t, {"v", "w"}, name);
            for (int version = 1; version < 1000000; version++) {
                std::optional<file_flush_group> flushes;
                if (grouped) flushes.emplace();
                for (int row = 1; row <= row_count; row++) {
                    t.set(row, column("v"), S(versioned_value(row, version)), db_table::in_memory, db_table::silently);
                    t.set(row, column("w"), S(std::to_string(version)), db_table::in_memory, db_table::silently);
                    t.write_row(row, false);
                }
                // Tell the parent that every row has been rewritten once.
                if (version == 1) close(open(started.c_str(), O_CREAT | O_WRONLY, 0600));
            }
            _exit(0);
        }
        // Kill the writer in the middle of its work, however slow the
        // machine: only after its first round, then a little later.
        for (int waited = 0; waited < 600 && access(started.c_str(), F_OK) != 0; waited++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        db_table t(true);
        declare(t, {"v", "w"}, name);
        EXPECT_EQ(t.size(), row_count);
        int rewritten = 0;
        for (int row = 1; row <= row_count; row++) {
            std::string v = T(t.get(row, column("v")));
            EXPECT_TRUE(is_versioned_value(v, row)) << row << ": " << v.substr(0, 40);
            if (v == versioned_value(row, 0)) continue;
            // Both cells of one write arrive together.
            rewritten++;
            size_t a = v.find(':'), b = v.find(':', a + 1);
            EXPECT_EQ(T(t.get(row, column("w"))), v.substr(a + 1, b - a - 1)) << row;
        }
        EXPECT_GT(rewritten, 0) << "the writer was killed before it wrote anything";
        EXPECT_FALSE(logged_containing("damaged"));
    }
}

// ---- the configuration document ---------------------------------------------------------

TEST_F(table_store_test, serialize_table_parts) {
    db_table mohs(true);
    declare(mohs, {"name", "type", "file", "string", "domain"}, "mohs");
    EXPECT_EQ(mohs.serialize_table(), "<DeleteTable table=\"mohs\"/>");
    mohs.set(2, "name", "x", db_table::to_file, db_table::silently);
    EXPECT_EQ(mohs.serialize_table(),
              "<DeleteTable table=\"mohs\"/><SetEntry table=\"mohs\" row=\"2\">"
              "<Column name=\"domain\"></Column><Column name=\"file\"></Column><Column name=\"name\">x</Column>"
              "<Column name=\"string\"></Column><Column name=\"type\"></Column></SetEntry>");

    db_table t(false);
    declare(t, {"a\"q", "v"}, "we\"ird");
    t.set(10, column("v"), "A&B <'\">", db_table::in_memory, db_table::silently);
    t.set(3, column("a\"q"), "1", db_table::in_memory, db_table::silently);
    EXPECT_EQ(t.serialize_table(),
              "<DeleteTable table=\"we&quot;ird\"/>"
              "<SetEntry table=\"we&quot;ird\" row=\"3\"><Column name=\"a&quot;q\">1</Column>"
              "<Column name=\"v\"></Column></SetEntry>"
              "<SetEntry table=\"we&quot;ird\" row=\"10\"><Column name=\"a&quot;q\"></Column>"
              "<Column name=\"v\">A&amp;B &lt;&apos;&quot;&gt;</Column></SetEntry>");
    // Serialising only reads: dirty rows stay dirty, clean ones clean, no file moves.
    EXPECT_TRUE(t.rows[3].dirty && t.rows[10].dirty);
    EXPECT_FALSE(mohs.rows[2].dirty);
    EXPECT_EQ(names_in("mohs"), (std::vector<std::string>{"2.xml", "index.txt"}));
    EXPECT_FALSE(fs::exists("we\"ird"));
}

// ---- locks --------------------------------------------------------------------------------

TEST_F(table_store_test, loading_in_slices_frees_ctrl_run_mutex) {
    for (int row = 1; row <= 10; row++) put("t/" + std::to_string(row) + ".xml", decl + "<row><name>n</name></row>");
    db_table t(true);
    t.add_column("name", false);
    static std::atomic<int> seen;
    seen = -1;
    std::thread other([&] {
        ctrl_run_mutex.lock("other", __LINE__);
        seen = t.size();
        ctrl_run_mutex.unlock("other", __LINE__);
    });
    // The other thread waits for the lock before the loading starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(seen.load(), -1);
    // The first pause lasts until the other thread has had the lock: on a
    // busy machine it may not run within the 5 ms of one pause, and a test
    // that then waited for it with the lock held would never end.
    db_hooks.between_load_batches = [] {
        for (int i = 0; i < 6000 && seen.load() < 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    t.read_table("t", 5, 3);
    db_hooks.between_load_batches = nullptr;
    ctrl_run_mutex.unlock("table_store_test", __LINE__);
    other.join();
    ctrl_run_mutex.lock("table_store_test", __LINE__);
    EXPECT_GE(seen.load(), 0) << "the other thread had the lock during the load";
    EXPECT_LT(seen.load(), 10);
    EXPECT_EQ(t.size(), 10);
}

// A table read at once is indexed when all its rows are in; one read in
// slices row by row. Both give the same runs of equal values, in the order
// the files were read, for ordered and look-up indexes alike.
TEST_F(table_store_test, loading_at_once_indexes_like_loading_in_slices) {
    const char* types[] = {"b", "a", "b", "", "c", "a", "b", "b", "a", ""};
    for (int row = 1; row <= 10; row++)
        put("t/" + std::to_string(row) + ".xml",
            decl + "<row><type>" + types[row - 1] + "</type><name>n" + std::to_string(row % 3) + "</name></row>");
    put("t/011.xml", decl + "<row><type>a</type><name>n2</name></row>");
    auto load = [](db_table& t, bool at_once) {
        t.add_column("type", true);
        t.add_column("name", false);
        t.add_lookup_index("name");
        t.read_table("t", at_once ? 0 : 1, 2);
    };
    db_table whole(true), sliced(true);
    load(whole, true);
    load(sliced, false);
    EXPECT_EQ(whole.size(), 11);
    EXPECT_EQ(whole.stats_text(), sliced.stats_text());
    for (const char* type : {"a", "b", "c", "", "none"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(whole.count("type", type), sliced.count("type", type));
        EXPECT_EQ(whole.find("type", type), sliced.find("type", type));
        EXPECT_EQ(whole.find_last("type", type), sliced.find_last("type", type));
        EXPECT_EQ(whole.search("type", type, 2, 1, false), sliced.search("type", type, 2, 1, false));
        for (int row = whole.find("type", type); row; row = whole.next_row_same(row, "type"))
            EXPECT_EQ(whole.next_row_same(row, "type"), sliced.next_row_same(row, "type")) << row;
    }
    EXPECT_EQ(whole.count("type", "a"), 4);
    for (const char* name : {"n0", "n1", "n2"})
        EXPECT_EQ(whole.find("name", name, "type", "b"), sliced.find("name", name, "type", "b")) << name;
    // The indexes go on like ones built row by row.
    whole.set(3, "type", "a", db_table::in_memory, db_table::silently);
    sliced.set(3, "type", "a", db_table::in_memory, db_table::silently);
    EXPECT_EQ(whole.find_last("type", "a"), 3);
    EXPECT_EQ(whole.count("type", "b"), sliced.count("type", "b"));
    whole.delete_row(2);
    EXPECT_EQ(whole.count("type", "a"), 4);
    EXPECT_EQ(whole.find("name", "n2", "type", "b"), 8);
}

TEST_F(table_store_test, lock_assertions_are_reported) {
    db_table t(false);
    declare(t, {"name"});
    srv_run_mutex.lock("lock_test", __LINE__);
    t.count("name", "x");  // the one-pair count must not run under srv_run_mutex
    t.count("name", "x", "name", "y");
    srv_run_mutex.unlock("lock_test", __LINE__);
    std::string report = stored_file("mutex.txt");
    EXPECT_NE(report.find("Must not own: count"), std::string::npos) << report;
    EXPECT_EQ(report.find("Must own"), std::string::npos) << report;
    fs::remove("mutex.txt");

    ctrl_run_mutex.unlock("lock_test", __LINE__);
    t.get(1, "name");
    ctrl_run_mutex.lock("lock_test", __LINE__);
    report = stored_file("mutex.txt");
    EXPECT_NE(report.find("Must own: get"), std::string::npos) << report;
    fs::remove("mutex.txt");
}

}  // namespace

TEST_F(table_store_test, a_large_directory_loads_every_row_and_rewrites_nothing) {
    // Enough rows for the files to be read ahead by helper threads.
    constexpr int n = 1500;
    for (int row = 1; row <= n; row++)
        put("t/" + std::to_string(row) + ".xml",
            decl + "<row><u>" + std::to_string(row % 7) + "</u><v>" + std::to_string(row) + "</v></row>");
    put("t/700.xml", decl + "<row><u>");                  // torn: no row
    put("t/0042.xml", decl + "<row><v>stale</v></row>");  // the own name wins
    put("t/index.txt", "1601\n");
    db_table t(true);
    declare(t, {"*u", "v"});
    EXPECT_EQ(t.size(), n - 1);
    EXPECT_FALSE(t.has_row(700));
    EXPECT_EQ(t.get(42, column("v")), "42");
    EXPECT_EQ(t.get(n, column("v")), S(std::to_string(n)));
    EXPECT_EQ(t.count("u", "3"), 214);
    std::vector<int> walked;
    for (int r = t.find("u", "3"); r && walked.size() < 3; r = t.next_row_same(r, "u")) walked.push_back(r);
    EXPECT_EQ(walked, (std::vector<int>{3, 10, 17}));
    EXPECT_TRUE(logged_containing("ignoring damaged row file 700.xml"));
    // "index.txt" already holds the number: nothing writes it again.
    t.write_next_id();
    EXPECT_EQ(stored_file("t/index.txt"), "1601\n");
    EXPECT_EQ(t.new_row(false), 1601);
    // A row that is written moves it on.
    t.set(1601, column("v"), "w", db_table::to_file, db_table::silently);
    EXPECT_EQ(stored_file("t/index.txt"), "1602");
}
