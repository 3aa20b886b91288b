// STUN parsing of the RFC 5769 sample request (magic cookie, padded
// attributes) with its MESSAGE-INTEGRITY checked. Run as sip.stun_rfc5769.
#include <gtest/gtest.h>

#include "net/bytes.h"
#include "security/hash.h"
#include "sip/stun_message.h"

TEST(StunRfc5769, SampleRequest) {
    str datagram =
        hex_to_bytes(str("000100582112a442b7e7a701bc34d686fa87dfae"
                         "802200105354554e207465737420636c69656e74"
                         "002400046e0001ff"
                         "80290008932ff9b151263b36"
                         "000600096576746a3a68367659202020"
                         "000800149aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a2"
                         "80280004e57a3bcf"));
    ASSERT_EQ(datagram.length(), 108);
    stun_message m(datagram);
    EXPECT_EQ(m.message_type, 1);
    EXPECT_EQ(bytes_to_hex(m.transaction_id, false), str("2112a442b7e7a701bc34d686fa87dfae"));
    EXPECT_EQ(m.attribute_values[6 - 1], str("evtj:h6vY"));
    str integrity = m.attribute_values[8 - 1];
    ASSERT_EQ(integrity.length(), 20);
    // The MAC covers the message up to the attribute, its length field
    // counting up to the end of MESSAGE-INTEGRITY.
    str covered = datagram.left(108 - 8 - 24);
    covered.set_char(3, (char)0x50);
    EXPECT_EQ(hmac_sha1(str("VOkJxbRl1RmTxUk/WvJxBt"), covered), integrity);
}
