// Big-integer arithmetic for RSA: schoolbook multiplication, binary long
// division and Barrett-reduced exponentiation. Used only by rsa.cpp and the
// key generation; magnitudes work as word vectors and return as `str`.
#include "security/vint.h"

#include <vector>

namespace {

using mag = std::vector<uint32_t>;

mag get(const vint& v) {
    int n = v.words.length() / 4;
    mag m(n);
    const unsigned char* p = v.words.udata();
    for (int i = 0; i < n; i++)
        m[i] = p[4 * i] | (p[4 * i + 1] << 8) | (p[4 * i + 2] << 16) | ((uint32_t)p[4 * i + 3] << 24);
    return m;
}

void trim(mag& m) {
    while (!m.empty() && !m.back()) m.pop_back();
}

vint make(mag m, bool negative) {
    trim(m);
    vint v;
    if (m.empty()) return v;
    std::vector<unsigned char> b(m.size() * 4);
    for (size_t i = 0; i < m.size(); i++)
        for (int k = 0; k < 4; k++) b[4 * i + k] = (unsigned char)(m[i] >> (8 * k));
    v.words = str(b.data(), (int)b.size());
    v.negative = negative;
    return v;
}

int compare(const mag& a, const mag& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

mag add(const mag& a, const mag& b) {
    size_t n = a.size() > b.size() ? a.size() : b.size();
    mag r(n);
    uint64_t carry = 0;
    for (size_t i = 0; i < n; i++) {
        carry += (uint64_t)(i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
        r[i] = (uint32_t)carry;
        carry >>= 32;
    }
    if (carry) r.push_back((uint32_t)carry);
    return r;
}

// a - b with a >= b.
mag sub(const mag& a, const mag& b) {
    mag r(a.size());
    int64_t borrow = 0;
    for (size_t i = 0; i < a.size(); i++) {
        int64_t d = (int64_t)a[i] - (i < b.size() ? b[i] : 0) - borrow;
        borrow = d < 0;
        r[i] = (uint32_t)(d + (borrow ? ((int64_t)1 << 32) : 0));
    }
    trim(r);
    return r;
}

// Product, optionally only its lowest `limit` words.
mag mul(const mag& a, const mag& b, size_t limit = SIZE_MAX) {
    if (a.empty() || b.empty()) return mag();
    size_t n = a.size() + b.size();
    if (n > limit) n = limit;
    mag r(n + 1, 0);
    for (size_t i = 0; i < a.size() && i < n; i++) {
        if (!a[i]) continue;
        uint64_t carry = 0;
        size_t j = 0;
        for (; j < b.size() && i + j < n; j++) {
            uint64_t t = (uint64_t)a[i] * b[j] + r[i + j] + carry;
            r[i + j] = (uint32_t)t;
            carry = t >> 32;
        }
        for (size_t k = i + j; carry && k < n; k++) {
            uint64_t t = (uint64_t)r[k] + carry;
            r[k] = (uint32_t)t;
            carry = t >> 32;
        }
    }
    r.resize(n);
    trim(r);
    return r;
}

mag shift_left(const mag& a, int bits) {
    if (a.empty()) return a;
    int words = bits / 32, k = bits % 32;
    mag r(a.size() + words + 1, 0);
    for (size_t i = 0; i < a.size(); i++) {
        r[i + words] |= a[i] << k;
        if (k) r[i + words + 1] |= a[i] >> (32 - k);
    }
    trim(r);
    return r;
}

mag shift_right(const mag& a, int bits) {
    size_t words = (size_t)(bits / 32);
    int k = bits % 32;
    if (words >= a.size()) return mag();
    mag r(a.size() - words);
    for (size_t i = 0; i < r.size(); i++) {
        uint32_t lo = a[i + words] >> k;
        uint32_t hi = (k && i + words + 1 < a.size()) ? a[i + words + 1] << (32 - k) : 0;
        r[i] = lo | hi;
    }
    trim(r);
    return r;
}

int bits_of(const mag& a) {
    if (a.empty()) return 0;
    int n = 32 * ((int)a.size() - 1);
    uint32_t top = a.back();
    while (top) {
        n++;
        top >>= 1;
    }
    return n;
}

// Binary long division; a zero divisor gives zero quotient and remainder.
void divide(const mag& a, const mag& b, mag& q, mag& r) {
    q.clear();
    r.clear();
    if (b.empty()) return;
    if (compare(a, b) < 0) {
        r = a;
        return;
    }
    int shift = bits_of(a) - bits_of(b);
    mag e = shift_left(b, shift);
    r = a;
    q.assign(shift / 32 + 1, 0);
    for (int s = shift; s >= 0; s--) {
        if (compare(e, r) <= 0) {
            r = sub(r, e);
            q[s / 32] |= (uint32_t)1 << (s % 32);
        }
        e = shift_right(e, 1);
    }
    trim(q);
}

// x mod m for 0 <= x < 2^(64k), Barrett with radix 2^32 (HAC 14.42).
mag barrett(const mag& x, const mag& m, const mag& mu) {
    size_t k = m.size();
    mag q = x.size() > k - 1 ? mag(x.begin() + (k - 1), x.end()) : mag();
    q = mul(q, mu);
    q = q.size() > k + 1 ? mag(q.begin() + (k + 1), q.end()) : mag();
    mag r1(x.begin(), x.begin() + (x.size() < k + 1 ? x.size() : k + 1));
    trim(r1);
    mag r2 = mul(q, m, k + 1);
    mag r;
    if (compare(r1, r2) >= 0) {
        r = sub(r1, r2);
    } else {
        mag big(k + 2, 0);
        big[k + 1] = 1;
        r = sub(add(r1, big), r2);
    }
    while (compare(r, m) >= 0) r = sub(r, m);
    return r;
}

}  // namespace

const vint vint::zero;
const vint vint::one(1);

vint::vint(int value) {
    if (!value) return;
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    *this = make(mag{magnitude}, value < 0);
}

vint::vint(const str& bytes) {
    int n = bytes.length();
    mag m((n + 3) / 4, 0);
    for (int i = 0; i < n; i++) {
        int position = n - 1 - i;  // byte position from the least significant end
        m[position / 4] |= (uint32_t)bytes.at(i) << (8 * (position % 4));
    }
    *this = make(m, false);
}

str vint::to_bytes(int minimum_length) const {
    int n = words.length();
    str out;
    int start = n - 1;
    while (start >= 0 && !words.at(start) && start >= minimum_length) start--;
    for (int i = minimum_length - 1; i > start; i--) out += (char)0;
    for (int i = start; i >= 0; i--) out += (char)words.at(i);
    return out;
}

int vint::to_int() const {
    if (is_zero()) return 0;
    uint32_t w = get(*this)[0];
    return negative ? (int)(0u - w) : (int)w;
}

vint vint::operator+(const vint& b) const {
    if (negative == b.negative) return make(add(get(*this), get(b)), negative);
    vint nb = b;
    nb.negate();
    return *this - nb;
}

vint vint::operator-(const vint& b) const {
    mag x = get(*this), y = get(b);
    if (negative != b.negative) return make(add(x, y), negative);
    int c = compare(x, y);
    if (c >= 0) return make(sub(x, y), negative);
    return make(sub(y, x), !negative);
}

vint vint::operator*(const vint& b) const { return make(mul(get(*this), get(b)), negative != b.negative); }

vint vint::operator/(const vint& b) const {
    mag q, r;
    divide(get(*this), get(b), q, r);
    return make(q, negative != b.negative);
}

vint vint::operator%(const vint& b) const {
    mag q, r;
    divide(get(*this), get(b), q, r);
    return make(r, negative != b.negative);
}

vint vint::operator<<(int bits) const { return bits <= 0 ? *this : make(shift_left(get(*this), bits), negative); }
vint vint::operator>>(int bits) const { return bits <= 0 ? *this : make(shift_right(get(*this), bits), negative); }

vint vint::operator-=(const vint& b) {
    *this = *this - b;
    return *this;
}

vint vint::negate() {
    if (!is_zero()) negative = !negative;
    return *this;
}

vint vint::abs() const {
    vint r = *this;
    r.negative = false;
    return r;
}

bool vint::operator==(const vint& b) const { return negative == b.negative && words == b.words; }

bool vint::operator==(int k) const {
    if (!k) return is_zero();
    return *this == vint(k);
}

bool vint::operator>(const vint& b) const {
    if (negative != b.negative) return !negative;
    int c = compare(get(*this), get(b));
    return negative ? c < 0 : c > 0;
}

int vint::bit_length() const { return bits_of(get(*this)); }

int vint::bit(int i) const {
    if (i < 0 || i / 8 >= words.length()) return 0;
    return (words.at(i / 8) >> (i % 8)) & 1;
}

uint32_t vint::mod_small(uint32_t divisor) const {
    mag m = get(*this);
    uint64_t r = 0;
    for (size_t i = m.size(); i-- > 0;) r = ((r << 32) | m[i]) % divisor;
    return (uint32_t)r;
}

vint vint::pow_mod(const vint& base, const vint& exponent, const vint& modulus) {
    if (exponent.is_zero()) return one;
    mag m = get(modulus);
    if (m.empty()) return zero;
    mag q, b;
    divide(get(base), m, q, b);
    size_t k = m.size();
    mag power(2 * k + 1, 0);
    power[2 * k] = 1;
    mag mu, unused;
    divide(power, m, mu, unused);
    mag result{1};
    mag e = get(exponent);
    int n = bits_of(e);
    for (int i = 0; i < n; i++) {
        if ((e[i / 32] >> (i % 32)) & 1) result = barrett(mul(result, b), m, mu);
        b = barrett(mul(b, b), m, mu);
        if (b.size() == 1 && b[0] == 1) break;
    }
    if (compare(result, m) >= 0) divide(result, m, q, result);
    return make(result, false);
}

vint vint::inverse_mod(const vint& a, const vint& m) {
    if (m.negative || m.is_zero() || a.is_zero()) return zero;
    // Extended Euclid on non-negative values; the result lies in [0, m).
    vint r0 = m, r1 = a.abs() % m, t0 = zero, t1 = one;
    while (!r1.is_zero()) {
        vint quotient = r0 / r1;
        vint r2 = r0 - quotient * r1;
        vint t2 = t0 - quotient * t1;
        r0 = r1;
        r1 = r2;
        t0 = t1;
        t1 = t2;
    }
    if (!(r0 == 1)) return zero;
    while (t0.negative) t0 = t0 + m;
    return t0 % m;
}
