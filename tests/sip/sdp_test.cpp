// Tests of the SDP parser and printer and of the masking of SRTP keys in
// log texts.
#include <gtest/gtest.h>

#include "sip/sdp.h"
#include "sip_test_util.h"

namespace {

const char* offer =
    "v=0\r\n"
    "o=alice 2890844526 2890844527 IN IP4 192.0.2.10\r\n"
    "s=talk\r\n"
    "i=session info\r\n"
    "c=IN IP4 192.0.2.10\r\n"
    "b=AS:64\r\n"
    "t=0 0\r\n"
    "a=sendonly\r\n"
    "a=group:BUNDLE audio\r\n"
    "m=audio 49170 RTP/SAVP 0 8 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=ptime:20\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32\r\n"
    "a=cryptox:keep\r\n"
    "\r\n"
    "m=video 49172/2 RTP/AVP 31\r\n"
    "a=recvonly\r\n"
    "m=image 0 udptl t38\r\n";

}  // namespace

TEST(Sdp, ParsesTheFieldsItUses) {
    sdp d{str(offer)};
    EXPECT_EQ(S(d.origin_user), "alice");
    EXPECT_EQ(S(d.session_id), "2890844526");
    EXPECT_EQ(S(d.session_version), "2890844527");
    EXPECT_EQ(S(d.origin_address), "192.0.2.10");
    EXPECT_EQ(S(d.session_name), "talk");
    EXPECT_EQ(S(d.bandwidth), "AS:64");
    EXPECT_EQ(S(d.timing), "0 0");
    EXPECT_EQ(S(d.connection_address), "192.0.2.10");
    ASSERT_EQ(d.attributes.size(), 1u);
    EXPECT_EQ(S(d.attributes[0]), "a=group:BUNDLE audio");
    ASSERT_EQ(d.media.size(), 3u);
    const m_line& audio = d.media[0];
    EXPECT_EQ(S(audio.media), "audio");
    EXPECT_EQ(S(audio.protocol), "RTP/SAVP");
    ASSERT_EQ(audio.formats.size(), 3u);
    EXPECT_EQ(S(audio.formats[2]), "101");
    EXPECT_EQ(S(audio.direction), "a=sendonly");  // from the session level
    EXPECT_EQ(S(d.media[1].direction), "a=recvonly");
    EXPECT_EQ(S(d.media[2].direction), "a=sendonly");
    EXPECT_EQ(S(audio.get_rtpmap(8)), "8 PCMA/8000");
    EXPECT_EQ(S(audio.get_rtpmap(9)), "");
    EXPECT_EQ(S(audio.get_ptime()), "20");
    ASSERT_EQ(audio.get_attributes(str("crypto")).size(), 1u);
    EXPECT_EQ(S(audio.get_attribute(str("fmtp"))), "101 0-15");
    EXPECT_EQ(S(d.get_audio_direction()), "sendonly");
    EXPECT_EQ(S(d.get_media_port(m_line::m_video)), "49172/2");
    EXPECT_TRUE(d.media[1].has_port());
    EXPECT_FALSE(d.media[2].has_port());
    EXPECT_FALSE(d.has_no_media());
}

TEST(Sdp, PrintsTheFixedShape) {
    sdp d{str(offer)};
    std::string with = S(d.text(true));
    std::string without = S(d.text(false));
    EXPECT_EQ(without,
              "v=0\r\no=alice 2890844526 2890844527 IN {x-pre-ipv} 192.0.2.10\r\ns=talk\r\n"
              "c=IN {x-pre-ipv} 192.0.2.10\r\nb=AS:64\r\nt=0 0\r\na=group:BUNDLE audio\r\n"
              "m=audio 49170 RTP/SAVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
              "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\na=cryptox:keep\r\n"
              "m=video 49172/2 RTP/AVP 31\r\nm=image 0 udptl t38\r\n");
    EXPECT_NE(with.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos);
    EXPECT_NE(with.find("a=cryptox:keep"), std::string::npos);
    // A crypto line before the first m= line is no less secret.
    sdp session_level{str("v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY\r\nm=audio 1 RTP/SAVP 0\r\n")};
    EXPECT_EQ(S(session_level.text(false)).find("inline:KEY"), std::string::npos);
    EXPECT_NE(S(session_level.text(true)).find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY\r\n"), std::string::npos);
    // Differing only in crypto lines: equal.
    sdp other{str(offer)};
    other.media[0].attributes.push_back(str("a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:abc"));
    EXPECT_TRUE(d == other);
    other.media[0].port = str("5000");
    EXPECT_TRUE(d != other);
}

TEST(Sdp, NewDescriptionsAndEdgeCases) {
    sdp own;
    EXPECT_EQ(S(own.origin_user), "-");
    EXPECT_EQ(S(own.session_name), "-");
    EXPECT_EQ(S(own.timing), "0 0");
    EXPECT_FALSE(own.session_id.empty());
    EXPECT_EQ(S(own.session_version), S(own.session_id));
    EXPECT_TRUE(own.has_no_media());
    EXPECT_EQ(S(own.get_audio_direction()), "sendrecv");
    m_line m;
    m.media = m_line::m_audio;
    m.port = str("4000");
    m.protocol = m_line::m_rtp_avp;
    own.media.push_back(m);
    EXPECT_EQ(S(own.get_audio_direction()), "");
    own.set_audio_direction(str("inactive"));
    EXPECT_EQ(S(own.media[0].direction), "a=inactive");
    EXPECT_NE(S(own.text(false)).find("m=audio 4000 RTP/AVP 0\r\n"), std::string::npos);
    own.reset();
    EXPECT_TRUE(own.media.empty());

    sdp no_media{str("v=0\r\ns=x\r\na=tool:y\r\nt=0 0")};
    EXPECT_TRUE(no_media.media.empty());
    EXPECT_EQ(no_media.attributes.size(), 1u);
    sdp lf_only{str("v=0\nc=IN IP6 ::1\nm=audio 1 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n")};
    EXPECT_EQ(S(lf_only.connection_address), "::1");
    ASSERT_EQ(lf_only.media.size(), 1u);
    EXPECT_EQ(S(lf_only.media[0].get_rtpmap(0)), "0 PCMU/8000");
    lf_only.media[0].remove_rtpmap(0);
    EXPECT_TRUE(lf_only.media[0].attributes.empty());
    sdp short_m{str("m=audio\r\n")};
    ASSERT_EQ(short_m.media.size(), 1u);
    EXPECT_EQ(S(short_m.media[0].port), "");
    m_line counted;
    counted.port = str("49170/2");
    EXPECT_TRUE(counted.has_port());
}

TEST(Sdp, MaskSrtpKeys) {
    struct row {
        const char* in;
        const char* out;
    } rows[] = {
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkp|2^20|1:32\r\nx",
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:***|2^20|1:32\r\nx"},
        {"a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:KEY1;inline:KEY2|2^20\n",
         "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:***;inline:***|2^20\n"},
        {"A=CRYPTO:1 SUITE INLINE:key", "A=CRYPTO:1 SUITE INLINE:***"},
        {"a=crypto:1 SUITE secret-key-params", "a=crypto:1 SUITE ***"},
        {"no keys here a=cryptox:1", "no keys here a=cryptox:1"},
        {"a=crypto:", "a=crypto:"},
        {"", ""},
    };
    for (const row& r : rows) EXPECT_EQ(S(mask_srtp_keys(str(r.in))), r.out) << r.in;
}
