// Tests of the table catalogue and its loading: every table's columns,
// indexes, persistence and row form; a hand-made table directory; every
// table through its files and back; the background tables before, during
// and after their load; clearing before a restore; look-up by name with the
// caller levels; the permissions of row files and the root directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "db/db_hooks.h"
#include "db/tables.h"
#include "db_fixture.h"
#include "settings/settings_registry.h"

using namespace db_test;

namespace {

std::string table_record(const std::string& name, const std::string& value) {
    std::string r;
    r += static_cast<char>(name.size() >> 8);
    r += static_cast<char>(name.size());
    r += name;
    for (int shift = 24; shift >= 0; shift -= 8) r += static_cast<char>(value.size() >> shift);
    r += value;
    return r;
}

const std::string table_decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

std::set<int> rows_of(db_table& t) { return t.list_rows(db_table::no_limit, 0, false); }

unsigned file_mode_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0xFFFFFFFF;
    return st.st_mode & 07777;
}

struct expected_table {
    db_table* table;
    const char* name;
    int columns;
    std::set<std::string> indexed;
    bool persisted;
    bool binary;
};

// The summaries of the catalogue, independent of its column lists.
const std::vector<expected_table>& expected_tables() {
    static const std::vector<expected_table> list = {
        {&domains, "domains", 127, {"name"}, true, false},
        {&domain_alias, "domain_alias", 2, {"domain"}, true, false},
        {&users, "users", 20, {"domain", "type", "id", "epid"}, true, false},
        {&user_alias, "user_alias", 4, {"user", "domain"}, true, false},
        {&extensions, "extensions", 106, {"cfr", "mac"}, true, false},
        {&login, "login", 5, {"e", "g"}, true, false},
        {&macs, "macs", 2, {"adr", "user"}, false, false},
        {&cells, "cells", 2, {"number", "user"}, false, false},
        {&attendants, "attendants", 77, {}, true, false},
        {&autocallback, "autocallback", 5, {}, false, false},
        {&callingcards, "callingcards", 6, {}, true, false},
        {&hunts, "hunts", 16, {}, true, false},
        {&hoots, "hoots", 9, {}, true, false},
        {&srvflags, "srvflags", 14, {}, true, false},
        {&ivrnodes, "ivrnodes", 11, {}, true, false},
        {&acds, "acds", 68, {}, true, false},
        {&conferences, "conferences", 8, {"pin", "upin"}, true, false},
        {&orbits, "orbits", 3, {}, true, false},
        {&schedules, "schedules", 14, {"id", "upin", "mpin", "moderator"}, true, false},
        {&wipers, "wipers", 3, {"context", "name"}, true, false},
        {&registrations,
         "registrations",
         19,
         {"fuser", "tuser", "instance", "callid", "event", "parameter"},
         true,
         false},
        {&regidx, "regidx", 3, {"user", "reg"}, false, false},
        {&dial_plan, "dial_plan", 3, {"domain"}, true, false},
        {&dial_plan_entry, "dial_plan_entry", 8, {"id"}, true, false},
        {&cobjs, "cobjs", 37, {"id", "type", "is", "iu", "ia", "domain"}, false, false},
        {&legs, "legs", 34, {"ref", "id", "cid", "ext", "trunk"}, false, false},
        {&messages, "messages", 11, {"user", "start", "filename", "comment", "callid"}, true, false},
        {&adrbook, "adrbook", 12, {"domain", "user", "number", "speed", "cmc", "expires"}, true, true},
        {&trunks, "trunks", 61, {"domain"}, true, false},
        {&rates, "rates", 6, {"trunk", "prefix"}, true, false},
        {&cdrt, "cdrt", 20, {"l", "i", "d"}, true, true},
        {&cdre, "cdre", 18, {"i", "u"}, true, true},
        {&cdri, "cdri", 15, {"u", "e", "d"}, true, true},
        {&colines, "colines", 11, {"trunk", "leg", "user"}, true, false},
        {&lamps, "lamps", 5, {"user"}, false, false},
        {&mohs, "mohs", 5, {}, true, false},
        {&audiofiles, "audiofiles", 6, {}, true, false},
        {&button_lists, "button_lists", 3, {"domain", "user"}, true, false},
        {&buttons, "buttons", 7, {"profile", "number", "user", "line", "label"}, true, false},
        {&pnp_parms, "pnp_parms", 5, {"name"}, true, false},
        {&accesslist, "accesslist", 7, {"expires"}, true, false},
        {&webpages, "webpages", 6, {"name"}, true, true},
        {&certificates, "certificates", 4, {"subject"}, true, false},
        {&outbounds, "outbounds", 4, {"user"}, true, false},
    };
    return list;
}

std::set<std::string> indexed_columns(const db_table& t) {
    std::set<std::string> out;
    for (const auto& c : t.columns)
        if (t.indexes.count(c.second)) out.insert(s(c.first));
    return out;
}

// ---- the background tables: first, before anything has loaded them ----------

class background_test : public root_fixture {
protected:
    void prepare_root() override {
        put_file("cdrt/index.txt", "42");
        put_file("cdrt/1.xml", "TLVB" + table_record("cid", "old") + table_record("f", "100"));
        put_file("cdrt/41.xml", "TLVB" + table_record("cid", "older"));
        // No index.txt: numbering goes on above the highest row file.
        put_file("rates/3.xml", table_decl + "<row><name>a</name></row>");
        put_file("rates/12.xml", table_decl + "<row><name>b</name></row>");
        put_file("adrbook/index.txt", "5");
        put_file("adrbook/4.xml", "TLVB" + table_record("number", "+4930123"));
    }
};

TEST_F(background_test, rows_made_before_the_load_never_replace_row_files) {
    declare_cdr_tables();
    declare_rates_table();
    declare_outbounds_table();
    for (db_table* t : {&cdrt, &cdre, &cdri, &rates, &adrbook, &outbounds}) {
        EXPECT_TRUE(awaits_background_load(*t)) << s(t->name);
        EXPECT_EQ(t->size(), 0) << s(t->name);
    }
    EXPECT_TRUE(cdrt.binary && cdre.binary && cdri.binary && adrbook.binary);
    EXPECT_FALSE(rates.binary || outbounds.binary);
    const std::string old_row = read_file("cdrt/1.xml");

    int made = cdrt.new_row(false);
    EXPECT_EQ(made, 42);
    cdrt.set(made, "cid", str("new"), db_table::to_file, db_table::notify);
    // The call records number their rows a hundred ahead of the newest.
    EXPECT_EQ(read_file("cdrt/index.txt"), "143");
    EXPECT_EQ(rates.new_row(true), 13);
    EXPECT_EQ(adrbook.new_row(true), 5);
    // Made in memory only: written before the directory is read.
    int pending = outbounds.new_row(false);
    outbounds.set(pending, "number", str("+15551234"), db_table::in_memory, db_table::silently);

    {
        log_capture log;
        // A write to an old row not yet in memory would leave a partial row.
        cdrt.set(1, "cid", str("clobbered"), db_table::to_file, db_table::notify);
        EXPECT_TRUE(log.has("Writing to row that does not exist, ignoring request"));
    }
    EXPECT_EQ(read_file("cdrt/1.xml"), old_row);

    log_capture log;
    load_cdr_tables();
    EXPECT_EQ(rows_of(cdrt), (std::set<int>{1, 41, 42}));
    EXPECT_EQ(get(cdrt, 1, "cid"), "old");
    EXPECT_EQ(get(cdrt, 1, "f"), "100");
    EXPECT_EQ(get(cdrt, 42, "cid"), "new");
    EXPECT_EQ(rows_of(rates), (std::set<int>{3, 12, 13}));
    EXPECT_EQ(rows_of(adrbook), (std::set<int>{4, 5}));
    EXPECT_EQ(get(adrbook, 4, "number"), "+4930123");
    EXPECT_EQ(rows_of(outbounds), (std::set<int>{pending}));
    EXPECT_EQ(get(outbounds, pending, "number"), "+15551234");

    EXPECT_EQ(log.count("Table cdrt: Finished reading 3 rows"), 1);
    EXPECT_EQ(log.count("Table rates: Finished reading 3 rows"), 1);
    EXPECT_EQ(log.count("Table adrbook: Finished reading 2 rows"), 1);
    EXPECT_EQ(log.count("Table outbounds: Finished reading 1 rows"), 1);
    EXPECT_EQ(log.count("Table cdre:"), 0);
    EXPECT_EQ(log.count("Table cdri:"), 0);

    for (db_table* t : {&cdrt, &cdre, &cdri, &rates, &adrbook, &outbounds}) {
        EXPECT_FALSE(awaits_background_load(*t));
        EXPECT_TRUE(t->create_on_set);
    }
    cdrt.set(7, "cid", str("created"), db_table::to_file, db_table::notify);
    EXPECT_TRUE(cdrt.has_row(7));
}

TEST_F(background_test, the_load_lets_other_control_work_in_between) {
    declare_cdr_tables();
    for (int i = 1; i <= 250; i++) put_file("cdri/" + std::to_string(i) + ".xml", "TLVB" + table_record("cid", "x"));
    // The midnight thread holds no lock when it starts the load.
    ctrl_run_mutex.unlock("db_test", __LINE__);
    // Between two batches other control work gets the lock and sees part of
    // the table.
    static std::vector<int> seen;
    seen.clear();
    db_hooks.between_load_batches = [] {
        ctrl_run_mutex.lock("other", __LINE__);
        seen.push_back(cdri.size());
        ctrl_run_mutex.unlock("other", __LINE__);
    };
    load_cdr_tables();
    db_hooks.between_load_batches = nullptr;
    ctrl_run_mutex.lock("db_test", __LINE__);
    EXPECT_EQ(cdri.size(), 250);
    EXPECT_EQ(seen, (std::vector<int>{100, 200})) << "a pause after every 100 rows";
}

// ---- the catalogue ------------------------------------------------------------

using tables_test = root_fixture;

TEST_F(tables_test, every_table_has_its_name_columns_indexes_and_form) {
    declare_cdr_tables();
    declare_rates_table();
    declare_outbounds_table();
    ASSERT_EQ(expected_tables().size(), 44u);
    for (const expected_table& e : expected_tables()) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(s(e.table->name), e.name);
        EXPECT_EQ(static_cast<int>(e.table->columns.size()), e.columns);
        EXPECT_EQ(indexed_columns(*e.table), e.indexed);
        EXPECT_EQ(e.table->persistent, e.persisted);
        EXPECT_EQ(e.table->binary, e.binary);
        bool refuses = e.table == &cobjs || e.table == &legs;
        if (!awaits_background_load(*e.table)) {
            EXPECT_EQ(e.table->create_on_set, !refuses);
        }
    }
    EXPECT_TRUE(unknown_table.name.empty());
    EXPECT_TRUE(unknown_table.columns.empty());
    // Column numbers follow the order of declaration.
    EXPECT_EQ(domains.column_position("name"), 0);
    EXPECT_EQ(domains.column_position("extn_pai"), 126);
    EXPECT_EQ(domains.column_position("record_annoucement"), 69);
    EXPECT_EQ(extensions.column_position("password"), 0);
    EXPECT_EQ(extensions.column_position("mailbox_group"), 103);
    EXPECT_EQ(trunks.column_position("cobusy"), 59);
    EXPECT_EQ(registrations.column_position("velk"), 18);
    // Names are exact.
    EXPECT_EQ(domains.column_position(column("Record_annoucement")), -1);
    EXPECT_EQ(trunks.column_position("ignore_18x_sdp"), 55);
}

TEST_F(tables_test, a_table_directory_loads_exactly_its_valid_rows) {
    put_file("extensions/index.txt", "9");
    put_file("extensions/3.xml",
             table_decl + "<row><first_name>Ann &amp; Bo</first_name><password>s3</password></row>");
    put_file("extensions/7.xml", table_decl + "<row><dnd>true</dnd><unknown>x</unknown></row>");
    put_file("extensions/5.xml", table_decl + "<row><dnd>true</dnd><passw");  // torn write
    put_file("extensions/0.xml", table_decl + "<row><dnd>true</dnd></row>");
    put_file("extensions/notes.txt", "not a row");
    put_file("extensions/abc.xml", table_decl + "<row><dnd>true</dnd></row>");
    put_file("webpages/2.xml",
             "TLVB" + table_record("name", "index.htm") + table_record("content", std::string("a\0b", 3)));
    put_file("webpages/4.xml", "TLVB" + table_record("name", "x").substr(0, 5));  // cut short
    put_file("webpages/index.txt", "3");

    log_capture log;
    load_tables();
    EXPECT_EQ(rows_of(extensions), (std::set<int>{3, 7}));
    EXPECT_EQ(get(extensions, 3, "first_name"), "Ann & Bo");
    EXPECT_EQ(get(extensions, 3, "password"), "s3");
    EXPECT_EQ(get(extensions, 7, "dnd"), "true");
    EXPECT_EQ(extensions.new_row(false), 9);
    EXPECT_EQ(rows_of(webpages), (std::set<int>{2}));
    EXPECT_EQ(get(webpages, 2, "content"), std::string("a\0b", 3));
    EXPECT_TRUE(log.has("ignoring damaged row file 5.xml"));
    EXPECT_TRUE(log.has("ignoring damaged row file 4.xml"));
    // The junk stays where it was.
    EXPECT_EQ(read_file("extensions/notes.txt"), "not a row");
}

TEST_F(tables_test, every_table_goes_through_its_files_and_back_unchanged) {
    declare_cdr_tables();
    declare_rates_table();
    declare_outbounds_table();
    load_cdr_tables();
    for (const expected_table& e : expected_tables()) {
        SCOPED_TRACE(e.name);
        db_table& t = *e.table;
        bool was_persistent = t.persistent;
        t.set_persistent(true);
        int row = t.new_row(false);
        ASSERT_GT(row, 0);
        std::map<std::string, std::string> values;
        for (const auto& c : t.columns) {
            std::string v = s(c.first) + " & <b>\"q\" 'a' \xC3\xBC";
            if (t.binary) v += std::string("\0\x01\xFF\r\n", 5);
            values[s(c.first)] = v;
            t.set(row, c.first, z(v), db_table::in_memory, db_table::silently);
        }
        t.write_row(row, false);
        std::string path = e.name + std::string("/") + std::to_string(row) + ".xml";
        std::string file = read_file(path);
        EXPECT_EQ(file.compare(0, t.binary ? 4 : table_decl.size(), t.binary ? "TLVB" : table_decl), 0);

        t.read_table(t.name, 0, 0);
        ASSERT_TRUE(t.has_row(row));
        for (const auto& v : values) EXPECT_EQ(get(t, row, v.first.c_str()), v.second) << v.first;
        // Written again from what was read: the same bytes.
        str first = t.columns.begin()->first;
        t.set(row, first, str("changed"), db_table::to_file, db_table::silently);
        t.set(row, first, z(values[s(first)]), db_table::to_file, db_table::silently);
        EXPECT_EQ(read_file(path), file);

        t.delete_row(row);
        t.set_persistent(was_persistent);
    }
}

// ---- cobjs and legs ---------------------------------------------------------------

TEST_F(tables_test, call_tables_are_saved_only_when_their_setting_is_exactly_true) {
    struct setting_case {
        const char* value;
        bool persisted;
    };
    for (const setting_case& c : {setting_case{"true", true}, setting_case{"True", false}, setting_case{"false", false},
                                  setting_case{"", false}}) {
        SCOPED_TRACE(c.value);
        ctrl_write_setting(setting::write_cobjs_to_fs, str(c.value));
        ctrl_write_setting(setting::write_legs_to_fs, str(c.value));
        load_tables();
        EXPECT_EQ(cobjs.persistent, c.persisted);
        EXPECT_EQ(legs.persistent, c.persisted);
    }
    log_capture log;
    cobjs.set(5, "state", str("x"), db_table::to_file, db_table::notify);
    legs.set(5, "state", str("x"), db_table::to_file, db_table::notify);
    EXPECT_FALSE(cobjs.has_row(5));
    EXPECT_FALSE(legs.has_row(5));
    EXPECT_TRUE(log.has("Writing to row that does not exist, ignoring request"));
    users.set(5, "type", str("extensions"), db_table::to_file, db_table::notify);
    EXPECT_TRUE(users.has_row(5));
}

// ---- clearing before a restore ----------------------------------------------------

TEST_F(tables_test, clearing_restarts_numbering_and_spares_the_live_tables) {
    declare_cdr_tables();
    declare_rates_table();
    declare_outbounds_table();
    load_cdr_tables();
    std::vector<db_table*> cleared = {
        &domains,         &domain_alias, &users,        &user_alias,   &extensions,    &login,      &attendants,
        &autocallback,    &callingcards, &hunts,        &hoots,        &srvflags,      &ivrnodes,   &acds,
        &conferences,     &orbits,       &schedules,    &wipers,       &registrations, &regidx,     &dial_plan,
        &dial_plan_entry, &cobjs,        &cdri,         &adrbook,      &messages,      &trunks,     &colines,
        &lamps,           &mohs,         &button_lists, &buttons,      &pnp_parms,     &accesslist, &webpages,
        &rates,           &cdrt,         &cdre,         &certificates, &outbounds};
    ASSERT_EQ(cleared.size(), 40u);
    for (const expected_table& e : expected_tables()) {
        e.table->new_row(true);
        e.table->new_row(true);
    }
    delete_all_tables();
    for (db_table* t : cleared) {
        EXPECT_EQ(t->size(), 0) << s(t->name);
        EXPECT_EQ(t->new_row(false), 1) << s(t->name);
    }
    for (db_table* t : {&macs, &cells, &legs, &audiofiles}) EXPECT_EQ(t->size(), 2) << s(t->name);
    EXPECT_FALSE(std::filesystem::exists("domains/2.xml"));
}

TEST_F(tables_test, clearing_a_table_that_awaits_its_load_removes_its_old_row_files) {
    put_file("outbounds/index.txt", "4");
    put_file("outbounds/3.xml", table_decl + "<row><number>1</number></row>");
    declare_outbounds_table();
    ASSERT_TRUE(awaits_background_load(outbounds));
    delete_all_tables();
    EXPECT_FALSE(std::filesystem::exists("outbounds/3.xml"));
    EXPECT_TRUE(awaits_background_load(outbounds));
    // What the restore writes meanwhile is what the load reads.
    put_file("outbounds/2.xml", table_decl + "<row><number>2</number></row>");
    load_cdr_tables();
    EXPECT_EQ(rows_of(outbounds), (std::set<int>{2}));
}

TEST_F(tables_test, a_reload_after_a_restore_reads_the_history_tables_again) {
    declare_cdr_tables();
    declare_rates_table();
    declare_outbounds_table();
    load_cdr_tables();
    delete_all_tables();
    // What the restore writes for the call records and the address book.
    put_file("cdrt/index.txt", "6");
    put_file("cdrt/5.xml", "TLVB" + table_record("cid", "restored"));
    put_file("adrbook/index.txt", "3");
    put_file("adrbook/2.xml", "TLVB" + table_record("number", "+4930123"));
    load_tables();
    EXPECT_EQ(get(cdrt, 5, "cid"), "restored");
    EXPECT_EQ(cdrt.new_row(false), 6);
    EXPECT_EQ(get(adrbook, 2, "number"), "+4930123");
    EXPECT_EQ(adrbook.new_row(false), 3);
}

// ---- by name ------------------------------------------------------------------------

TEST_F(tables_test, names_from_outside_find_their_tables_exactly) {
    const char* const outside[] = {
        "domains",         "domain_alias", "users",        "user_alias", "registrations", "regidx",       "dial_plan",
        "dial_plan_entry", "extensions",   "login",        "attendants", "callingcards",  "autocallback", "trunks",
        "hunts",           "hoots",        "srvflags",     "ivrnodes",   "acds",          "conferences",  "orbits",
        "schedules",       "wipers",       "adrbook",      "cobjs",      "cdri",          "messages",     "colines",
        "lamps",           "mohs",         "button_lists", "buttons",    "pnp_parms",     "accesslist",   "macs",
        "cells",           "rates",        "cdrt",         "cdre",       "certificates",  "legs",         "outbounds"};
    ASSERT_EQ(sizeof(outside) / sizeof(outside[0]), 42u);
    for (const char* name : outside) {
        EXPECT_TRUE(is_table_name(str(name))) << name;
        EXPECT_EQ(s(table_by_name(str(name)).name), name);
    }
    // The web pages are found by name but cannot be reached from outside;
    // the audio file list is not found at all.
    EXPECT_FALSE(is_table_name(str("webpages")));
    EXPECT_EQ(&table_by_name(str("webpages")), &webpages);
    for (const char* name : {"audiofiles", "Domains", "domains ", "", "unknown"}) {
        log_capture log;
        EXPECT_FALSE(is_table_name(str(name))) << name;
        db_table& t = table_by_name(str(name));
        EXPECT_EQ(&t, &unknown_table) << name;
        EXPECT_TRUE(log.has("Table " + std::string(name) + " not found")) << name;
    }
    unknown_table.set(1, "name", str("x"), db_table::to_file, db_table::notify);
    EXPECT_EQ(unknown_table.size(), 0);
    EXPECT_EQ(s(unknown_table.get(1, "name")), "");
}

TEST_F(tables_test, callers_reach_only_the_tables_and_columns_of_their_level) {
    struct level_case {
        int level;
        const char* table;
        bool reachable;
    };
    const level_case cases[] = {
        {level_administrator, "accesslist", true},
        {level_administrator, "certificates", true},
        {level_administrator, "webpages", false},
        {level_domain, "extensions", true},
        {level_domain, "trunks", true},
        {level_domain, "accesslist", false},
        {level_domain, "certificates", false},
        {level_domain, "pnp_parms", false},
        {level_domain, "cobjs", false},
        {level_user, "extensions", true},
        {level_user, "adrbook", true},
        {level_user, "trunks", false},
        {level_user, "domains", false},
        {level_console, "messages", true},
        {level_console, "wipers", false},
        {level_login, "extensions", false},
        {level_login, "users", false},
        {7, "extensions", false},
        {-1, "extensions", false},
    };
    for (const level_case& c : cases)
        EXPECT_EQ(is_table_name(str(c.table), c.level), c.reachable) << c.level << " " << c.table;
    for (int level = level_administrator; level <= level_login; level++)
        EXPECT_FALSE(is_readable_column(str("certificates"), str("private"), level)) << level;
    EXPECT_TRUE(is_readable_column(str("certificates"), str("public"), level_administrator));
    EXPECT_TRUE(is_readable_column(str("extensions"), str("password"), level_administrator));
    EXPECT_TRUE(is_readable_column(str("extensions"), str("mb_pin"), level_user));
    EXPECT_FALSE(is_readable_column(str("extensions"), str("password"), level_console));
    EXPECT_TRUE(is_readable_column(str("extensions"), str("first_name"), level_console));
    EXPECT_FALSE(is_readable_column(str("trunks"), str("name"), level_user));
}

// ---- secrets at rest ------------------------------------------------------------------

TEST_F(tables_test, row_files_and_the_root_are_private_whatever_the_umask) {
    mode_t old_mask = umask(0);
    std::filesystem::permissions(".", std::filesystem::perms::all);
    load_tables();
    EXPECT_EQ(file_mode_of("."), 0700u);
    int row = extensions.new_row(false);
    extensions.set(row, "password", str("secret"), db_table::to_file, db_table::notify);
    certificates.set(1, "private", str("key"), db_table::to_file, db_table::notify);
    umask(old_mask);
    EXPECT_EQ(file_mode_of("extensions/" + std::to_string(row) + ".xml"), 0600u);
    EXPECT_EQ(file_mode_of("extensions/index.txt"), 0600u);
    EXPECT_EQ(file_mode_of("certificates/1.xml"), 0600u);
}

}  // namespace
