// Big integers: normal form, signs, division, shifts, inverse and pow_mod
// checked against python3's pow. Run by ctest as security.vint.
#include <gtest/gtest.h>

#include <cstdio>

#include "net/bytes.h"
#include "security/vint.h"
#include "tests/security/print_str.h"

namespace {

vint big(const char* hex) { return vint(hex_to_bytes(str(hex))); }
str hex(const vint& v) { return bytes_to_hex(v.to_bytes(0), false); }

TEST(Vint, BytesAndNormalForm) {
    vint one(hex_to_bytes(str("000001")));
    EXPECT_EQ(one.word_count(), 1);
    EXPECT_EQ(one.to_bytes(0), hex_to_bytes(str("01")));
    EXPECT_EQ(one.to_bytes(3), hex_to_bytes(str("000001")));
    EXPECT_EQ(big("80000001").to_bytes(0), hex_to_bytes(str("80000001")));
    EXPECT_TRUE(vint(str()).to_bytes(0).empty());
    EXPECT_TRUE(vint(0) == 0);
    vint product = vint(-3) * vint(0), shifted = vint(-1) >> 1;
    EXPECT_TRUE(product.is_zero() && !product.negative);
    EXPECT_TRUE(shifted.is_zero() && !shifted.negative);
    EXPECT_EQ(big("0123456789abcdef0123").bit_length(), 73);
    EXPECT_EQ(vint(5).bit(0), 1);
    EXPECT_EQ(vint(5).bit(1), 0);
    EXPECT_EQ(vint(5).bit(-1), 0);
}

TEST(Vint, SignedArithmetic) {
    EXPECT_TRUE(vint(5) - vint(7) == vint(-2));
    EXPECT_TRUE(vint(-5) - vint(-7) == vint(2));
    vint sum = vint(7) + vint(-7);
    EXPECT_TRUE(sum.is_zero() && !sum.negative);
    EXPECT_TRUE(vint(-7) % vint(2) == vint(-1));
    EXPECT_TRUE(vint(7) % vint(-2) == vint(-1));
    EXPECT_TRUE(vint(-7) % vint(-2) == vint(1));
    EXPECT_TRUE(vint(-3) > vint(-5));
    EXPECT_FALSE(vint(-3) > vint(-3));
    EXPECT_TRUE(vint(0) > vint(-1));
    EXPECT_EQ(vint(-9).to_int(), -9);
}

TEST(Vint, DivisionCases) {
    struct {
        vint a, b, q, r;
    } cases[] = {
        {vint(12), vint(12), vint(1), vint(0)},
        {vint(5), vint(7), vint(0), vint(5)},
        {vint(5), vint(0), vint(0), vint(0)},
        {big("010000000000000005"), big("0100000000"), big("0100000000"), vint(5)},
    };
    for (auto& c : cases) {
        EXPECT_TRUE(c.a / c.b == c.q) << hex(c.a / c.b).c_str();
        EXPECT_TRUE(c.a % c.b == c.r);
    }
}

TEST(Vint, AllOnesProduct) {
    vint a(str((char)0xff, 128));
    vint p = a * a;
    ASSERT_EQ(p.word_count(), 64);
    str b = p.to_bytes(0);
    EXPECT_EQ(b.left(124), str((char)0xff, 124));
    EXPECT_EQ(b.substr(124, 4), hex_to_bytes(str("fffffffe")));
    EXPECT_EQ(b.substr(128, 124), str((char)0, 124));
    EXPECT_EQ(b.right(4), hex_to_bytes(str("00000001")));
}

TEST(Vint, InverseAndPowMod) {
    EXPECT_TRUE(vint::inverse_mod(vint(3), vint(11)) == vint(4));
    EXPECT_TRUE(vint::inverse_mod(vint(6), vint(9)).is_zero());
    EXPECT_TRUE(vint::inverse_mod(vint(0), vint(9)).is_zero());
    EXPECT_TRUE(vint::inverse_mod(vint(3), vint(-11)).is_zero());
    EXPECT_TRUE(vint::pow_mod(vint(4), vint(13), vint(497)) == vint(445));
    EXPECT_TRUE(vint::pow_mod(vint(9), vint(0), vint(7)) == vint(1));
    EXPECT_TRUE(vint::pow_mod(vint(7), vint(5), vint(7)).is_zero());
    EXPECT_TRUE(vint::pow_mod(vint(7), vint(5), vint(0)).is_zero());
}

TEST(Vint, PowModMatchesPython) {
    const char* script =
        "python3 -c \"import random\n"
        "r=random.Random(14)\n"
        "for bits in (31,32,33,64,100,512,1024,2048,3000):\n"
        "  for _ in range(3):\n"
        "    m=r.getrandbits(bits)|1; b=r.getrandbits(bits+40); e=r.getrandbits(bits)\n"
        "    print('%x %x %x %x %x'%(b,e,m,pow(b,e,m),pow(b,-1,m) if __import__('math').gcd(b,m)==1 else 0))\n\"";
    FILE* f = popen(script, "r");
    ASSERT_TRUE(f);
    char line[8192];
    int count = 0;
    while (fgets(line, sizeof line, f)) {
        str text(line);
        auto field = [&](int n) {
            str h = text.field(n, ' ').trim(str(" \r\n"));
            if (h.length() % 2) h = str("0") + h;
            return vint(hex_to_bytes(h));
        };
        vint b = field(0), e = field(1), m = field(2);
        EXPECT_TRUE(vint::pow_mod(b, e, m) == field(3)) << count;
        EXPECT_TRUE(vint::inverse_mod(b % m, m) == field(4)) << count;
        vint q = b / m, r = b % m;
        EXPECT_TRUE(q * m + r == b);
        count++;
    }
    pclose(f);
    EXPECT_EQ(count, 27);
}

}  // namespace
