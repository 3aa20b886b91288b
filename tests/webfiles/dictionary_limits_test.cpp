// The numbering tables' limits: past 4095 areas, 16383 items or 63
// languages a new name is refused (once logged) instead of sharing a key
// with another. A program of its own, since it fills the tables for good.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/str_format.h"
#include "tests/log_capture.h"
#include "webfiles/dictionary.h"

namespace {

class dictionary_limits : public logging_test {};

TEST_F(dictionary_limits, names_past_the_key_widths_are_refused) {
    // The names of the other two fields, numbered first in every table.
    const str area("a"), item("i"), language("l");
    const uint32_t first = make_dictionary_key(area, item, language, false);
    ASSERT_NE(first, 0u);
    struct {
        const char* kind;
        int limit;
        int field;  // 0 area, 1 item, 2 language
    } cases[] = {{"area", 4095, 0}, {"item", 16383, 1}, {"language", 63, 2}};
    for (const auto& k : cases) {
        clear_log();
        auto names = [&](int n, str& a, str& i, str& l) {
            str name = str_format("%S_%d", k.kind, n);
            a = k.field == 0 ? name : area;
            i = k.field == 1 ? name : item;
            l = k.field == 2 ? name : language;
        };
        auto key_of = [&](int n) {
            str a, i, l;
            names(n, a, i, l);
            return make_dictionary_key(a, i, l, false);
        };
        std::set<uint32_t> keys{first};
        for (int n = 2; n <= k.limit; n++) {
            uint32_t key = key_of(n);
            ASSERT_NE(key, 0u) << k.kind << " " << n;
            keys.insert(key);
        }
        EXPECT_EQ(keys.size(), static_cast<size_t>(k.limit)) << k.kind << ": every key differs";
        EXPECT_EQ(key_of(k.limit + 1), 0u) << k.kind;
        EXPECT_EQ(key_of(k.limit + 2), 0u) << k.kind;
        EXPECT_TRUE(keys.count(key_of(k.limit))) << k.kind << ": known names keep their keys";
        EXPECT_EQ(count_logged("Dictionary: More than"), 1) << log_text();

        // A refused name gets no entry.
        str a, i, l;
        names(k.limit + 1, a, i, l);
        set_dictionary_item(a, i, l, str("text"));
        EXPECT_EQ(s(translate_if_present(a, i, l)), "") << k.kind;
    }
}

}  // namespace
