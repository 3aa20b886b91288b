// The server side's codec preference order follows the setting as the
// registry normalises it: known payload numbers joined by blanks.
#include "media/codec_preference.h"

#include <gtest/gtest.h>

#include "settings/settings_registry.h"
#include "tests/test_text.h"

namespace {

TEST(codec_preference, order_is_the_normalised_setting) {
    assign_setting_defaults();
    ctrl_write_setting(setting::codec_preference, str("alaw g729 97"));
    load_codec_preference();
    EXPECT_EQ(s(codec_preference_order()), "8 18");
    ctrl_write_setting(setting::codec_preference, str(""));
    load_codec_preference();
    EXPECT_EQ(s(codec_preference_order()), s(get_codec_list()));
}

}  // namespace
