// Tests of the classic tar writer and reader: the header layout checked by
// GNU tar, archives written by GNU tar and python3's tarfile read back, and
// broken or hostile archives refused.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "core/str_format.h"
#include "db/tar_archive.h"
#include "db_fixture.h"

using namespace db_test;

namespace {

class tar_test : public testing::Test {
protected:
    std::filesystem::path old_dir, root;
    void SetUp() override {
        old_dir = std::filesystem::current_path();
        char pattern[] = "/tmp/tar_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::current_path(root);
    }
    void TearDown() override {
        std::filesystem::current_path(old_dir);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

std::string run(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return std::string();
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

bool have(const char* tool) { return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

TEST_F(tar_test, header_layout) {
    tar_archive a;
    a.time_stamp = 0;
    a.add_file(str("abc"), str("xyz"));
    std::string h = s(a.content);
    ASSERT_EQ(h.size(), 1024u);
    unsigned sum = 0;
    for (int i = 0; i < 512; i++) sum += (i >= 148 && i < 156) ? 32 : static_cast<unsigned char>(h[i]);
    EXPECT_EQ(sum, 2706u);
    EXPECT_EQ(h.substr(148, 8), std::string("005222\0 ", 8));
    EXPECT_EQ(h.substr(100, 8), std::string("0100644\0", 8));
    EXPECT_EQ(h.substr(108, 8), std::string("0000764\0", 8));
    EXPECT_EQ(h.substr(116, 8), std::string("0000144\0", 8));
    EXPECT_EQ(h.substr(124, 12), std::string("00000000003\0", 12));
    EXPECT_EQ(h[156], '0');
    EXPECT_TRUE(tar_checksum_ok(a.content.substr(0, 512)));

    tar_archive d;
    d.add_directory(str("users"));
    std::string dh = s(d.content);
    ASSERT_EQ(dh.size(), 512u);
    EXPECT_EQ(dh.substr(0, 7), std::string("users/\0", 7));
    EXPECT_EQ(dh.substr(124, 11), "00000000000");
    EXPECT_EQ(dh.substr(100, 7), "0040755");
    EXPECT_EQ(dh[156], '5');

    // Padding: none at 512 bytes, 511 zero bytes at 513.
    tar_archive p;
    p.add_file(str("a"), str('x', 512));
    EXPECT_EQ(p.content.length(), 1024);
    p.add_file(str("b"), str('x', 513));
    EXPECT_EQ(p.content.length(), 1024 + 512 + 1024);
    EXPECT_EQ(s(p.finish()).size(), 1024u + 1536u + 1024u);
}

TEST_F(tar_test, limit) {
    log_capture log;
    tar_archive a;
    a.set_limit(2048);
    a.add_file(str("big"), str('x', 2000));
    EXPECT_TRUE(a.refused);
    EXPECT_TRUE(log.has("tar: Cannot add file because it would exceed the total size"));
    EXPECT_TRUE(a.content.empty());
    a.add_file(str("small"), str('x', 100));  // a smaller file may still go in
    EXPECT_EQ(a.content.length(), 1024);
    EXPECT_EQ(a.finish().length(), 2048);
    a.add_directory(str("dir"));
    EXPECT_EQ(a.content.length(), 1536);
    EXPECT_TRUE(a.finish().empty());  // the end blocks no longer fit
    tar_archive unlimited;
    unlimited.set_limit(-1);
    unlimited.add_file(str("x"), str('x', 5000));
    EXPECT_FALSE(unlimited.refused);
}

TEST_F(tar_test, tree_and_gnu_tar_listing) {
    put_file("users/1.xml", "<user/>");
    put_file("users/2.xml", std::string(700, 'u'));
    put_file("users/empty.xml", "");
    put_file("outside/secret", "secret");
    symlink("../outside", "users/link");
    symlink("../outside/secret", "users/link.xml");
    tar_archive a;
    a.add_tree(str("users"));
    a.add_tree(str("missing"));
    a.add_disk_file(str("nothing"));
    std::string archive = s(a.finish());
    std::map<str, str> files;
    // Directories stop the map reader; the walk sees everything.
    int entries = 0;
    EXPECT_TRUE(tar_walk(a.finish(), [&](const tar_entry& e) {
        entries++;
        if (e.type == '0') files[e.name] = e.data;
        return true;
    }));
    EXPECT_EQ(entries, 4);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(s(files[str("users/2.xml")]), std::string(700, 'u'));
    if (!have("tar")) GTEST_SKIP() << "no tar";
    put_file("out.tar", archive);
    std::string listing = run("tar --numeric-owner -tvf out.tar 2>&1");
    EXPECT_NE(listing.find("drwxr-xr-x 500/100"), std::string::npos) << listing;
    EXPECT_NE(listing.find("-rw-r--r-- 500/100"), std::string::npos) << listing;
    EXPECT_NE(listing.find("users/2.xml"), std::string::npos);
    EXPECT_NE(listing.find("missing/"), std::string::npos);
    EXPECT_EQ(listing.find("link"), std::string::npos);
    EXPECT_EQ(listing.find("empty"), std::string::npos);
    std::filesystem::create_directories("x");
    EXPECT_EQ(system("tar -xf out.tar -C x 2>/dev/null"), 0);
    EXPECT_EQ(read_file("x/users/2.xml"), std::string(700, 'u'));
}

TEST_F(tar_test, reads_archives_of_gnu_tar_and_python) {
    put_file("in/a.xml", "alpha");
    put_file("in/b", std::string(1025, 'b'));
    struct source {
        const char* tool;
        const char* command;
    };
    const source sources[] = {
        {"tar", "cd in && tar --format=v7 -cf ../v7.tar a.xml b"},
        {"tar", "cd in && tar --format=ustar -cf ../v7.tar a.xml b"},
        {"python3",
         "cd in && python3 -c \"import "
         "tarfile\nt=tarfile.open('../"
         "v7.tar','w',format=tarfile.USTAR_FORMAT)\nt.add('a.xml')\nt.add('b')\nt.close()\""},
        {"python3",
         "cd in && python3 -c \"import tarfile\nt=tarfile.open('../v7.tar','w',format=tarfile.GNU_FORMAT)\n"
         "t.add('a.xml')\nt.add('b')\nt.close()\""},
    };
    // Extended (pax) headers are not part of the classic form: refused.
    if (have("python3")) {
        ASSERT_EQ(
            system("cd in && python3 -c \"import tarfile\nt=tarfile.open('../pax.tar','w',format=tarfile.PAX_FORMAT)"
                   "\nt.add('a.xml')\nt.close()\""),
            0);
        std::map<str, str> files;
        EXPECT_FALSE(tar_read_files(z(read_file("pax.tar")), files));
    }
    for (const source& src : sources) {
        if (!have(src.tool)) continue;
        ASSERT_EQ(system(src.command), 0) << src.command;
        std::map<str, str> files;
        EXPECT_TRUE(tar_read_files(z(read_file("v7.tar")), files)) << src.command;
        EXPECT_EQ(files.size(), 2u);
        EXPECT_EQ(s(files[str("a.xml")]), "alpha");
        EXPECT_EQ(s(files[str("b")]), std::string(1025, 'b'));
    }
}

str one_file_archive(const std::string& name, const std::string& data) {
    tar_archive a;
    a.add_file(z(name), z(data));
    return a.finish();
}

TEST_F(tar_test, refuses_bad_archives) {
    log_capture log;
    str good = one_file_archive("a.xml", "hello");
    std::map<str, str> files;
    EXPECT_TRUE(tar_read_files(good, files));
    EXPECT_EQ(files.size(), 1u);

    struct bad_case {
        const char* what;
        std::string archive;
        size_t kept;  // entries read before the fault
    };
    std::string g = s(good);
    std::string checksum = g;
    checksum[0] = 'b';  // name changed, checksum not
    std::string truncated = g.substr(0, 512 + 3);
    std::string tail = g + std::string(100, '\0');
    std::string bad_size = g;
    bad_size[130] = '\0';
    std::string link = g;
    link[156] = '2';
    link[148] = '0';  // recompute the checksum below
    {
        unsigned sum = 0;
        for (int i = 0; i < 512; i++) sum += (i >= 148 && i < 156) ? 32 : static_cast<unsigned char>(link[i]);
        std::string field = s(str_format("%06o", 0));
        char digits[8];
        for (int i = 5; i >= 0; i--, sum >>= 3) digits[i] = static_cast<char>('0' + (sum & 7));
        link.replace(148, 6, digits, 6);
        link[154] = '\0';
        (void)field;
    }
    const bad_case cases[] = {
        {"checksum", checksum, 0},
        {"truncated data", truncated, 0},
        {"short zero tail", tail, 1},
        {"zero byte in size", bad_size, 0},
        {"link", link, 0},
        {"absolute", s(one_file_archive("/etc/passwd", "x")), 0},
        {"dot dot", s(one_file_archive("users/../../x", "x")), 0},
        {"dot dot alone", s(one_file_archive("..", "x")), 0},
        {"empty part", s(one_file_archive("a//b", "x")), 0},
        {"directory", s([] {
             tar_archive a;
             a.add_directory(str("users"));
             return a.finish();
         }()),
         0},
        {"garbage", std::string(1024, 'x'), 0},
    };
    for (const bad_case& c : cases) {
        std::map<str, str> out;
        EXPECT_FALSE(tar_read_files(z(c.archive), out)) << c.what;
        EXPECT_EQ(out.size(), c.kept) << c.what;
    }
    EXPECT_TRUE(log.has("Configuration: This is not a tar file"));
    EXPECT_TRUE(log.has("Configuration: Cannot read tar file"));
    // Only zero blocks: an empty archive, read successfully.
    std::map<str, str> none;
    EXPECT_TRUE(tar_read_files(str(static_cast<unsigned char>(0), 2048), none));
    EXPECT_TRUE(none.empty());
}

TEST_F(tar_test, names_and_octal) {
    std::string block(512, '\0');
    struct name_case {
        std::string name;
        bool valid;
    };
    const name_case names[] = {
        {std::string(98, 'n'), true},
        {std::string(99, 'n'), false},
        {std::string(100, 'n'), false},
        {"a b", false},
        {"a\x01", false},
        {"a\xC3\xA9", false},
        {"", false},
        {"users/1.xml", true},
    };
    for (const name_case& c : names) {
        std::string b = block;
        b.replace(0, c.name.size(), c.name);
        EXPECT_EQ(s(tar_entry_name(z(b))), c.valid ? c.name : std::string()) << c.name.size();
    }
    EXPECT_EQ(tar_parse_octal(str("    0000017")), 15);
    EXPECT_EQ(tar_parse_octal(str("17 ")), 15 * 8);
    EXPECT_EQ(tar_parse_octal(z(std::string("12\0", 3))), -1);
    EXPECT_EQ(tar_parse_octal(str("777777777777")), int64_t(0777777777777));  // beyond 32 bits
    EXPECT_EQ(tar_parse_octal(str("8")), -1);
    EXPECT_TRUE(tar_safe_name(str("users/1.xml")));
    EXPECT_FALSE(tar_safe_name(str("a//b")));
    EXPECT_FALSE(tar_safe_name(str("a/./b")));
    EXPECT_TRUE(tar_safe_name(str("a/.b")));
    EXPECT_TRUE(tar_safe_name(str("recordings/")));
    EXPECT_FALSE(tar_safe_name(str("./x")));
}

}  // namespace
