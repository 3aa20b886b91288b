// The listener lists: every listener hears each notice, in the order added,
// a list grows as listeners come, and an empty listener is refused and
// noted by the list's name.
#include "core/listeners.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/registrations.h"
#include "core/str.h"
#include "tests/test_text.h"

namespace {

std::vector<std::string> heard;

void first(int n, const str& text) { heard.push_back("first " + std::to_string(n) + " " + s(text)); }
void second(int n, const str& text) { heard.push_back("second " + std::to_string(n) + " " + s(text)); }

}  // namespace

TEST(listeners, every_listener_hears_each_notice_in_the_order_added) {
    heard.clear();
    listener_list<int, const str&> list("test_listeners");
    list.notify(0, str("none"));
    EXPECT_TRUE(heard.empty()) << "an empty list tells nobody";

    EXPECT_TRUE(list.add(second));
    EXPECT_TRUE(list.add(first));
    EXPECT_EQ(list.size(), 2);
    list.notify(7, str("dnd"));
    list.notify(8, str("cfa"));
    EXPECT_EQ(heard, (std::vector<std::string>{"second 7 dnd", "first 7 dnd", "second 8 cfa", "first 8 cfa"}));

    list.clear();
    heard.clear();
    list.notify(9, str("x"));
    EXPECT_TRUE(heard.empty());
}

TEST(listeners, a_list_grows_and_an_empty_entry_is_refused_by_name) {
    heard.clear();
    clear_refused_registrations();
    listener_list<int, const str&> list("setting_listeners");
    EXPECT_FALSE(list.add(nullptr));
    EXPECT_EQ(list.size(), 0);
    ASSERT_EQ(refused_registrations().size(), 1u);
    EXPECT_EQ(s(refused_registrations()[0]), "listener list setting_listeners: an empty listener");
    // More listeners than any list held when they had a fixed room.
    for (int i = 0; i < 20; i++) EXPECT_TRUE(list.add(i % 2 ? second : first));
    EXPECT_EQ(list.size(), 20);
    list.notify(1, str("a"));
    ASSERT_EQ(heard.size(), 20u);
    EXPECT_EQ(heard.front(), "first 1 a");
    EXPECT_EQ(heard.back(), "second 1 a");
    EXPECT_EQ(refused_registrations().size(), 1u) << "a listener added twice is no fault";
    clear_refused_registrations();
}
