// Raw RSA against `openssl pkeyutl` without padding, the CRT and plain paths,
// blinding invariance and key generation. Run by ctest as security.rsa.
#include <gtest/gtest.h>

#include "net/bytes.h"
#include "security/cert.h"
#include "security/rsa.h"
#include "tests/security/print_str.h"
#include "tests/security/tool_util.h"

namespace {

TEST(Rsa, RawOperationsMatchOpenssl) {
    std::string dir = make_temp_dir();
    ASSERT_TRUE(run(dir, "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out key.pem"));
    certificate c;
    c.read_pem(certificate::c_default, str(), read(dir, "key.pem"));  // PKCS #8 as OpenSSL 3 writes it
    ASSERT_FALSE(c.key_n.empty());
    rsa_key key;
    key.set_private(c.key_d, c.key_e, c.key_n, c.key_p, c.key_q);
    for (int round = 0; round < 3; round++) {
        str block = random_bytes(256);
        block.set_char(0, (char)(round));  // below the modulus; round 0 has a leading zero byte
        write(dir, "in.bin", block);
        ASSERT_TRUE(
            run(dir, "openssl pkeyutl -encrypt -inkey key.pem -pkeyopt rsa_padding_mode:none -in in.bin -out enc.bin"));
        ASSERT_TRUE(
            run(dir, "openssl pkeyutl -decrypt -inkey key.pem -pkeyopt rsa_padding_mode:none -in in.bin -out sig.bin"));
        str encrypted = key.public_operation(block);
        EXPECT_EQ(encrypted.length(), 256);
        EXPECT_EQ(encrypted, read(dir, "enc.bin"));
        str signature = read(dir, "sig.bin");
        str ours = key.private_operation(block);
        EXPECT_EQ(str((char)0, 256 - ours.length()) + ours, signature);
        EXPECT_EQ(rsa_public_raw(c.key_e, c.key_n, signature), vint(block).to_bytes(0));
        EXPECT_EQ(key.private_operation(encrypted), vint(block).to_bytes(0));
    }
    // The plain path (no primes) gives the same.
    rsa_key plain;
    plain.set_private(c.key_d, c.key_e, c.key_n, str(), str());
    EXPECT_TRUE(plain.dp.is_zero() && plain.cp.is_zero());
    str x = hex_to_bytes(str("0002abcdef"));
    EXPECT_EQ(plain.private_operation(x), key.private_operation(x));
    EXPECT_EQ(key.private_operation(key.public_operation(x)), hex_to_bytes(str("02abcdef")));
    EXPECT_EQ(rsa_public_raw(str(), c.key_n, x), hex_to_bytes(str("01")));
    run("/tmp", "rm -rf " + dir);
}

TEST(Rsa, GeneratedKeyWorks) {
    vint p = random_prime(256);
    EXPECT_EQ(p.bit_length(), 256);
    EXPECT_TRUE(is_probable_prime(p, 20));
    EXPECT_FALSE(is_probable_prime(p * random_prime(64), 20));
    EXPECT_FALSE(is_probable_prime(vint(561), 20));  // Carmichael
    rsa_key key = generate_rsa_key(1024);
    EXPECT_EQ(key.n.bit_length(), 1024);
    str m = random_bytes(100);
    EXPECT_EQ(key.private_operation(key.public_operation(m)), vint(m).to_bytes(0));
}

}  // namespace
