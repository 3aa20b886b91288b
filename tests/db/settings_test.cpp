// Tests of the settings registry: catalogue, reads and writes with their side
// effects, the settings file, the export document and its application, the
// default restore, language folders, music on hold and the admin password.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/file.h"
#include "core/log.h"
#include "core/log_writer.h"
#include "core/side_locks.h"
#include "core/syslog_client.h"
#include "db/config_pull.h"
#include "db/db_hooks.h"
#include "db/prompts_moh.h"
#include "db/settings_file.h"
#include "db/tables.h"
#include "net/ip_routing.h"
#include "security/password_hash.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "tests/test_text.h"

namespace {

std::string read_text(const char* path) { return s(load_file(str(path))); }

void put_file(const std::string& path, const std::string& content) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream(path, std::ios::binary) << content;
}

bool starts_with(const std::string& t, const std::string& p) { return t.compare(0, p.size(), p) == 0; }
bool ends_with(const std::string& t, const std::string& p) {
    return t.size() >= p.size() && t.compare(t.size() - p.size(), p.size(), p) == 0;
}
int count_of(const std::string& t, const std::string& p) {
    int n = 0;
    for (size_t at = t.find(p); at != std::string::npos; at = t.find(p, at + p.size())) n++;
    return n;
}

const char* const exported_table_names[] = {
    "domains",         "domain_alias", "users",    "user_alias", "extensions", "attendants",  "callingcards",
    "hunts",           "hoots",        "srvflags", "ivrnodes",   "acds",       "conferences", "dial_plan",
    "dial_plan_entry", "adrbook",      "trunks",   "colines",    "mohs",
};

// Collects what the code logs while it lives; a marker first, so that a
// message equal to the last one of an earlier test is not taken as a repeat.
class settings_log_capture {
public:
    settings_log_capture() {
        log_up = true;
        set_all_log_levels(9);
        set_log_entries_limit(-1);
        reset();
        static int marker = 0;
        log_add_message(log_general, level_packet, z("marker " + std::to_string(++marker)), str::null);
    }
    ~settings_log_capture() {
        reset();
        set_log_entries_limit(100);
        set_all_log_levels(5);
        log_up = false;
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        mutex_hold hold(log_mutex, "log_capture", __LINE__);
        for (const log_entry& e : log_entries) out.push_back(s(e.message));
        return out;
    }
    bool has(const std::string& part) {
        for (const std::string& m : messages())
            if (m.find(part) != std::string::npos) return true;
        return false;
    }

private:
    static void reset() {
        mutex_hold hold(log_mutex, "log_capture", __LINE__);
        log_entries.clear();
        log_writer_queue.clear();
    }
};

class settings_test : public testing::Test {
protected:
    std::filesystem::path old_dir;
    std::filesystem::path root;

    void SetUp() override {
        old_dir = std::filesystem::current_path();
        char pattern[] = "/tmp/settings_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::current_path(root);
        ctrl_run_mutex.lock("settings_test", __LINE__);

        config_file_name = str("pbx.xml");
        default_config_file_name = str("default.tar");
        legacy_record_start.clear();
        legacy_record_end.clear();
        legacy_mailbox_call.clear();
        legacy_record_flag = false;
        prompt_files.clear();
        ctrl_init_registry();

        // Fresh, named, empty tables with the columns these tests use.
        for (const char* name : exported_table_names) table_by_name(str(name)).read_table(str(name), 0, 0);
        for (const char* name : {"accesslist", "certificates", "cobjs", "legs"})
            table_by_name(str(name)).read_table(str(name), 0, 0);
        for (const char* c : {"name", "type", "file", "string", "domain"}) mohs.add_column(str(c), false);
        mohs.add_column(str("domain"), true);
        for (const char* c : {"name", "moh"}) domains.add_column(str(c), false);
        for (const char* c : {"name", "password", "mb_pin", "web_pass", "mb_pinsize"})
            extensions.add_column(str(c), false);
        accesslist.add_column(str("pattern"), false);
        certificates.add_column(str("subject"), false);
    }

    void TearDown() override {
        // The columns declared above are not the catalogue's, nor in its
        // order: the tables go back to undeclared (no table.xml in this
        // root), so that a later test of the program declares them as a
        // fresh server does.
        for (db_table* t : {&mohs, &domains, &extensions, &accesslist, &certificates}) t->read_columns();
        ctrl_run_mutex.unlock("settings_test", __LINE__);
        std::filesystem::current_path(old_dir);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    static std::string value(int id) { return s(ctrl_read_registry(id)); }
    static std::string stored(int id) {
        mutex_hold hold(registry_mutex, "settings_test", __LINE__);
        return s(setting_values[id]);
    }
    static bool exists(const char* path) { return std::filesystem::exists(path); }
};

// ---- catalogue -------------------------------------------------------------

struct catalogue_line {
    int id;
    std::string name;
    std::string default_value;
};

std::vector<catalogue_line> load_catalogue_fixture() {
    std::string here = __FILE__;
    std::ifstream in(here.substr(0, here.rfind('/')) + "/settings_catalogue.txt");
    std::vector<catalogue_line> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        // A default of more than one line has "\\n" where its lines meet.
        std::string value = line.substr(b + 1);
        for (size_t at; (at = value.find("\\n")) != std::string::npos;) value.replace(at, 2, "\n");
        out.push_back({std::stoi(line.substr(0, a)), line.substr(a + 1, b - a - 1), value});
    }
    return out;
}

TEST_F(settings_test, catalogue_matches_every_id_name_and_default) {
    std::vector<catalogue_line> lines = load_catalogue_fixture();
    ASSERT_EQ(lines.size(), static_cast<size_t>(setting_count));
    for (int id = 0; id < setting_count; id++) {
        const catalogue_line& l = lines[id];
        ASSERT_EQ(l.id, id);
        SCOPED_TRACE("id " + std::to_string(id) + " " + l.name);
        EXPECT_EQ(s(setting_name(id)), l.name);
        if (!l.name.empty()) {
            EXPECT_EQ(find_setting(z(l.name)), id);
        } else {
            EXPECT_EQ(find_setting(z(l.name)), 35);  // the first reserved id
        }
        if (id >= 185 && id <= 190) {
            EXPECT_EQ(stored(id), s(product_string(id)));
        }
        if (l.default_value == "~") {
            EXPECT_FALSE(stored(id).empty());
        } else {
            EXPECT_EQ(stored(id), l.default_value);
        }
        EXPECT_EQ(s(setting_default(id)), stored(id));
    }
    // The id constants come from the same catalogue.
    EXPECT_EQ(setting::log_keep, 2);
    EXPECT_EQ(setting::codec_preference, 143);
    EXPECT_EQ(setting::no_rport, 269);
}

TEST_F(settings_test, defaults_after_fill_without_settings_file) {
    const struct {
        int id;
        const char* expected;
    } cases[] = {{84, "64512"}, {143, "0 8 9 18 2 3"}, {112, "7d"}, {260, "4"}, {87, ""}, {95, ""}};
    for (const auto& c : cases) EXPECT_EQ(value(c.id), c.expected) << c.id;
}

// ---- look-ups, reads and plain writes ----------------------------------------

// Readers keep copies of what they read: another thread that read a value
// before a change reads the changed value afterwards, whichever way it was
// stored.
TEST_F(settings_test, another_thread_reads_each_change) {
    ctrl_init_registry();
    std::string seen[4];
    std::mutex m;
    std::condition_variable cv;
    int step = 0, done = 0;
    std::thread reader([&] {
        for (int k = 0; k < 4; k++) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return step > k; });
            seen[k] = value(setting::max_regs);
            done = k + 1;
            cv.notify_all();
        }
    });
    auto next = [&](auto change) {
        std::unique_lock<std::mutex> lock(m);
        change();
        step++;
        cv.notify_all();
        cv.wait(lock, [&] { return done == step; });
    };
    next([] {});
    next([] { ctrl_write_registry(setting::max_regs, str("7"), false); });
    next([] { ctrl_write_setting(setting::max_regs, str("8")); });
    next([] { assign_setting_defaults(); });
    reader.join();
    EXPECT_EQ(seen[0], s(setting_default(setting::max_regs)));
    EXPECT_EQ(seen[1], "7");
    EXPECT_EQ(seen[2], "8");
    EXPECT_EQ(seen[3], seen[0]);
}

TEST_F(settings_test, find_setting_compares_whole_names_without_case) {
    const struct {
        const char* name;
        int id;
    } cases[] = {{"log_keep", 2},   {"LOG_KEEP", 2},
                 {"Log_Keep", 2},   {"log_keep ", no_setting},
                 {"", 35},          {"no_such_setting", no_setting},
                 {"NO_RPORT", 269}, {"log_kee", no_setting}};
    for (const auto& c : cases) EXPECT_EQ(find_setting(str(c.name)), c.id) << '"' << c.name << '"';
}

TEST_F(settings_test, ids_outside_the_range_are_absent) {
    EXPECT_EQ(value(-1), "");
    EXPECT_EQ(value(setting_count), "");
    EXPECT_EQ(s(setting_name(-1)), "");
    EXPECT_EQ(s(setting_name(setting_count)), "");
    EXPECT_EQ(s(setting_default(setting_count)), "");

    std::map<str, str> before;
    copy_settings_to_map(before);
    ctrl_write_setting(setting_count, str("x"));
    ctrl_write_setting(-1, str("x"));
    ctrl_write_registry(setting_count, str("x"), true);
    ctrl_write_registry(-5, str("x"), true);
    std::map<str, str> after;
    copy_settings_to_map(after);
    EXPECT_TRUE(before == after);
    EXPECT_FALSE(exists("pbx.xml"));  // neither stored nor saved
}

TEST_F(settings_test, product_strings_read_back_built_in_but_are_stored) {
    for (int id = 185; id <= 191; id++) {
        ctrl_write_setting(id, str("Other"));
        std::string expected = id == 188 ? "Other" : s(product_string(id));
        EXPECT_EQ(value(id), expected) << id;
    }
    EXPECT_EQ(value(191), "");
    EXPECT_EQ(value(190), "Tarvelo");

    std::map<str, str> map;
    copy_settings_to_map(map);
    EXPECT_EQ(s(map[str("app_product")]), "Other");
    ASSERT_TRUE(save_config());
    EXPECT_NE(read_text("pbx.xml").find("<app_product>Other</app_product>"), std::string::npos);
    EXPECT_NE(read_text("pbx.xml").find("<app_logo>Other</app_logo>"), std::string::npos);
}

TEST_F(settings_test, copy_settings_to_map_has_every_name_and_the_empty_key) {
    ctrl_write_setting(setting::sys_name, str("pbx1"));
    std::map<str, str> map;
    copy_settings_to_map(map);
    EXPECT_EQ(map.size(), 254u);  // 253 names and the key of the reserved ids
    EXPECT_EQ(s(map[str("log_keep")]), "3");
    EXPECT_EQ(s(map[str("sys_name")]), "pbx1");
    EXPECT_EQ(s(map[str("codec_preference")]), "0 8 9 18 2 3");
    EXPECT_EQ(s(map[str()]), "");
}

TEST_F(settings_test, codec_list_is_normalised_on_read) {
    const struct {
        const char* stored;
        const char* read;
    } cases[] = {
        {"0 8 9 18 2 3", "0 8 9 18 2 3"},
        {"alaw ulaw 97 g729", "8 0 18"},
        {"g722 gsm 97 l16 ulaw", "9 3 10 0"},
        {"", ""},
        {"ULAW   G726  Alaw", "0 2 8"},
        {"  0 0 8", "0 0 8"},              // duplicates stay
        {"-8 4294967296 12 8 opus", "8"},  // negative, wrapping, unknown
        {"0 8\r\n9", "0 8"},               // a line break ends the list
        {"speex", ""},
    };
    for (const auto& c : cases) {
        ctrl_write_setting(setting::codec_preference, str(c.stored));
        EXPECT_EQ(s(get_codec_list()), c.read) << c.stored;
        EXPECT_EQ(value(setting::codec_preference), c.read) << c.stored;
        EXPECT_EQ(stored(setting::codec_preference), c.stored);
    }
}

// ---- the settings file ---------------------------------------------------------

TEST_F(settings_test, settings_file_with_defaults_byte_for_byte) {
    ASSERT_TRUE(save_config());
    std::string t = read_text("pbx.xml");
    EXPECT_TRUE(starts_with(t,
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config><log_filename/>"
                            "<log_length>100</log_length><log_keep>3</log_keep>"
                            "<log_sip_register>false</log_sip_register>"));
    EXPECT_TRUE(ends_with(t,
                          "<no_rport>false</no_rport><tunnel_peers/>"
                          "<web_connections_per_address>10</web_connections_per_address>"
                          "<sip_connections_per_address>10</sip_connections_per_address>"
                          "<blacklist_scan_accounts>3</blacklist_scan_accounts>"
                          "<blacklist_guess_addresses>3</blacklist_guess_addresses>"
                          "<smtp_plain_auth>false</smtp_plain_auth><tftp_write_subnets/><update_public_key/>"
                          "<ldap_bind_requires_tls>false</ldap_bind_requires_tls><shadow_file/>"
                          "<csta_plain_logins>false</csta_plain_logins></pbx-config>"));
    // The declaration line.
    EXPECT_EQ(count_of(t, "\n"), 1);
    EXPECT_EQ(count_of(t, "</") + count_of(t, "/>"), 253 + 1);  // every named setting and the root
    EXPECT_EQ(t.find("<>"), std::string::npos);                 // reserved ids are not written
    EXPECT_EQ(t.find("< "), std::string::npos);
    EXPECT_NE(t.find("<sys_name/>"), std::string::npos);

    struct stat st;
    ASSERT_EQ(stat("pbx.xml", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(settings_test, settings_file_is_well_formed_xml) {
    if (access("/usr/bin/xmllint", X_OK) != 0) GTEST_SKIP() << "xmllint is not installed";
    ctrl_write_setting(setting::sys_name, str("a<b & 'c' \"d\" >e"));
    ctrl_write_setting(setting::cdr_format, str("$w$5e&$10c"));
    ASSERT_TRUE(save_config());
    EXPECT_EQ(std::system("/usr/bin/xmllint --noout pbx.xml 2>xmllint.txt"), 0) << read_text("xmllint.txt");
}

TEST_F(settings_test, values_with_markup_survive_a_save_and_a_fill) {
    const char* odd = "a<b & 'c' \"d\" >e &lt;";
    ctrl_write_setting(setting::sys_name, str(odd));
    ctrl_write_setting(setting::email_from, str());
    ctrl_write_setting(setting::log_keep, str("11"));
    ASSERT_TRUE(save_config());
    EXPECT_NE(read_text("pbx.xml").find("<sys_name>a&lt;b &amp; &apos;c&apos; &quot;d&quot; &gt;e &amp;lt;</sys_name>"),
              std::string::npos);
    ctrl_write_setting(setting::sys_name, str("changed"));
    ctrl_init_registry();
    EXPECT_EQ(value(setting::sys_name), odd);
    EXPECT_EQ(value(setting::log_keep), "11");
}

TEST_F(settings_test, a_failed_save_keeps_the_previous_file) {
    ASSERT_TRUE(save_config());
    std::string before = read_text("pbx.xml");
    ctrl_write_setting(setting::sys_name, str("never written"));

    // A file-size limit below the new file's size makes the write fail half way.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 1000;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool saved = save_config();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(read_text("pbx.xml"), before);
    for (const auto& e : std::filesystem::directory_iterator("."))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "left behind: " << e.path();
}

TEST_F(settings_test, hand_written_settings_file_loads) {
    put_file("pbx.xml",
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
             "<!-- written by hand -->\n"
             "<pbx-config version=\"2\">\n"
             "  <LOG_KEEP>9</LOG_KEEP>\n"
             "  <sys_name lang=\"en\">Main &lt;office&gt; &amp; \"lab\"</sys_name>\n"
             "  <max_loop>4</max_loop>\n"
             "  <max_loop>6</max_loop>\n"
             "  <timezone/>\n"
             "  <no_such_setting>1</no_such_setting>\n"
             "  <record_start>*81</record_start>\n"
             "  <RECORD_END>*82</RECORD_END>\n"
             "  <mailbox_call>*98</mailbox_call>\n"
             "  <ip_routing_list>10.0.0.0/255.0.0.0/10.1.1.1</ip_routing_list>\n"
             "</pbx-config>\n");
    update_ip_routing_list(str("before"));
    ctrl_init_registry();
    EXPECT_EQ(value(setting::log_keep), "9");
    EXPECT_EQ(value(setting::sys_name), "Main <office> & \"lab\"");
    EXPECT_EQ(value(setting::max_loop), "6");  // the last one wins
    EXPECT_EQ(value(setting::timezone), "");
    EXPECT_EQ(value(setting::max_expires), "360");
    EXPECT_EQ(value(setting::ip_routing_list), "10.0.0.0/255.0.0.0/10.1.1.1");
    EXPECT_EQ(s(ip_routing_list_text()), "before");  // the fill runs no side effect
    EXPECT_EQ(s(legacy_record_start), "*81");
    EXPECT_EQ(s(legacy_record_end), "");  // legacy names count only in lower case
    EXPECT_EQ(s(legacy_mailbox_call), "*98");
    EXPECT_TRUE(legacy_record_flag);
}

TEST_F(settings_test, legacy_record_end_alone_sets_the_flag) {
    put_file("pbx.xml", "<pbx-config><record_end>#9</record_end><MAILBOX_CALL>x</MAILBOX_CALL></pbx-config>");
    ctrl_init_registry();
    EXPECT_EQ(s(legacy_record_end), "#9");
    EXPECT_EQ(s(legacy_mailbox_call), "");
    EXPECT_TRUE(legacy_record_flag);
}

TEST_F(settings_test, foreign_or_missing_settings_files_leave_the_defaults) {
    const char* files[] = {
        "<?xml version=\"1.0\"?><PBX-CONFIG><log_keep>9</log_keep><record_start>1</record_start></PBX-CONFIG>",
        "<config><log_keep>9</log_keep></config>",
        "",
        "not xml at all <log_keep>9</log_keep>",
    };
    for (const char* f : files) {
        put_file("pbx.xml", f);
        ctrl_init_registry();
        EXPECT_EQ(value(setting::log_keep), "3") << f;
        EXPECT_FALSE(legacy_record_flag);
    }
    std::filesystem::remove("pbx.xml");
    ctrl_init_registry();
    EXPECT_EQ(value(setting::log_keep), "3");
}

TEST_F(settings_test, another_config_file_name_is_used) {
    config_file_name = str("etc/other.xml");
    ctrl_write_setting(setting::sys_name, str("other"));
    ASSERT_TRUE(save_config());
    EXPECT_TRUE(exists("etc/other.xml"));
    EXPECT_FALSE(exists("pbx.xml"));
    ctrl_init_registry();
    EXPECT_EQ(value(setting::sys_name), "other");
}

// ---- writes with side effects and the fill -----------------------------------

TEST_F(settings_test, log_level_settings_set_their_own_category) {
    const int category_of[16] = {0, 1, 2, 3, 4, 5, 6, 7, 14, 16, 8, 9, 10, 11, 12, 13};
    for (int i = 0; i < 16; i++) {
        set_all_log_levels(5);
        int id = setting::log_event_general + i;
        ctrl_write_registry(id, str(i % 2 ? "8" : "2"), false);
        for (int c = 0; c < log_category_count; c++)
            EXPECT_EQ(get_log_level(c), c == category_of[i] ? (i % 2 ? 8 : 2) : 5)
                << "setting " << id << " category " << c;
    }
    set_all_log_levels(5);
    ctrl_write_registry(setting::log_event_ldap, str("true"), false);
    EXPECT_EQ(get_log_level(log_ldap), 5);
    ctrl_write_registry(setting::log_event_ldap, str("7"), false);
    EXPECT_EQ(get_log_level(log_ldap), 7);
    EXPECT_EQ(get_log_level(log_general), 5);
    set_all_log_levels(5);
}

TEST_F(settings_test, side_effects_of_routing_codecs_syslog_and_tables) {
    ctrl_write_registry(setting::ip_routing_list, str("10.0.0.0/255.0.0.0/10.0.0.1"), false);
    EXPECT_EQ(s(ip_routing_list_text()), "10.0.0.0/255.0.0.0/10.0.0.1");

    // The server side rebuilds its codec map from the normalised value.
    static str order_seen;
    db_hook_table saved = db_hooks;
    db_hooks.codec_preference_changed = [] { order_seen = get_codec_list(); };
    ctrl_write_registry(setting::codec_preference, str("alaw g729 97"), false);
    db_hooks = saved;
    EXPECT_EQ(s(order_seen), "8 18");

    ctrl_write_registry(setting::syslog_server_ip, str("127.0.0.1:5514"), false);
    EXPECT_TRUE(sl_client.enabled);
    ctrl_write_registry(setting::syslog_server_ip, str(), false);
    EXPECT_FALSE(sl_client.enabled);

    const struct {
        int id;
        db_table* table;
    } persisted[] = {{setting::write_cobjs_to_fs, &cobjs}, {setting::write_legs_to_fs, &legs}};
    for (const auto& p : persisted) {
        ctrl_write_registry(p.id, str("true"), false);
        EXPECT_TRUE(p.table->persistent);
        ctrl_write_registry(p.id, str("True"), false);  // only exactly "true" persists
        EXPECT_FALSE(p.table->persistent);
        ctrl_write_registry(p.id, str("true"), false);
        ctrl_write_registry(p.id, str("false"), false);
        EXPECT_FALSE(p.table->persistent);
    }
    EXPECT_FALSE(exists("pbx.xml"));
}

TEST_F(settings_test, unchanged_value_saves_but_runs_no_side_effect) {
    ctrl_write_registry(setting::ip_routing_list, str("a/b/c"), false);
    update_ip_routing_list(str("elsewhere"));
    ctrl_write_registry(setting::ip_routing_list, str("a/b/c"), true);
    EXPECT_EQ(s(ip_routing_list_text()), "elsewhere");
    EXPECT_NE(read_text("pbx.xml").find("<ip_routing_list>a/b/c</ip_routing_list>"), std::string::npos);

    // A change of letter case is a change.
    ctrl_write_registry(setting::ip_routing_list, str("A/b/c"), false);
    EXPECT_EQ(s(ip_routing_list_text()), "A/b/c");
}

TEST_F(settings_test, log_length_and_log_filename_reach_the_log) {
    settings_log_capture capture;
    ctrl_write_registry(setting::log_length, str("2"), false);
    for (int i = 0; i < 5; i++) log_add_message(log_general, level_error, z("entry " + std::to_string(i)), str::null);
    EXPECT_EQ(capture.messages().size(), 2u);

    ctrl_write_registry(setting::log_filename, str("pbx-$.log"), false);
    log_add_message(log_general, level_error, str("into the file"), str::null);
    write_queued_log_entries();
    std::string found;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (starts_with(e.path().filename().string(), "pbx-")) found = e.path().filename().string();
    EXPECT_TRUE(starts_with(found, "pbx-2") && ends_with(found, ".log")) << found;
    EXPECT_NE(read_text(found.c_str()).find("into the file"), std::string::npos);
    ctrl_write_registry(setting::log_filename, str(), false);
    clear_log();
}

TEST_F(settings_test, a_second_fill_returns_missing_settings_to_their_defaults) {
    ctrl_write_registry(setting::sys_name, str("changed"), false);
    ctrl_write_registry(setting::max_loop, str("3"), false);
    ctrl_write_registry(setting::ip_routing_list, str("x/y/z"), false);
    put_file("pbx.xml", "<pbx-config><max_loop>4</max_loop></pbx-config>");
    ctrl_init_registry();
    EXPECT_EQ(value(setting::sys_name), "");
    EXPECT_EQ(value(setting::max_loop), "4");
    EXPECT_EQ(value(setting::ip_routing_list), "");
    EXPECT_EQ(s(ip_routing_list_text()), "x/y/z");  // no side effect
    EXPECT_EQ(s(setting_name(setting::max_loop)), "max_loop");
}

// ---- export and application of configuration documents -------------------------

TEST_F(settings_test, export_document_carries_settings_and_tables) {
    int row = 2;
    mohs.set(row, "name", str("x"), db_table::in_memory, db_table::silently);
    mohs.set(row, "string", str("a&b"), db_table::in_memory, db_table::silently);
    ctrl_write_setting(setting::app_product, str("Other"));
    ctrl_write_setting(setting::codec_preference, str("alaw 97"));

    std::string t = s(serialize_config());
    EXPECT_TRUE(starts_with(t,
                            "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<Config>"
                            "<SetSetting name=\"log_filename\"></SetSetting>"
                            "<SetSetting name=\"log_length\">100</SetSetting>"));
    EXPECT_TRUE(ends_with(t, "</Config>"));
    EXPECT_EQ(count_of(t, "<SetSetting "), setting_count);
    EXPECT_EQ(count_of(t, "<SetSetting name=\"\"></SetSetting>"), 28);
    EXPECT_NE(t.find("<SetSetting name=\"app_product\">Other</SetSetting>"), std::string::npos);
    EXPECT_NE(t.find("<SetSetting name=\"codec_preference\">alaw 97</SetSetting>"), std::string::npos);

    size_t last = 0;
    for (const char* name : exported_table_names) {
        size_t at = t.find("<DeleteTable table=\"" + std::string(name) + "\"/>");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }
    EXPECT_NE(t.find("<SetEntry table=\"mohs\" row=\"2\"><Column name=\"domain\"></Column>"), std::string::npos);
    EXPECT_NE(t.find("<Column name=\"string\">a&amp;b</Column>"), std::string::npos);
    EXPECT_EQ(count_of(t, "\n"), 1);  // the declaration line

    if (access("/usr/bin/xmllint", X_OK) == 0) {
        put_file("export.xml", t);
        EXPECT_EQ(std::system("/usr/bin/xmllint --noout export.xml 2>xmllint.txt"), 0) << read_text("xmllint.txt");
    }
}

TEST_F(settings_test, export_applied_again_restores_settings_and_rows) {
    mohs.set(3, "name", str("Lobby"), db_table::in_memory, db_table::silently);
    mohs.set(3, "string", str("file:lobby.wav"), db_table::to_file, db_table::silently);
    ctrl_write_setting(setting::sys_name, str("A & <B>"));
    ctrl_write_setting(setting::pw_pass, str("0123456789abcdef0123456789abcdef"));
    ctrl_write_setting(setting::log_keep, str("6"));
    str document = serialize_config();

    ctrl_init_registry();
    mohs.delete_all();
    mohs.set(9, "name", str("stale"), db_table::to_file, db_table::silently);
    EXPECT_EQ(value(setting::sys_name), "");

    on_config_available(str(), str(), str(), 200, document, str(), true);
    EXPECT_EQ(value(setting::sys_name), "A & <B>");
    EXPECT_EQ(value(setting::pw_pass), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(value(setting::log_keep), "6");
    EXPECT_EQ(s(mohs.get(3, "string")), "file:lobby.wav");
    EXPECT_FALSE(mohs.has_row(9));
    EXPECT_EQ(mohs.size(), 1);
    EXPECT_TRUE(exists("mohs/3.xml"));
    // The settings were saved.
    ctrl_init_registry();
    EXPECT_EQ(value(setting::sys_name), "A & <B>");
}

TEST_F(settings_test, config_documents_edge_cases) {
    extensions.set(4, "name", str("old"), db_table::to_file, db_table::silently);
    extensions.set(5, "name", str("gone"), db_table::to_file, db_table::silently);
    str doc(
        "<?xml version=\"1.0\"?>\r\n"
        "<ns:CONFIG xmlns:ns=\"urn:x\">"
        "<SetSetting name=\"MAX_LOOP\">7</SetSetting>"
        "<SetSetting name=\"no_such\">1</SetSetting>"
        "<SetSetting name=\"\">reserved</SetSetting>"
        "<SetEntry table=\"extensions\" row=\"4\"><Column name=\"name\">new &amp; better</Column></SetEntry>"
        "<SetEntry table=\"extensions\" row=\"5\"></SetEntry>"
        "<SetEntry table=\"extensions\" row=\"99999999999\"><Column name=\"name\">wrapped</Column></SetEntry>"
        "<SetEntry table=\"nosuch\" row=\"1\"><Column name=\"name\">x</Column></SetEntry>"
        "<DeleteTable table=\"nosuch\"/>"
        "<DeleteDirectory name=\"recordings\"/>"
        "</ns:CONFIG>"
        "<Other><SetSetting name=\"sys_name\">ignored</SetSetting></Other>");
    on_config_available(str(), str(), str(), 200, doc, str(), true);
    EXPECT_EQ(value(setting::max_loop), "7");
    EXPECT_EQ(stored(35), "");
    EXPECT_EQ(value(setting::sys_name), "");
    EXPECT_EQ(s(extensions.get(4, "name")), "new & better");
    EXPECT_FALSE(extensions.has_row(5));
    EXPECT_EQ(extensions.size(), 1);
    EXPECT_TRUE(exists("pbx.xml"));
}

TEST_F(settings_test, failed_status_applies_nothing) {
    settings_log_capture capture;
    on_config_available(str(), str(), str(), 404, str("<Config><SetSetting name=\"max_loop\">7</SetSetting></Config>"),
                        str(), true);
    EXPECT_EQ(value(setting::max_loop), "10");
    EXPECT_TRUE(capture.has("Loading Configuration: Server returned 404"));
    EXPECT_FALSE(exists("pbx.xml"));
}

TEST_F(settings_test, untrusted_document_cannot_change_credentials_or_log_targets) {
    accesslist.set(1, "pattern", str("10.0.0.0/8"), db_table::to_file, db_table::silently);
    certificates.set(1, "subject", str("ca"), db_table::to_file, db_table::silently);
    extensions.set(4, "password", str("secret"), db_table::to_file, db_table::silently);
    extensions.set(4, "mb_pin", str("1234"), db_table::to_file, db_table::silently);
    ctrl_write_setting(setting::pw_pass, str("0123456789abcdef0123456789abcdef"));

    str doc(
        "<Config>"
        "<SetSetting name=\"pw_pass\"></SetSetting>"
        "<SetSetting name=\"email_pass\">stolen</SetSetting>"
        "<SetSetting name=\"pw_trusted\">0.0.0.0/0</SetSetting>"
        "<SetSetting name=\"soap_trusted_ip\">0.0.0.0/0</SetSetting>"
        "<SetSetting name=\"log_filename\">/etc/cron.d/x</SetSetting>"
        "<SetSetting name=\"syslog_server_ip\">192.0.2.1</SetSetting>"
        "<SetSetting name=\"sys_name\">pulled</SetSetting>"
        "<DeleteTable table=\"accesslist\"/>"
        "<SetEntry table=\"certificates\" row=\"1\"><Column name=\"subject\">evil</Column></SetEntry>"
        "<SetEntry table=\"extensions\" row=\"4\"><Column name=\"name\">Ann</Column>"
        "<Column name=\"password\"></Column><Column name=\"mb_pin\">0000</Column>"
        "<Column name=\"mb_pinsize\">4</Column></SetEntry>"
        "</Config>");
    settings_log_capture capture;
    on_config_available(str(), str(), str(), 200, doc, str(), false);

    EXPECT_EQ(value(setting::sys_name), "pulled");
    EXPECT_EQ(value(setting::pw_pass), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(value(setting::email_pass), "");
    // The default, which trusts no address.
    EXPECT_EQ(value(setting::pw_trusted), "");
    EXPECT_EQ(value(setting::soap_trusted_ip), "localhost");
    EXPECT_EQ(value(setting::log_filename), "");
    EXPECT_EQ(value(setting::syslog_server_ip), "");
    EXPECT_EQ(s(accesslist.get(1, "pattern")), "10.0.0.0/8");
    EXPECT_EQ(s(certificates.get(1, "subject")), "ca");
    EXPECT_EQ(s(extensions.get(4, "name")), "Ann");
    EXPECT_EQ(s(extensions.get(4, "mb_pinsize")), "4");
    EXPECT_EQ(s(extensions.get(4, "password")), "secret");
    EXPECT_EQ(s(extensions.get(4, "mb_pin")), "1234");
    EXPECT_TRUE(capture.has("Configuration: Skipped the setting pw_pass from a source that is not trusted"));
    EXPECT_TRUE(capture.has("Skipped the setting syslog_server_ip"));
    EXPECT_TRUE(capture.has("Skipped the deletion of table accesslist"));
    EXPECT_TRUE(capture.has("Skipped the passwords of row 4 of table extensions"));
    for (const std::string& m : capture.messages()) EXPECT_EQ(m.find("stolen"), std::string::npos) << m;

    // The same document from a trusted source applies in full.
    on_config_available(str(), str(), str(), 200, doc, str(), true);
    EXPECT_EQ(value(setting::pw_pass), "");
    EXPECT_EQ(accesslist.size(), 0);
    EXPECT_EQ(s(extensions.get(4, "mb_pin")), "0000");
}

// ---- default restore -------------------------------------------------------------

TEST_F(settings_test, default_restore_without_a_file_changes_nothing) {
    settings_log_capture capture;
    default_config_file_name = str();
    restore_default_config();
    EXPECT_TRUE(capture.has("Cannot restore default configuration because there is no filename for this."));
    default_config_file_name = str("default.tar");
    restore_default_config();
    EXPECT_TRUE(capture.has("Cannot restore default configuration because the default configuration cannot be found."));
    EXPECT_FALSE(capture.has("Restoring default configuration"));
    EXPECT_FALSE(exists("pbx.xml"));
}

TEST_F(settings_test, default_restore_applies_a_document_and_saves) {
    put_file("defaults/site.xml",
             "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<Config>"
             "<SetSetting name=\"sys_name\">Default site</SetSetting>"
             "<SetSetting name=\"pw_pass\">00112233445566778899aabbccddeeff</SetSetting>"
             "<SetEntry table=\"mohs\" row=\"1\"><Column name=\"string\">file:moh.wav</Column></SetEntry>"
             "</Config>");
    default_config_file_name = str("defaults/site.xml");
    settings_log_capture capture;
    restore_default_config();
    EXPECT_TRUE(capture.has("Restoring default configuration"));
    EXPECT_EQ(value(setting::sys_name), "Default site");
    EXPECT_EQ(value(setting::pw_pass), "00112233445566778899aabbccddeeff");  // the local file is trusted
    EXPECT_EQ(s(mohs.get(1, "string")), "file:moh.wav");
    EXPECT_NE(read_text("pbx.xml").find("<sys_name>Default site</sys_name>"), std::string::npos);
}

TEST_F(settings_test, default_restore_of_other_content_still_saves) {
    const struct {
        const char* content;
        const char* logged;
    } cases[] = {
        {"<?xml version=\"1.0\"?><pbx-config><sys_name>x</sys_name></pbx-config>", "Restoring default configuration"},
        {"not an archive either", "Configuration: "},
    };
    for (const auto& c : cases) {
        std::filesystem::remove("pbx.xml");
        put_file("default.tar", c.content);
        settings_log_capture capture;
        restore_default_config();
        EXPECT_TRUE(capture.has(c.logged)) << c.content;
        EXPECT_EQ(value(setting::sys_name), "");
        EXPECT_TRUE(exists("pbx.xml")) << c.content;
    }
}

// ---- language folders and prompts ----------------------------------------------

TEST_F(settings_test, language_folders_set_the_language_lists) {
    put_file("audio_en/ringback.wav", "RIFF");
    put_file("audio_en/bi_1.wav", "RIFF");
    put_file("audio_en/mb_saved2.wav", "RIFF");
    put_file("audio_en/aa_sales.wav", "");  // empty: absent
    put_file("audio_de/bi_1.wav", "RIFF");
    put_file("audio_de/mb_to_move2.wav", "RIFF");
    put_file("audio_it/ringback.wav", "");
    put_file("audio_moh/ringback.wav", "RIFF");
    put_file("audio_moh/bi_1.wav", "RIFF");
    put_file("audio_fr", "a regular file");
    put_file("audio_/bi_1.wav", "RIFF");  // no language code
    ctrl_init_registry();

    // Prompt languages in the order the directory lists them.
    std::string expected;
    str listing = list_directory(str("."), false);
    while (!listing.empty()) {
        std::string name = s(listing.cut_line());
        if (name == "audio_en" || name == "audio_de") expected += (expected.empty() ? "" : " ") + name.substr(6);
    }
    EXPECT_EQ(value(setting::languages_tones), "en");
    EXPECT_EQ(value(setting::languages_audio), expected);

    const struct {
        const char* path;
        const char* language;
        bool found;
    } cases[] = {
        {"$a/mb_saved2.wav", "en", true},   {"mb_saved2", "en", true},           {"mb_saved2.wav", "en", false},
        {"$a/mb_to_move2.wav", "de", true}, {"$a/mb_to_move2.wav", "en", false}, {"aa_sales", "en", false},
        {"/x/mb_saved2.wav", "en", true},   {"$a/mb_saved2", "en", true},        {"mb_saved2", "fr", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prompt_available(str(c.path), str(c.language)), c.found) << c.path << " " << c.language;
}

TEST_F(settings_test, no_language_folders_keep_the_stored_lists) {
    put_file("pbx.xml", "<pbx-config><languages_audio>en fr</languages_audio></pbx-config>");
    put_file("audio_fr/ringback.wav", "");
    ctrl_init_registry();
    EXPECT_EQ(value(setting::languages_audio), "en fr");
    EXPECT_EQ(value(setting::languages_tones), "en");
}

// ---- music on hold ---------------------------------------------------------------

TEST_F(settings_test, moh_source_text) {
    const struct {
        const char* type;
        const char* parameter;
        const char* source;
    } cases[] = {
        {"wavein", "anything", "wavein"},
        {"file", "  moh.wav \t", "file:moh.wav"},
        {"rtp", "", "rtp"},
        {"rtp", "5004", "rtp:5004"},
        {"WaveIn", "x", "WaveIn:x"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(make_moh_source(str(c.type), str(c.parameter))), c.source) << c.type;
}

TEST_F(settings_test, domain_moh_choice) {
    auto moh_row = [](int row, const char* domain, const char* source) {
        mohs.set(row, "domain", str(domain), db_table::in_memory, db_table::silently);
        mohs.set(row, "string", str(source), db_table::in_memory, db_table::silently);
    };
    domains.set(1, "moh", str("2"), db_table::in_memory, db_table::silently);  // its own row
    domains.set(2, "moh", str("2"), db_table::in_memory, db_table::silently);  // the row of domain 1
    domains.set(3, "moh", str(), db_table::in_memory, db_table::silently);     // none chosen
    domains.set(4, "moh", str("0"), db_table::in_memory, db_table::silently);
    domains.set(5, "moh", str("4"), db_table::in_memory, db_table::silently);  // a shared row
    EXPECT_EQ(s(get_domain_moh(1)), "moh.wav");                                // the row does not exist yet

    moh_row(2, "1", "file:one.wav");
    moh_row(3, "2", "file:two.wav");
    EXPECT_EQ(s(get_domain_moh(1)), "file:one.wav");
    EXPECT_EQ(s(get_domain_moh(2)), "moh.wav");  // not its row, and nothing is shared

    moh_row(5, "", "file:shared5.wav");
    moh_row(4, "", "file:shared4.wav");
    EXPECT_EQ(s(get_domain_moh(2)), "file:shared4.wav");  // first shared row by row number
    EXPECT_EQ(s(get_domain_moh(3)), "file:shared4.wav");
    EXPECT_EQ(s(get_domain_moh(4)), "file:shared4.wav");
    EXPECT_EQ(s(get_domain_moh(5)), "file:shared4.wav");
    EXPECT_EQ(s(get_domain_moh(99)), "file:shared4.wav");
    EXPECT_EQ(s(get_domain_moh(1)), "file:one.wav");
}

// ---- administrator password ------------------------------------------------------

TEST(settings_md5, digests_of_known_texts) {
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(settings_md5_hex(z(c.text))), c.digest) << c.text.size();
}

TEST_F(settings_test, empty_admin_password_is_replaced_by_a_random_one) {
    settings_log_capture capture;
    ASSERT_TRUE(ensure_admin_password());

    std::string digest = value(setting::pw_pass);
    // A salted slow hash (yescrypt), not the older MD5 digest.
    ASSERT_EQ(digest.rfind("$y$", 0), 0u) << digest;

    std::string note = read_text(admin_password_file_name);
    size_t at = note.find("password: ");
    ASSERT_NE(at, std::string::npos) << note;
    std::string password = note.substr(at + 10, note.find('\r', at) - at - 10);
    EXPECT_GE(password.size(), 12u);
    EXPECT_EQ(password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              std::string::npos);
    EXPECT_TRUE(password_matches(z(password), z(digest)));
    EXPECT_FALSE(password_matches(z(password + "x"), z(digest)));
    EXPECT_NE(note.find("user: admin"), std::string::npos);

    struct stat st;
    ASSERT_EQ(stat(admin_password_file_name, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(read_text("pbx.xml").find("<pw_pass>" + digest + "</pw_pass>"), std::string::npos);

    EXPECT_TRUE(capture.has(admin_password_file_name));
    for (const std::string& m : capture.messages()) {
        EXPECT_EQ(m.find(password), std::string::npos) << m;
        EXPECT_EQ(m.find(digest), std::string::npos) << m;
    }

    // Once set, it stays; a second start generates nothing.
    EXPECT_FALSE(ensure_admin_password());
    EXPECT_EQ(value(setting::pw_pass), digest);
    EXPECT_EQ(read_text(admin_password_file_name), note);
}

TEST_F(settings_test, admin_passwords_differ_and_a_set_one_is_kept) {
    ASSERT_TRUE(ensure_admin_password());
    std::string first = value(setting::pw_pass);
    ctrl_write_setting(setting::pw_pass, str());
    ASSERT_TRUE(ensure_admin_password());
    EXPECT_NE(value(setting::pw_pass), first);

    std::filesystem::remove(admin_password_file_name);
    ctrl_write_setting(setting::pw_pass, str("00112233445566778899aabbccddeeff"));
    EXPECT_FALSE(ensure_admin_password());
    EXPECT_FALSE(exists(admin_password_file_name));
}

}  // namespace
