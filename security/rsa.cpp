// RSA private (CRT, blinded) and public operations and key generation.
// Called by the TLS engine and the certificate code; takes randomness only
// from the kernel's CSPRNG and never logs key material.
#include "security/rsa.h"

#include "net/bytes.h"

namespace {

// A uniform value in [1, limit - 1] (limit > 2).
vint random_below(const vint& limit) {
    int bytes = (limit.bit_length() + 7) / 8 + 8;
    for (;;) {
        vint r = vint(random_bytes(bytes)) % limit;
        if (!r.is_zero() && !(r == 1)) return r;
    }
}

}  // namespace

void rsa_key::set_public(const str& exponent, const str& modulus) {
    e = vint(exponent);
    n = vint(modulus);
}

void rsa_key::set_private(const str& d_bytes, const str& e_bytes, const str& n_bytes, const str& p_bytes,
                          const str& q_bytes) {
    d = vint(d_bytes);
    e = vint(e_bytes);
    n = vint(n_bytes);
    p = vint(p_bytes);
    q = vint(q_bytes);
    if (p.is_zero() || q.is_zero()) return;
    dp = d % (p - vint::one);
    dq = d % (q - vint::one);
    cp = (vint::inverse_mod(q, p) * q) % n;
    cq = (vint::inverse_mod(p, q) * p) % n;
}

str rsa_key::private_operation(const str& input) const {
    if (n.is_zero()) return str();
    vint x = vint(input) % n;
    // Blinding: work on x * r^e and take r out again, so the time the
    // exponentiation takes says nothing about x.
    vint r, r_inverse;
    bool blinded = !e.is_zero() && n.bit_length() > 16;
    if (blinded) {
        for (int attempt = 0; attempt < 8 && r_inverse.is_zero(); attempt++) {
            r = random_below(n);
            r_inverse = vint::inverse_mod(r, n);
        }
        if (r_inverse.is_zero())
            blinded = false;
        else
            x = (x * vint::pow_mod(r, e, n)) % n;
    }
    vint m;
    if (!dp.is_zero() && !dq.is_zero()) {
        vint mp = vint::pow_mod(x, dp, p);
        vint mq = vint::pow_mod(x, dq, q);
        m = (mp * cp + mq * cq) % n;
    } else {
        m = vint::pow_mod(x, d, n);
    }
    if (blinded) m = (m * r_inverse) % n;
    return m.to_bytes(0);
}

str rsa_key::public_operation(const str& input) const {
    return vint::pow_mod(vint(input), e, n).to_bytes(input.length());
}

str rsa_public_raw(const str& exponent, const str& modulus, const str& input) {
    return vint::pow_mod(vint(input), vint(exponent), vint(modulus)).to_bytes(0);
}

bool is_probable_prime(const vint& w, int rounds) {
    static const uint32_t small[] = {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71};
    if (w < vint(2)) return false;
    if (w == 2) return true;
    if (w.is_even()) return false;
    for (uint32_t s : small) {
        if (w == (int)s) return true;
        if (!w.mod_small(s)) return false;
    }
    vint w1 = w - vint::one;
    int a = 0;
    while (!w1.bit(a)) a++;
    vint m = w1 >> a;
    for (int round = 0; round < rounds; round++) {
        vint b = random_below(w1);
        vint z = vint::pow_mod(b, m, w);
        if (z == 1 || z == w1) continue;
        bool composite = true;
        for (int j = 1; j < a; j++) {
            z = (z * z) % w;
            if (z == w1) {
                composite = false;
                break;
            }
            if (z == 1) break;
        }
        if (composite) return false;
    }
    return true;
}

vint random_prime(int bits) {
    int bytes = (bits + 7) / 8;
    for (;;) {
        str raw = random_bytes(bytes);
        vint candidate(raw);
        candidate = candidate >> (bytes * 8 - bits);
        // Top two bits set, so that two such primes give the full modulus length.
        candidate = candidate + (vint::one << (bits - 1)) * (candidate.bit(bits - 1) ? 0 : 1);
        if (!candidate.bit(bits - 2)) candidate = candidate + (vint::one << (bits - 2));
        if (candidate.is_even()) candidate = candidate + vint::one;
        // Walk odd numbers from the random start; small factors are cheap to rule out.
        for (int step = 0; step < 2000; step++, candidate = candidate + vint(2)) {
            if (candidate.bit_length() != bits) break;
            bool small_factor = false;
            for (uint32_t f = 3; f < 2000; f += 2)
                if (!candidate.mod_small(f)) {
                    small_factor = true;
                    break;
                }
            if (small_factor) continue;
            if (is_probable_prime(candidate, 40)) return candidate;
        }
    }
}

rsa_key generate_rsa_key(int bits) {
    vint e(65537);
    for (;;) {
        vint p = random_prime(bits / 2), q = random_prime(bits - bits / 2);
        if (p == q) continue;
        if (q > p) {
            vint t = p;
            p = q;
            q = t;
        }
        vint n = p * q;
        if (n.bit_length() != bits) continue;
        vint phi = (p - vint::one) * (q - vint::one);
        vint d = vint::inverse_mod(e, phi);
        if (d.is_zero()) continue;
        rsa_key key;
        key.set_private(d.to_bytes(0), e.to_bytes(0), n.to_bytes(0), p.to_bytes(0), q.to_bytes(0));
        return key;
    }
}
