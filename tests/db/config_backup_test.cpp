// Tests of the configuration backup and restore: the archive's contents and
// order, the max_tar bound, a backup/restore round trip on a fixture root,
// and restores of bad archives that must leave the configuration alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "core/file.h"
#include "db/config_backup.h"
#include "db/settings_file.h"
#include "db/tar_archive.h"
#include "db_fixture.h"

using namespace db_test;

namespace {

class backup_test : public root_fixture {
protected:
    void prepare_root() override {
        put_file("recordings/call1.wav", std::string(3000, 'r'));
        put_file("recordings/sub/pic.jpg", "jpeg");
        put_file("timezones.xml", "<timezones/>");
        put_file("spool/index.txt", "7");
        put_file("spool/1.xml", "<mail/>");
        put_file("audio_en/hello.wav", "prompt");
        put_file("cert.pem", "certificate");
    }
    void fill() {
        int d = domains.new_row(true);
        put(domains, d, "name", "example.com");
        int u = users.new_row(true);
        put(users, u, "name", "alice");
        put(users, u, "domain", std::to_string(d));
        int u2 = users.new_row(true);
        put(users, u2, "name", "bob");
        put(users, u2, "domain", std::to_string(d));
        save_config();
    }
    std::map<std::string, std::string> dump(db_table& t) {
        std::map<std::string, std::string> out;
        for (int row = t.first_row(); row != 0; row = t.next_row(row)) {
            std::map<str, str> values;
            t.get_row(row, values);
            std::string text;
            for (auto& v : values) text += s(v.first) + "=" + s(v.second) + ";";
            out[std::to_string(row)] = text;
        }
        return out;
    }
};

std::vector<std::string> entry_names(const str& archive) {
    std::vector<std::string> names;
    tar_walk(archive, [&](const tar_entry& e) {
        names.push_back(s(e.name));
        return true;
    });
    return names;
}

TEST_F(backup_test, archive_contents_and_order) {
    fill();
    str archive = make_config_backup();
    ASSERT_FALSE(archive.empty());
    std::vector<std::string> names = entry_names(archive);
    ASSERT_GE(names.size(), 31u);
    EXPECT_EQ(names[0], "pbx.xml");
    EXPECT_EQ(names[1], "domain_alias/");
    EXPECT_EQ(names[2], "domains/");
    std::vector<std::string> dirs;
    for (auto& n : names)
        if (n.back() == '/' && n.find('/') == n.size() - 1) dirs.push_back(n);
    ASSERT_EQ(dirs.size(), 30u);
    EXPECT_EQ(dirs[29], "recordings/");
    EXPECT_EQ(dirs[28], "accesslist/");
    bool has_recording = false;
    for (auto& n : names) has_recording |= n == "recordings/call1.wav";
    EXPECT_TRUE(has_recording);
}

TEST_F(backup_test, max_tar_refuses_rather_than_cut_short) {
    log_capture log;
    ctrl_write_setting(setting::max_tar, str("4096"));
    str error;
    EXPECT_TRUE(make_config_backup(&error).empty());
    EXPECT_NE(s(error).find("max_tar"), std::string::npos);
    EXPECT_TRUE(log.has("tar: Cannot add file because it would exceed the total size"));
    ctrl_write_setting(setting::max_tar, str("0"));
    EXPECT_FALSE(make_config_backup().empty());
}

TEST_F(backup_test, round_trip) {
    fill();
    auto users_before = dump(users);
    auto domains_before = dump(domains);
    str archive = make_config_backup();
    ASSERT_FALSE(archive.empty());
    // Change everything the archive holds, then restore it.
    users.delete_row(users.first_row());
    int extra = users.new_row(true);
    put(users, extra, "name", "mallory");
    put_file("recordings/new.wav", "new");
    put_file("recordings/old/x.wav", "x");
    log_capture log;
    EXPECT_TRUE(restore_config(archive, false));
    EXPECT_TRUE(log.has("Configuration: Successfully loaded configuration"));
    ctrl_init_registry();
    load_tables();
    EXPECT_EQ(dump(users), users_before);
    EXPECT_EQ(dump(domains), domains_before);
    EXPECT_EQ(read_file("recordings/call1.wav"), std::string(3000, 'r'));
    EXPECT_EQ(read_file("recordings/sub/pic.jpg"), "jpeg");
    EXPECT_FALSE(std::filesystem::exists("recordings/new.wav"));
    EXPECT_FALSE(std::filesystem::exists("recordings/old"));
    // Kept although the archive does not carry them.
    EXPECT_EQ(read_file("timezones.xml"), "<timezones/>");
    EXPECT_EQ(read_file("spool/1.xml"), "<mail/>");
    EXPECT_EQ(read_file("audio_en/hello.wav"), "prompt");
    EXPECT_EQ(read_file("cert.pem"), "certificate");
}

TEST_F(backup_test, bad_archives_change_nothing) {
    fill();
    auto users_before = dump(users);
    std::filesystem::create_directories("/tmp/db13_outside");
    put_file("/tmp/db13_outside/keep.xml", "keep");
    struct bad {
        const char* what;
        str archive;
        const char* message;
    };
    auto with = [](void (*build)(tar_archive&)) {
        tar_archive a;
        build(a);
        return a.finish();
    };
    str good = with([](tar_archive& a) { a.add_file(str("users/1.xml"), str("<user/>")); });
    str truncated = good.left(515);  // the data ends after 3 of its 7 bytes
    // The archive with another size field (checksum rewritten so only the
    // size is wrong).
    auto sized = [&good](const std::string& field) {
        str out = good;
        char* p = out.writable_data();
        for (int i = 0; i < 11; i++) p[124 + i] = field[i];
        unsigned sum = 0;
        for (int i = 0; i < 512; i++) sum += (i >= 148 && i < 156) ? 32 : static_cast<unsigned char>(p[i]);
        for (int i = 5; i >= 0; i--, sum >>= 3) p[148 + i] = static_cast<char>('0' + (sum & 7));
        return out;
    };
    str empty_file = sized("00000000000");
    const bad cases[] = {
        {"empty", str(), "Configuration: No tar file specified"},
        {"absolute", with([](tar_archive& a) { a.add_file(str("/tmp/db13_outside/keep.xml"), str("x")); }),
         "Configuration: Cannot read tar file"},
        {"dot dot", with([](tar_archive& a) { a.add_file(str("../db13_outside/keep.xml"), str("x")); }),
         "Configuration: Cannot read tar file"},
        {"truncated", truncated, "Configuration: Cannot read tar file"},
        {"empty file", empty_file, "Configuration: This is not a tar file users/1.xml"},
        {"garbage", str('x', 1024), "Configuration: This is not a tar file"},
        {"size not octal", sized("0000000x007"), "Configuration: Invalid length 0000000x007"},
        {"zero byte in the size",
         sized(std::string("000000\0"
                           "0007",
                           11)),
         "Configuration: Invalid length 000000"},
    };
    for (const bad& c : cases) {
        log_capture log;
        EXPECT_FALSE(restore_config(c.archive, false)) << c.what;
        EXPECT_TRUE(log.has(c.message)) << c.what;
        EXPECT_EQ(dump(users), users_before) << c.what;
        EXPECT_TRUE(std::filesystem::exists("pbx.xml")) << c.what;
    }
    EXPECT_EQ(read_file("/tmp/db13_outside/keep.xml"), "keep");
    std::filesystem::remove_all("/tmp/db13_outside");
}

TEST_F(backup_test, an_archive_without_settings_keeps_the_settings_file) {
    const std::string mine =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>"
        "<ip_sip_udp_port>127.0.0.1:25060</ip_sip_udp_port></pbx-config>";
    struct archive_case {
        const char* what;
        const char* settings;  // the archive's pbx.xml, none when null
        std::string expected;
    };
    const archive_case cases[] = {
        {"tables only", nullptr, mine},
        {"with its own settings", "<pbx-config/>", "<pbx-config/>"},
    };
    for (const archive_case& c : cases) {
        put_file("pbx.xml", mine);
        tar_archive a;
        if (c.settings) a.add_file(str("pbx.xml"), str(c.settings));
        a.add_directory(str("users"));
        a.add_file(str("users/1.xml"), str("<user/>"));
        EXPECT_TRUE(restore_config(a.finish(), false)) << c.what;
        EXPECT_EQ(read_file("pbx.xml"), c.expected) << c.what;
        EXPECT_EQ(read_file("users/1.xml"), "<user/>") << c.what;
    }
}

TEST_F(backup_test, removal_does_not_follow_links) {
    // A folder of its own: another run of the tests on the machine must
    // not share it.
    char pattern[] = "/tmp/backup_linked_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string outside = pattern;
    put_file(outside + "/a.xml", "outside");
    put_file(outside + "/b.wav", "outside");
    ASSERT_EQ(symlink(outside.c_str(), "recordings/link"), 0);
    ASSERT_EQ(symlink(outside.c_str(), "linked_tables"), 0);
    tar_archive a;
    a.add_directory(str("recordings"));
    a.add_file(str("recordings/link/evil.wav"), str("x"));  // would write through the link
    EXPECT_TRUE(restore_config(a.finish(), false));
    EXPECT_EQ(read_file(outside + "/a.xml"), "outside");
    EXPECT_EQ(read_file(outside + "/b.wav"), "outside");
    EXPECT_FALSE(std::filesystem::exists(outside + "/evil.wav"));
    std::filesystem::remove_all(outside);
}

}  // namespace
