// SRTP and SRTCP: session-key derivation, packet encryption, tags, and the
// receive-side index tracking with replay protection. Called by the call
// ports; never logs a key or a computed tag.
#include "security/srtp.h"

#include <cstring>

#include "core/log.h"
#include "core/str_format.h"
#include "security/hash.h"

int srtp_tag_length(const str& suite) {
    if (suite == c_crypto_suite_aes80) return 10;
    if (suite == c_crypto_suite_aes32) return 4;
    if (suite == c_crypto_suite_aes0) return 0;
    return -1;
}

namespace {

constexpr int sha1_size = 20;

void put_be32(unsigned char* b, uint32_t v) {
    b[0] = (unsigned char)(v >> 24);
    b[1] = (unsigned char)(v >> 16);
    b[2] = (unsigned char)(v >> 8);
    b[3] = (unsigned char)v;
}

str be32(uint32_t v) {
    unsigned char b[4];
    put_be32(b, v);
    return str(b, 4);
}

// Compares without an early exit so timing shows nothing of the tag.
bool same_bytes(const unsigned char* a, const unsigned char* b, int n) {
    unsigned diff = 0;
    for (int i = 0; i < n; i++) diff |= (unsigned)(a[i] ^ b[i]);
    return diff == 0;
}

uint32_t be32_at(const str& b, int i) {
    return ((uint32_t)b.at(i) << 24) | (b.at(i + 1) << 16) | (b.at(i + 2) << 8) | b.at(i + 3);
}

// The tag bytes a packet carries: a configured length beyond the HMAC's
// 20 bytes gets all 20.
int tag_size(const srtp_context& c) {
    if (c.tag_length <= 0) return 0;
    return c.tag_length < sha1_size ? c.tag_length : sha1_size;
}

void derive(aes_cm_context& c, const str& master_key, const str& master_salt, int cipher_label, int salt_label,
            int auth_label) {
    c.set_key(master_key, master_salt);
    unsigned char base[16];
    memcpy(base, c.counter_block, 16);
    auto keystream = [&](int label, int n) {
        memcpy(c.counter_block, base, 16);
        c.counter_block[7] ^= (unsigned char)label;
        c.counter_block[14] = c.counter_block[15] = 0;
        str zeros((unsigned char)0, n);
        return c.crypt(zeros);
    };
    c.session_key = keystream(cipher_label, 16);
    c.session_salt = keystream(salt_label, 16);
    c.auth_key = keystream(auth_label, 20);
    str salt = c.session_salt;
    str session_key = c.session_key;
    c.set_key(session_key, salt.left(14));
}

// XORs length bytes of value into the counter block at offset over the
// session salt.
void put_xor(aes_cm_context& c, int offset, const unsigned char* value, int length) {
    for (int i = 0; i < length; i++)
        c.counter_block[offset + i] = (unsigned char)(c.session_salt.at(offset + i) ^ value[i]);
}

// The SSRC's four bytes; a shorter one is padded with zero bytes.
void put_ssrc(aes_cm_context& c, const str& ssrc) {
    unsigned char b[4];
    for (int i = 0; i < 4; i++) b[i] = (unsigned char)ssrc.at(i);
    put_xor(c, 4, b, 4);
}

void put_rtcp_index(aes_cm_context& c, uint32_t index) {
    c.counter_block[14] = c.counter_block[15] = 0;
    unsigned char b[4];
    put_be32(b, index & 0x7fffffff);
    put_xor(c, 10, b, 4);
}

// The replay window test of RFC 3711 3.3.2 for a 64-packet window.
bool seen_before(bool have, uint64_t highest, uint64_t window, uint64_t index) {
    if (!have || index > highest) return false;
    uint64_t behind = highest - index;
    return behind >= 64 || (window >> behind) & 1;
}

void mark_seen(bool& have, uint64_t& highest, uint64_t& window, uint64_t index) {
    if (!have) {
        have = true;
        highest = index;
        window = 1;
    } else if (index > highest) {
        uint64_t ahead = index - highest;
        window = ahead >= 64 ? 1 : (window << ahead) | 1;
        highest = index;
    } else {
        window |= (uint64_t)1 << (highest - index);
    }
}

// The RTP tag over part and a ROC; false when the MAC cannot be computed.
bool rtp_mac(const srtp_context& c, const unsigned char* part, int part_length, uint32_t roc, unsigned char* mac) {
    unsigned char r[4];
    put_be32(r, roc);
    return c.srtp_auth.mac(part, part_length, r, 4, mac);
}

// check_tag on bytes: the tag of part under the ROC candidate for the
// adjustment; on a match outside the replay window the index is recorded.
bool check_rtp_tag(srtp_context& c, const unsigned char* tag, int tag_length, const unsigned char* part,
                   int part_length, int adjustment) {
    // Candidates are taken around the ROC of the highest index seen, not of
    // the last packet, so one old or forged-looking packet cannot move it.
    uint32_t base = c.have_highest ? (uint32_t)(c.highest_index >> 16) : c.roc;
    uint32_t candidate = adjustment == 255 ? 0 : base + (uint32_t)adjustment;
    unsigned char mac[sha1_size];
    if (tag_length <= 0 || tag_length > sha1_size || !rtp_mac(c, part, part_length, candidate, mac) ||
        !same_bytes(mac, tag, tag_length))
        return false;
    uint32_t seq = (part_length > 2 ? (uint32_t)part[2] << 8 : 0) | (part_length > 3 ? part[3] : 0);
    uint64_t index = ((uint64_t)candidate << 16) | seq;
    if (seen_before(c.have_highest, c.highest_index, c.replay_window, index)) return false;
    mark_seen(c.have_highest, c.highest_index, c.replay_window, index);
    c.roc = candidate;
    return true;
}

}  // namespace

void srtp_context::set_keys(const str& master_key, const str& master_salt, const str& new_ssrc) {
    ssrc = new_ssrc;
    roc = 0;
    have_highest = false;
    highest_index = replay_window = 0;
    have_rtcp_highest = false;
    rtcp_highest = 0;
    rtcp_window = 0;
    derive(srtp_keys, master_key, master_salt, 0, 2, 1);
    derive(srtcp_keys, master_key, master_salt, 3, 5, 4);
    // Without a key the tags cannot be computed, so every check fails.
    srtp_auth.set_key(srtp_keys.auth_key);
    srtcp_auth.set_key(srtcp_keys.auth_key);
    keyed = true;
}

void srtp_context::clear() { *this = srtp_context(); }

void srtp_context::set_index(int seq) {
    srtp_keys.counter_block[14] = srtp_keys.counter_block[15] = 0;
    unsigned char b[4];
    put_be32(b, roc);
    put_xor(srtp_keys, 8, b, 4);
    put_be32(b, (uint32_t)seq);
    put_xor(srtp_keys, 12, b + 2, 2);
}

str srtp_context::encrypt(const str& payload, uint32_t index) {
    roc = index >> 16;
    set_index((int)(index & 0xffff));
    put_ssrc(srtp_keys, ssrc);
    return srtp_keys.crypt(payload);
}

str srtp_context::decrypt(const str& payload, const str& packet_ssrc) {
    put_ssrc(srtp_keys, packet_ssrc);
    return srtp_keys.crypt(payload);
}

str srtp_context::auth_tag(const str& part) const {
    int tag = tag_size(*this);
    unsigned char mac[sha1_size];
    if (!tag || !rtp_mac(*this, part.udata(), part.length(), roc, mac)) return str();
    return str(mac, tag);
}

bool srtp_context::check_tag(const str& tag, const str& part, int adjustment) {
    return check_rtp_tag(*this, tag.udata(), tag.length(), part.udata(), part.length(), adjustment);
}

str srtp_context::encrypt_rtcp(const str& payload, uint32_t index) {
    put_rtcp_index(srtcp_keys, index);
    put_ssrc(srtcp_keys, ssrc);
    return srtcp_keys.crypt(payload);
}

str srtp_context::decrypt_rtcp(const str& payload, uint32_t index, const str& packet_ssrc) {
    put_rtcp_index(srtcp_keys, index);
    put_ssrc(srtcp_keys, packet_ssrc);
    return srtcp_keys.crypt(payload);
}

void srtp_context::add_rtcp_tag(str& packet) const {
    int tag = tag_size(*this);
    unsigned char mac[sha1_size];
    if (tag && srtcp_auth.mac(packet.udata(), packet.length(), nullptr, 0, mac)) packet.append(mac, tag);
}

bool srtp_context::check_rtcp_tag(const str& packet) {
    int tag = tag_size(*this);
    int body = packet.length() - tag;
    // Header (8 bytes) and the E flag || index word at least.
    if (body < 12) return false;
    if (tag) {
        const unsigned char* bytes = packet.udata();
        unsigned char mac[sha1_size];
        if (!srtcp_auth.mac(bytes, body, nullptr, 0, mac)) return false;
        if (!same_bytes(mac, bytes + body, tag)) {
            if (log_enabled(log_media, level_trace)) {
                str received = packet.substr(body);
                log_add_message(log_media, level_trace, str_format("SRTP MAC mismatch: received %h", &received), str());
            }
            return false;
        }
    }
    uint32_t index = (uint32_t)be32_at(packet, body - 4) & 0x7fffffff;
    if (seen_before(have_rtcp_highest, rtcp_highest, rtcp_window, index)) return false;
    uint64_t highest = rtcp_highest;
    mark_seen(have_rtcp_highest, highest, rtcp_window, index);
    rtcp_highest = (uint32_t)highest;
    return true;
}

// One copy of the packet with room for the tag; the payload is encrypted and
// the tag computed in that copy.
str srtp_context::protect_rtp(const str& packet, int header_length, uint32_t packet_counter) {
    int n = packet.length();
    if (header_length < 0) header_length = 0;
    if (header_length > n) header_length = n;
    int tag = tag_size(*this);
    str out;
    if (!out.writable(n + tag)) return str();
    unsigned char* p = (unsigned char*)out.writable_data();
    memcpy(p, packet.udata(), (size_t)n);
    roc = packet_counter >> 16;
    set_index((int)(packet_counter & 0xffff));
    put_ssrc(srtp_keys, ssrc);
    if (!srtp_keys.crypt_in_place(p + header_length, n - header_length)) return str();
    if (tag) {
        unsigned char mac[sha1_size];
        if (!rtp_mac(*this, p, n, roc, mac)) return str();
        memcpy(p + n, mac, (size_t)tag);
    }
    return out;
}

str srtp_context::unprotect_rtp(const str& packet, int header_length) {
    int tag = tag_size(*this);
    if (header_length < 12 || packet.length() < header_length + tag) return str();
    int body = packet.length() - tag;
    const unsigned char* in = packet.udata();
    if (tag) {
        static const int adjustments[] = {0, 1, -1, 2, 3, 255};
        bool matched = false;
        for (int a : adjustments)
            if ((matched = check_rtp_tag(*this, in + body, tag, in, body, a))) break;
        if (!matched) return str();
    }
    str out;
    if (!out.writable(body)) return str();
    unsigned char* p = (unsigned char*)out.writable_data();
    memcpy(p, in, (size_t)body);
    set_index(in[2] << 8 | in[3]);
    put_xor(srtp_keys, 4, in + 8, 4);
    if (!srtp_keys.crypt_in_place(p + header_length, body - header_length)) return str();
    return out;
}

str srtp_context::protect_rtcp(const str& packet, uint32_t index) {
    str out = packet.left(8);
    str payload = packet.substr(8);
    str cipher = encrypt_rtcp(payload, index);
    if (cipher.length() != payload.length()) return str();
    out += cipher;
    out += be32(index | 0x80000000u);
    int before = out.length();
    add_rtcp_tag(out);
    if (out.length() != before + tag_size(*this)) return str();
    return out;
}

str srtp_context::unprotect_rtcp(const str& packet) {
    if (!check_rtcp_tag(packet)) return str();
    int body = packet.length() - tag_size(*this);
    uint32_t word = be32_at(packet, body - 4);
    str inner = packet.substr(8, body - 12);
    if (word & 0x80000000u) {
        str plain = decrypt_rtcp(inner, word & 0x7fffffff, packet.substr(4, 4));
        if (plain.length() != inner.length()) return str();
        inner = plain;
    }
    return packet.left(8) + inner;
}
