// SRTP and SRTCP: RFC 3711 appendix B key derivation and keystream, the
// roll-over counter across wraps and reordering, replay refusal and the
// tag suites. Run by ctest as security.srtp.
#include <gtest/gtest.h>

#include <utility>

#include "net/bytes.h"
#include "security/hash.h"
#include "security/srtp.h"
#include "tests/security/print_str.h"

namespace {

str srtp_hex(const str& b) { return bytes_to_hex(b, false); }
str srtp_unhex(const char* t) { return hex_to_bytes(str(t)); }

class Srtp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { aes_init_tables(); }
    str key = srtp_unhex("E1F97A0D3E018BE0D64FA32C06DE4139");
    str salt = srtp_unhex("0EC675AD498AFEEBB6960B3AABE6");
    str ssrc = srtp_unhex("deadbeef");

    str rtp(int seq, const char* payload) {
        str header = srtp_unhex("80000000");
        header.set_char(2, (char)(seq >> 8));
        header.set_char(3, (char)seq);
        return header + srtp_unhex("00000001") + ssrc + str(payload);
    }
    void pair(srtp_context& tx, srtp_context& rx, int tag) {
        tx.set_keys(key, salt, ssrc);
        rx.set_keys(key, salt, str((char)0, 4));
        tx.tag_length = rx.tag_length = tag;
    }
};

TEST_F(Srtp, Rfc3711KeyDerivationAndKeystream) {
    srtp_context c;
    c.set_keys(key, salt, ssrc);
    EXPECT_EQ(srtp_hex(c.srtp_keys.session_key), str("c61e7a93744f39ee10734afe3ff7a087"));
    EXPECT_EQ(srtp_hex(c.srtp_keys.session_salt.left(14)), str("30cbbc08863d8c85d49db34a9ae1"));
    EXPECT_EQ(srtp_hex(c.srtp_keys.auth_key), str("cebe321f6ff7716b6fd4ab49af256a156d38baa4"));
    EXPECT_NE(c.srtcp_keys.session_key, c.srtp_keys.session_key);

    aes_cm_context cm;
    cm.set_key(srtp_unhex("2B7E151628AED2A6ABF7158809CF4F3C"), srtp_unhex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD"));
    EXPECT_EQ(srtp_hex(cm.crypt(str((char)0, 48))),
              str("e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab"
                  "41e95b3bb0a2e8dd477901e4fca894c0"));
}

TEST_F(Srtp, TagIsHmacOverPacketAndRoc) {
    srtp_context tx, rx;
    pair(tx, rx, 10);
    str packet = tx.protect_rtp(rtp(65535, "hello"), 12, 65535);
    str again = tx.protect_rtp(rtp(0, "world"), 12, 65536);
    EXPECT_EQ(tx.roc, 1u);
    str part = again.left(again.length() - 10);
    EXPECT_EQ(again.right(10), hmac_sha1(tx.srtp_keys.auth_key, part + srtp_unhex("00000001")).left(10));
    EXPECT_NE(again.substr(12, 5), str("world"));
    EXPECT_EQ(rx.unprotect_rtp(packet, 12), rtp(65535, "hello"));
    EXPECT_EQ(rx.unprotect_rtp(again, 12), rtp(0, "world"));
    EXPECT_EQ(rx.roc, 1u);
}

TEST_F(Srtp, RolloverSurvivesOldPacketsAndRefusesReplays) {
    srtp_context tx, rx;
    pair(tx, rx, 4);
    str before = tx.protect_rtp(rtp(65534, "a"), 12, 65534);
    str last = tx.protect_rtp(rtp(65535, "b"), 12, 65535);
    str wrapped = tx.protect_rtp(rtp(0, "c"), 12, 65536);
    str next = tx.protect_rtp(rtp(1, "d"), 12, 65537);
    EXPECT_EQ(rx.unprotect_rtp(last, 12), rtp(65535, "b"));
    EXPECT_EQ(rx.unprotect_rtp(wrapped, 12), rtp(0, "c"));     // found with +1
    EXPECT_EQ(rx.unprotect_rtp(before, 12), rtp(65534, "a"));  // reordered, -1
    EXPECT_EQ(rx.unprotect_rtp(next, 12), rtp(1, "d"));        // the old packet did not move the ROC back
    EXPECT_EQ(rx.roc, 1u);
    EXPECT_TRUE(rx.unprotect_rtp(wrapped, 12).empty());  // replay
    str forged = next;
    forged.set_char(13, (char)(forged.at(13) ^ 1));
    EXPECT_TRUE(rx.unprotect_rtp(forged, 12).empty());
    // Far behind the window: refused even with a good tag.
    srtp_context tx2, rx2;
    pair(tx2, rx2, 10);
    str old = tx2.protect_rtp(rtp(5, "x"), 12, 5);
    EXPECT_FALSE(rx2.unprotect_rtp(tx2.protect_rtp(rtp(200, "y"), 12, 200), 12).empty());
    EXPECT_TRUE(rx2.unprotect_rtp(old, 12).empty());
}

TEST_F(Srtp, MovedContextsKeepWorkingAndClearedOnesSendNothing) {
    srtp_context tx, rx;
    pair(tx, rx, 10);
    str first = tx.protect_rtp(rtp(1, "one"), 12, 1);
    srtp_context moved(std::move(tx));
    srtp_context copied = moved;
    str second = moved.protect_rtp(rtp(2, "two"), 12, 2);
    EXPECT_EQ(copied.protect_rtp(rtp(2, "two"), 12, 2), second);
    EXPECT_EQ(rx.unprotect_rtp(first, 12), rtp(1, "one"));
    EXPECT_EQ(rx.unprotect_rtp(second, 12), rtp(2, "two"));
    // A cleared context has no keys: it neither sends plain text nor
    // accepts anything.
    moved.clear();
    moved.tag_length = 10;
    EXPECT_TRUE(moved.protect_rtp(rtp(3, "three"), 12, 3).empty());
    EXPECT_TRUE(moved.protect_rtcp(srtp_unhex("80c80006") + ssrc + str("report"), 0).empty());
    EXPECT_TRUE(moved.unprotect_rtp(second, 12).empty());
    moved.tag_length = 0;
    EXPECT_TRUE(moved.protect_rtp(rtp(3, "three"), 12, 3).empty());
}

TEST_F(Srtp, NoTagSuiteStillEncrypts) {
    EXPECT_EQ(srtp_tag_length(c_crypto_suite_aes80), 10);
    EXPECT_EQ(srtp_tag_length(c_crypto_suite_aes32), 4);
    EXPECT_EQ(srtp_tag_length(c_crypto_suite_aes0), 0);
    srtp_context tx, rx;
    pair(tx, rx, 0);
    str plain = rtp(7, "payload");
    str packet = tx.protect_rtp(plain, 12, 7);
    EXPECT_EQ(packet.length(), plain.length());
    EXPECT_NE(packet, plain);
    EXPECT_EQ(rx.unprotect_rtp(packet, 12), plain);
}

TEST_F(Srtp, RtcpProtectAndCheck) {
    for (int tag : {10, 4}) {
        srtp_context tx, rx;
        pair(tx, rx, tag);
        str report = srtp_unhex("80c80006") + ssrc + str("sender report body..");
        str p0 = tx.protect_rtcp(report, 0);
        str p1 = tx.protect_rtcp(report, 1);
        EXPECT_EQ(p0.length(), report.length() + 4 + tag);
        EXPECT_NE(p0.substr(8, 10), report.substr(8, 10));
        EXPECT_EQ(rx.unprotect_rtcp(p1), report);
        EXPECT_EQ(rx.unprotect_rtcp(p0), report);    // late but inside the window
        EXPECT_TRUE(rx.unprotect_rtcp(p1).empty());  // replay
        str bad = tx.protect_rtcp(report, 2);
        bad.set_char(9, (char)(bad.at(9) ^ 0x40));
        EXPECT_FALSE(rx.check_rtcp_tag(bad));
        srtp_context other;
        other.set_keys(key, salt, str());
        other.tag_length = tag;
        EXPECT_TRUE(other.check_rtcp_tag(tx.protect_rtcp(report, 3)));
    }
}

}  // namespace
