// Stored passwords: the salted slow hash, the older MD5 digest that still
// matches, and the comparisons that never accept an empty password.
#include "security/password_hash.h"

#include <gtest/gtest.h>

#include "tests/test_text.h"

namespace {

TEST(password_hash, salted_hash_matches_only_its_password) {
    str first = password_hash(str("correct horse"));
    str second = password_hash(str("correct horse"));
    ASSERT_EQ(s(first).rfind("$y$", 0), 0u) << s(first);
    EXPECT_NE(s(first), s(second)) << "a salt of its own each time";
    EXPECT_TRUE(password_matches(str("correct horse"), first));
    EXPECT_TRUE(password_matches(str("correct horse"), second));
    EXPECT_FALSE(password_matches(str("correct horsf"), first));
    EXPECT_FALSE(password_matches(str(), first));
    EXPECT_FALSE(password_matches(str("x"), str()));
    EXPECT_FALSE(is_legacy_password_digest(first));
}

TEST(password_hash, older_md5_digest_still_matches) {
    str digest("900150983cd24fb0d6963f7d28e17f72");  // MD5 of "abc"
    EXPECT_TRUE(is_legacy_password_digest(digest));
    EXPECT_TRUE(password_matches(str("abc"), digest));
    EXPECT_TRUE(password_matches(str("abc"), str("900150983CD24FB0D6963F7D28E17F72")));
    EXPECT_FALSE(password_matches(str("abd"), digest));
    EXPECT_FALSE(password_matches(str(), str("d41d8cd98f00b204e9800998ecf8427e"))) << "the digest of nothing";
    EXPECT_FALSE(password_matches(str("abc"), str("plain-text"))) << "neither form";
}

TEST(password_hash, same_secret_compares_whole_texts) {
    EXPECT_TRUE(same_secret(str("abc"), str("abc")));
    EXPECT_FALSE(same_secret(str("abc"), str("abcd")));
    EXPECT_FALSE(same_secret(str("abcd"), str("abc")));
    EXPECT_FALSE(same_secret(str("abc"), str("abd")));
    EXPECT_TRUE(same_secret(str(), str()));
}

}  // namespace
