// RC4 (RFC 6229) and AES-128 (FIPS 197) vectors and the counter-mode block
// rules. Run by ctest as security.cipher.
#include <gtest/gtest.h>

#include "net/bytes.h"
#include "security/cipher.h"
#include "tests/security/print_str.h"

namespace {

str cipher_hex(const str& b) { return bytes_to_hex(b, false); }
str unhex(const char* t) { return hex_to_bytes(str(t)); }

class Cipher : public ::testing::Test {
protected:
    static void SetUpTestSuite() { aes_init_tables(); }
};

TEST_F(Cipher, Rc4Rfc6229) {
    struct {
        const char* key;
        int offset;
        const char* stream;
    } cases[] = {
        {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
        {"0102030405060708", 0, "97ab8a1bf0afb96132f2f67258da15a8"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"0102030405060708090a0b0c0d0e0f10", 1520, "b40110c4190b5622a96116b0017ed297"},
        {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 0, "eaa6bd25880bf93d3f5d1e4ca2611d91"},
    };
    for (auto& c : cases) {
        rc4_state s;
        rc4_set_key(s, unhex(c.key));
        str out = rc4_crypt(s, str((char)0, c.offset + 16));
        EXPECT_EQ(cipher_hex(out.substr(c.offset)), str(c.stream)) << c.key << " @" << c.offset;
    }
}

TEST_F(Cipher, Rc4EmptyKeyIsOneZeroByteAndRoundTrips) {
    rc4_state a, b;
    rc4_set_key(a, str());
    rc4_set_key(b, str((char)0, 1));
    str data("attack at dawn, attack at dawn");
    EXPECT_EQ(rc4_crypt(a, data), rc4_crypt(b, data));
    rc4_state e, d;
    rc4_set_key(e, str("key"));
    rc4_set_key(d, str("key"));
    EXPECT_EQ(rc4_crypt(d, rc4_crypt(e, data)), data);
}

TEST_F(Cipher, AesTablesAndFips197) {
    EXPECT_EQ(aes_sbox[0x00], 0x63);
    EXPECT_EQ(aes_sbox[0x53], 0xed);
    EXPECT_EQ(aes_sbox[0xff], 0x16);
    EXPECT_EQ(aes_table[0][0], 0xa56363c6u);  // bytes c6 63 63 a5
    EXPECT_EQ(aes_table[1][0], 0x6363c6a5u);
    str key = unhex("000102030405060708090a0b0c0d0e0f");
    aes_round_keys k = aes_expand_key(key.udata());
    EXPECT_EQ(cipher_hex(str(k.bytes[10], 16)), str("13111d7fe3944a17f307a78b4d2b30c5"));
    unsigned char block[16];
    memcpy(block, unhex("00112233445566778899aabbccddeeff").udata(), 16);
    aes_encrypt_block(block, k);
    EXPECT_EQ(cipher_hex(str(block, 16)), str("69c4e0d86a7b0430d8cdb78070b4c55a"));
    // FIPS 197 appendix B.
    str key_b = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    aes_round_keys kb = aes_expand_key(key_b.udata());
    memcpy(block, unhex("3243f6a8885a308d313198a2e0370734").udata(), 16);
    aes_encrypt_block(block, kb);
    EXPECT_EQ(cipher_hex(str(block, 16)), str("3925841d02dc09fbdc118597196a0b32"));
}

TEST_F(Cipher, CounterModeBlocks) {
    aes_cm_context c;
    c.set_key(unhex("2b7e151628aed2a6abf7158809cf4f3c"), unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
    EXPECT_EQ(c.counter_block[14], 0);
    EXPECT_EQ(c.counter_block[15], 0);
    str first = c.crypt(str((char)0, 40));
    EXPECT_EQ(c.counter_block[15], 3);
    EXPECT_EQ(c.unused_keystream, 0);
    str second = c.crypt(str((char)0, 16));
    // The second call starts at block 3, not in the middle of block 2.
    aes_cm_context d;
    d.set_key(unhex("2b7e151628aed2a6abf7158809cf4f3c"), unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
    str whole = d.crypt(str((char)0, 64));
    EXPECT_EQ(first, whole.left(40));
    EXPECT_EQ(second, whole.substr(48, 16));

    c.counter_block[14] = 0xff;
    c.counter_block[15] = 0xff;
    unsigned char byte13 = c.counter_block[13];
    unsigned char expected[16];
    memcpy(expected, c.counter_block, 16);
    aes_encrypt_block(expected, c.round_keys);
    EXPECT_EQ(c.crypt(str((char)0, 16)), str(expected, 16));
    EXPECT_EQ(c.counter_block[14], 0);
    EXPECT_EQ(c.counter_block[15], 0);
    EXPECT_EQ(c.counter_block[13], byte13);
}

TEST_F(Cipher, CounterWrapInsideOneCallAndCopies) {
    // Three blocks from ...fffe: the third runs on ...0000 with byte 13 as it
    // was, not on the 128-bit successor.
    aes_cm_context c;
    c.set_key(unhex("2b7e151628aed2a6abf7158809cf4f3c"), unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfd"));
    c.counter_block[14] = 0xff;
    c.counter_block[15] = 0xfe;
    unsigned char blocks[48];
    for (int b = 0; b < 3; b++) {
        memcpy(blocks + 16 * b, c.counter_block, 16);
        blocks[16 * b + 14] = b < 2 ? 0xff : 0;
        blocks[16 * b + 15] = (unsigned char)(b == 0 ? 0xfe : b == 1 ? 0xff : 0);
        ASSERT_TRUE(aes_encrypt_block(blocks + 16 * b, c.round_keys));
    }
    aes_cm_context copy(c);
    EXPECT_EQ(c.crypt(str((char)0, 40)), str(blocks, 40));
    EXPECT_EQ(c.counter_block[14], 0);
    EXPECT_EQ(c.counter_block[15], 1);
    EXPECT_EQ(copy.crypt(str((char)0, 48)), str(blocks, 48));  // the copy keeps its own counter and key

    // Without a key nothing is encrypted and no plain text comes back.
    aes_cm_context unkeyed;
    unsigned char data[5] = {1, 2, 3, 4, 5};
    EXPECT_FALSE(unkeyed.crypt_in_place(data, 5));
    EXPECT_EQ(str(data, 5), str((char)0, 5));
    EXPECT_TRUE(unkeyed.crypt(str("plain")).empty());
}

}  // namespace
