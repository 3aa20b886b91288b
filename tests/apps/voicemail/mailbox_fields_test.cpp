// The mailbox's named fields stand for the call object's slots as the
// rows and a restart hold them: each loads from its slot, a changed one is
// written back to it, and the others keep their slots' texts.
#include <gtest/gtest.h>

#include <string>

#include "apps/voicemail/mailbox_cobj.h"
#include "db/tables.h"
#include "tests/callcontrol/event_fixture.h"

namespace {

class mailbox_fields : public event_test {};

TEST_F(mailbox_fields, load_from_their_slots_and_write_back_the_changed_ones) {
    int c = make_primary("mailbox", "7");
    const char* stored[][2] = {{"is", "menu"},      {"if", "$a/mb_menu.wav space20"},
                               {"i1", "12:1 14:2"}, {"i2", "25"},
                               {"i3", "1 1 0 0"},   {"i4", "12"},
                               {"i5", "1"},         {"i6", "2"}};
    for (const auto& slot : stored) put(cobjs, c, slot[0], slot[1]);
    {
        mailbox_cobj view(c, 0);
        EXPECT_EQ(s(view.state), "menu");
        EXPECT_EQ(s(view.prompts), "$a/mb_menu.wav space20");
        EXPECT_EQ(s(view.message_list), "12:1 14:2");
        EXPECT_EQ(s(view.digits), "25");
        EXPECT_EQ(s(view.counts), "1 1 0 0");
        EXPECT_EQ(view.last_message, 12);
        EXPECT_EQ(s(view.speed), "1");
        EXPECT_EQ(view.wrong_pins, 2);
        view.digits = str("258");
        view.wrong_pins = 3;
    }
    EXPECT_EQ(get(cobjs, c, "i2"), "258");
    EXPECT_EQ(get(cobjs, c, "i6"), "3");
    for (const auto& slot : stored) {
        std::string column = slot[0];
        if (column == "i2" || column == "i6") continue;
        EXPECT_EQ(get(cobjs, c, slot[0]), slot[1]) << column;
    }

    // A view that changes nothing writes nothing.
    put(cobjs, c, "i2", "9");
    { mailbox_cobj view(c, 0); }
    EXPECT_EQ(get(cobjs, c, "i2"), "9");
}

}  // namespace
