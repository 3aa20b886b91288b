// Hash, HMAC and P_hash vectors: RFC 1321, FIPS 180, RFC 2202. Run by ctest
// as security.hash; never touches the network or files.
#include <gtest/gtest.h>

#include <utility>

#include "net/bytes.h"
#include "security/hash.h"
#include "tests/security/print_str.h"

namespace {

str hex(const str& b) { return bytes_to_hex(b, false); }

TEST(Hash, Md5Rfc1321Suite) {
    const char* cases[][2] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"}};
    for (auto& c : cases) {
        EXPECT_EQ(md5_hex(str(c[0])), str(c[1])) << c[0];
        EXPECT_EQ(hex(md5(str(c[0]))), str(c[1]));
    }
}

TEST(Hash, Md5PiecesEqualOneShot) {
    str text;
    for (int i = 0; i < 1000; i++) text += (char)(i * 7);
    for (int piece : {1, 55, 56, 63, 64, 65, 127, 128, 129, 300}) {
        md5_context c;
        for (int at = 0; at < text.length(); at += piece) md5_update(c, text.substr(at, piece));
        EXPECT_EQ(md5_final(c), md5(text)) << piece;
    }
    // Short and long pieces by turns, and a copy taken while short ones wait.
    md5_context c;
    md5_context copy;
    for (int at = 0, turn = 0; at < text.length(); turn++) {
        int piece = turn % 2 ? 200 : 3;
        md5_update(c, text.substr(at, piece));
        at += piece;
        if (turn == 4) copy = c;
    }
    EXPECT_EQ(md5_final(c), md5(text));
    md5_update(copy, text.substr(3 + 200 + 3 + 200 + 3));
    EXPECT_EQ(md5_final(copy), md5(text));
}

TEST(Hash, ShaFips180) {
    EXPECT_EQ(hex(sha1(str("abc"))), str("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(hex(sha1(str("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              str("84983e441c3bd26ebaae4aa1f95129e5e54670f1"));
    EXPECT_EQ(hex(sha1(str(std::string(1000000, 'a').c_str()))), str("34aa973cd4c4daa4f61eeb2bdbad27316534016f"));
    EXPECT_EQ(hex(sha256(str("abc"))), str("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(hex(sha256(str("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              str("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"));
    EXPECT_EQ(hex(sha256(str())), str("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(Hash, HmacRfc2202) {
    struct {
        str key, data;
        const char *md5, *sha1;
    } cases[] = {
        {str((char)0x0b, 16), str("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d", nullptr},
        {str((char)0x0b, 20), str("Hi There"), nullptr, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {str("Jefe"), str("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {str((char)0xaa, 80), str("Test Using Larger Than Block-Size Key - Hash Key First"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {str((char)0xaa, 80), str("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        // Empty key after the others: it must not reuse the previous key.
        {str(), str(), "74e6f7298a9c2d168935f58c001bad88", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    };
    for (auto& c : cases) {
        if (c.md5) {
            EXPECT_EQ(hex(hmac_md5(c.key, c.data)), str(c.md5));
        }
        if (c.sha1) {
            EXPECT_EQ(hex(hmac_sha1(c.key, c.data)), str(c.sha1));
        }
    }
}

TEST(Hash, KeptHmacKeyEqualsOneShotOverManyMessages) {
    // A key of a whole block is used as it is, one byte longer is hashed first.
    const str keys[] = {str((char)0x0b, 20), str("Jefe"), str((char)0xaa, 80), str(), str('k', 64), str('k', 65)};
    str data("what do ya want for nothing? and a little more than one block of data to hash....");
    for (const str& key : keys) {
        hmac_sha1_key k;
        ASSERT_TRUE(k.set_key(key));
        for (int split : {0, 1, 28, 64, data.length()}) {
            unsigned char out[20];
            str first = data.left(split), second = data.substr(split);
            ASSERT_TRUE(k.mac(first.udata(), first.length(), second.udata(), second.length(), out));
            EXPECT_EQ(str(out, 20), hmac_sha1(key, data)) << split;
        }
        hmac_sha1_key copy(k);
        hmac_sha1_key moved(std::move(copy));
        EXPECT_EQ(moved.mac(data), hmac_sha1(key, data));
        EXPECT_EQ(k.mac(str()), hmac_sha1(key, str()));
    }
    // RFC 2202 case 1 through the kept key.
    hmac_sha1_key k;
    ASSERT_TRUE(k.set_key(str((char)0x0b, 20)));
    EXPECT_EQ(hex(k.mac(str("Hi There"))), str("b617318655057264e28bc0b6fb378c8ef146be00"));
    hmac_sha1_key none;
    unsigned char out[20];
    EXPECT_FALSE(none.has_key());
    EXPECT_FALSE(none.mac("x", 1, nullptr, 0, out));
    EXPECT_TRUE(none.mac(str("x")).empty());
}

TEST(Hash, Md5ContextCopiesAndStartsOverAfterFinal) {
    md5_context c;
    md5_update(c, str("message "));
    md5_context copy(c);
    md5_update(c, str("digest"));
    md5_update(copy, str("digest"));
    EXPECT_EQ(hex(md5_final(copy)), str("f96b697d7cb7938d525a2f31aaf161d0"));
    EXPECT_EQ(hex(md5_final(c)), str("f96b697d7cb7938d525a2f31aaf161d0"));
    // After final the same context hashes anew; no update is the empty input.
    EXPECT_EQ(md5_final_hex(c), str("d41d8cd98f00b204e9800998ecf8427e"));
    md5_update(c, str("abc"));
    md5_context moved(std::move(c));
    EXPECT_EQ(md5_final_hex(moved), str("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(Hash, PHashWholeBlocks) {
    EXPECT_EQ(p_sha1(str("s"), str("seed"), 1).length(), 20);
    EXPECT_EQ(p_sha1(str("s"), str("seed"), 48).length(), 60);
    EXPECT_EQ(p_md5(str("s"), str("seed"), 48).length(), 48);
    EXPECT_TRUE(p_md5(str("s"), str("seed"), 0).empty());
    // The first block is HMAC(secret, A(1) || seed).
    EXPECT_EQ(p_sha1(str("s"), str("seed"), 20), hmac_sha1(str("s"), hmac_sha1(str("s"), str("seed")) + str("seed")));
}

}  // namespace
