// Tests of the built-in texts, the shared logo buffer and the version suffix.
// The logo's bytes are compared with the committed settings/logo.png; its PNG
// validity is checked separately by check_png.py (server.logo_png).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "settings/branding.h"

namespace {

std::vector<unsigned char> read_file(const char* path) {
    std::vector<unsigned char> bytes;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return bytes;
    unsigned char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

TEST(branding, product_strings_by_setting_id) {
    struct {
        int id;
        const char* text;
    } fixed[] = {
        {185, "velk"},
        {189, "Tarvelo"},
        {190, "Tarvelo"},
    };
    for (const auto& c : fixed) EXPECT_TRUE(product_string(c.id) == c.text) << "id " << c.id;

    // The footer and the maker's address carry the implementer's wording;
    // they must exist, and the address must be usable as a link. There is no
    // online help, so its address is empty rather than a made-up one.
    EXPECT_FALSE(product_string(186).empty());
    str address = product_string(187);
    EXPECT_TRUE(address.left(8) == "https://");
    EXPECT_FALSE(address.contains(' '));
    EXPECT_TRUE(product_string(188).empty());

    // app_logo (191) is answered by the logo, not a text; neighbours and
    // out-of-range ids have nothing.
    for (int id : {191, 0, 184, -1, 269, 270, -2147483647 - 1, 2147483647})
        EXPECT_TRUE(product_string(id).empty()) << "id " << id;
}

TEST(branding, logo_calls_share_one_buffer) {
    str a = builtin_logo();
    str b = builtin_logo();
    ASSERT_NE(a.block, nullptr);
    EXPECT_EQ(a.block, b.block);
    EXPECT_EQ(a.length(), 32785);
    EXPECT_EQ(b.length(), 32785);
    // The process-wide copy plus our two views.
    EXPECT_GE(a.count_references(), 3);

    // A caller that changes its copy gets its own bytes; the shared logo and
    // every later call stay as built.
    a.set_char(0, 'X');
    EXPECT_NE(a.block, b.block);
    str c = builtin_logo();
    EXPECT_EQ(c.block, b.block);
    EXPECT_EQ(static_cast<unsigned char>(c.at(0)), 0x89);
}

TEST(branding, logo_is_the_committed_png) {
    std::vector<unsigned char> file = read_file(TARVELO_LOGO_FILE);
    ASSERT_EQ(file.size(), 32785u) << TARVELO_LOGO_FILE;
    str logo = builtin_logo();
    ASSERT_EQ(logo.length(), static_cast<int>(file.size()));
    EXPECT_EQ(std::memcmp(logo.data(), file.data(), file.size()), 0);
    EXPECT_EQ(std::memcmp(logo.data(), "\x89PNG\r\n\x1a\n", 8), 0);
}

TEST(branding, concurrent_callers_share_one_buffer) {
    constexpr int threads = 8;
    constexpr int rounds = 200;
    std::vector<str_block*> seen(threads * rounds, nullptr);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([t, &seen] {
            for (int i = 0; i < rounds; i++) {
                str logo = builtin_logo();
                if (logo.length() == 32785) seen[t * rounds + i] = logo.block;
            }
        });
    }
    for (auto& w : workers) w.join();
    str reference = builtin_logo();
    for (str_block* block : seen) ASSERT_EQ(block, reference.block);
    // Every thread's views are gone again: only the shared copy and ours.
    EXPECT_EQ(reference.count_references(), 2);
}

TEST(branding, version_suffix_joins_with_a_bar) {
    struct {
        const char* text;
        const char* joined;
    } cases[] = {
        {"Tarvelo", "Tarvelo|4.5.1.1107 Amber Quillon"},
        {"", "|4.5.1.1107 Amber Quillon"},
        {"a b|c ", "a b|c |4.5.1.1107 Amber Quillon"},
    };
    for (const auto& c : cases) {
        str text(c.text);
        str joined = version_suffix(text);
        EXPECT_TRUE(joined == c.joined) << c.text;
        EXPECT_TRUE(text == c.text) << "argument changed: " << c.text;
    }
    // Suffixing a view of a larger buffer uses only the bytes it shows.
    str whole("Tarvelo mini");
    EXPECT_TRUE(version_suffix(whole.left(7)) == "Tarvelo|4.5.1.1107 Amber Quillon");
    EXPECT_TRUE(whole == "Tarvelo mini");
}

}  // namespace
