// The pool's statistics text and the dumps: numbering of quick dumps, the
// block files of the full dump (names, contents, what is left out) and the
// owner-only permissions of everything a full dump writes.
#include "core/memory_dump.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/str.h"
#include "core/str_pool.h"

namespace {

namespace fs = std::filesystem;

std::string dump_text(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string block_file_prefix(const str_block* b) {
    char name[64];
    std::snprintf(name, sizeof name, "s%p-", static_cast<const void*>(b));
    return name;
}

// Each test runs in a fresh working directory, where the dumps land.
class memory_dump_test : public testing::Test {
protected:
    std::string dir;
    std::string old_cwd;

    void SetUp() override {
        char tmpl[] = "/tmp/tarvelo_dump_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        old_cwd = fs::current_path().string();
        fs::current_path(dir);
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }
};

TEST_F(memory_dump_test, meminfo_lists_every_class_and_the_large_blocks) {
    // No other thread runs here and nothing allocates between the two
    // reads, so the table stays still.
    int capacity[str::size_classes], blocks[str::size_classes], large;
    str info;
    for (int c = 0; c < str::size_classes; c++) {
        capacity[c] = str::block_size[c].capacity;
        blocks[c] = str::block_size[c].blocks;
    }
    large = large_block_count;
    info = str::get_meminfo();

    long long total = 0;
    std::string expected;
    for (int c = 0; c < str::size_classes; c++) {
        total += static_cast<long long>(capacity[c]) * blocks[c];
        expected += " " + std::to_string(capacity[c]) + "/" + std::to_string(blocks[c]);
    }
    expected = std::to_string(total) + ":" + expected + " " + std::to_string(large);
    EXPECT_EQ(dump_text(info), expected);
    EXPECT_NE(expected.find(": 44/"), std::string::npos);
    EXPECT_NE(expected.find(" 67108780/"), std::string::npos);
}

TEST_F(memory_dump_test, quick_dumps_are_numbered_from_one) {
    EXPECT_TRUE(quick_dump());
    EXPECT_TRUE(quick_dump());
    EXPECT_EQ(names_in("dump"), (std::vector<std::string>{"quickinfo_1.txt", "quickinfo_2.txt"}));
    std::string first = get("dump/quickinfo_1.txt");
    EXPECT_EQ(first.substr(first.find(':'), 5), ": 44/");
}

TEST_F(memory_dump_test, a_block_file_names_the_views_and_the_bytes_in_use) {
#ifdef TARVELO_POOL_PASSTHROUGH
    GTEST_SKIP() << "the sanitizer build gives every block its own allocation and keeps no class lists";
#endif
    std::string content(30, ' ');
    for (int i = 0; i < 30; i++) content[i] = static_cast<char>('A' + i % 26);
    str whole(content.data(), 30);
    str first = whole.substr(0, 10);
    str middle = whole.substr(12, 8);
    whole = whole.substr(5, 25);  // three views of the 30 bytes written
    str_block* b = first.block;
    ASSERT_EQ(whole.block, b);
    ASSERT_EQ(middle.block, b);

    EXPECT_GE(dump_everything(), 1);
    std::string name = block_file_prefix(b) + "03-000-030.bin";
    ASSERT_TRUE(fs::exists("dump/" + name)) << name;
    std::string dumped = get("dump/" + name);
    EXPECT_EQ(static_cast<int>(dumped.size()), b->capacity) << "all capacity bytes, not only those shown";
    EXPECT_EQ(dumped.substr(0, 30), content);
}

TEST_F(memory_dump_test, free_blocks_and_operator_new_blocks_are_not_dumped) {
#ifdef TARVELO_POOL_PASSTHROUGH
    GTEST_SKIP() << "the sanitizer build gives every block its own allocation and keeps no class lists";
#endif
    // Blocks of a class the dump itself never needs, so the free one stays free.
    str kept(static_cast<unsigned char>('k'), 10000);
    str released(static_cast<unsigned char>('r'), 10000);
    str_block* kept_block = kept.block;
    str_block* free_block = released.block;
    released.clear();

    // A block without an owner, as the containers of pool_allocator hold.
    void* raw = str_pool_class_malloc(100);
    ASSERT_NE(raw, nullptr);
    dump_everything();
    std::vector<std::string> names = names_in("dump");
    auto has_prefix = [&](const std::string& prefix) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has_prefix(block_file_prefix(kept_block) + "01-000-10000"));
    EXPECT_FALSE(has_prefix(block_file_prefix(free_block)));
    EXPECT_FALSE(has_prefix(block_file_prefix(str_block_of(raw))));
    str_pool_free(raw);
}

TEST_F(memory_dump_test, everything_a_full_dump_writes_is_owner_only) {
    mode_t saved = umask(0);
    int files = dump_everything();
    umask(saved);
    std::vector<std::string> names = names_in("dump");
    ASSERT_FALSE(names.empty());
    EXPECT_NE(std::find(names.begin(), names.end(), "info.txt"), names.end());
    int bin = 0;
    for (const std::string& n : names) {
        struct stat st;
        ASSERT_EQ(stat(("dump/" + n).c_str(), &st), 0) << n;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << n;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bin") == 0) bin++;
    }
    EXPECT_EQ(bin, files);
    EXPECT_NE(get("dump/info.txt").find(':'), std::string::npos);
}

}  // namespace
