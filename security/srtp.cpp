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

str be32(uint32_t v) {
    unsigned char b[4] = {(unsigned char)(v >> 24), (unsigned char)(v >> 16), (unsigned char)(v >> 8),
                          (unsigned char)v};
    return str(b, 4);
}

// Compares without an early exit so timing shows nothing of the tag.
bool same_bytes(const str& a, const str& b) {
    if (a.length() != b.length()) return false;
    unsigned diff = 0;
    for (int i = 0; i < a.length(); i++) diff |= (unsigned)(a.at(i) ^ b.at(i));
    return diff == 0;
}

uint32_t be32_at(const str& b, int i) {
    return ((uint32_t)b.at(i) << 24) | (b.at(i + 1) << 16) | (b.at(i + 2) << 8) | b.at(i + 3);
}

void derive(aes_cm_context& c, const str& master_key, const str& master_salt, int cipher_label,
            int salt_label, int auth_label) {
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

void put_xor(aes_cm_context& c, int offset, const str& value, int length) {
    for (int i = 0; i < length; i++)
        c.counter_block[offset + i] = (unsigned char)(c.session_salt.at(offset + i) ^ value.at(i));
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
}

void srtp_context::clear() { *this = srtp_context(); }

void srtp_context::set_index(int seq) {
    srtp_keys.counter_block[14] = srtp_keys.counter_block[15] = 0;
    put_xor(srtp_keys, 8, be32(roc), 4);
    put_xor(srtp_keys, 12, be32((uint32_t)seq).substr(2), 2);
}

str srtp_context::encrypt(const str& payload, uint32_t index) {
    roc = index >> 16;
    set_index((int)(index & 0xffff));
    put_xor(srtp_keys, 4, ssrc, 4);
    return srtp_keys.crypt(payload);
}

str srtp_context::decrypt(const str& payload, const str& packet_ssrc) {
    put_xor(srtp_keys, 4, packet_ssrc, 4);
    return srtp_keys.crypt(payload);
}

str srtp_context::auth_tag(const str& part) const {
    if (tag_length <= 0) return str();
    return hmac_sha1(srtp_keys.auth_key, part + be32(roc)).left(tag_length);
}

bool srtp_context::check_tag(const str& tag, const str& part, int adjustment) {
    // Candidates are taken around the ROC of the highest index seen, not of
    // the last packet, so one old or forged-looking packet cannot move it.
    uint32_t base = have_highest ? (uint32_t)(highest_index >> 16) : roc;
    uint32_t candidate = adjustment == 255 ? 0 : base + (uint32_t)adjustment;
    str mac = hmac_sha1(srtp_keys.auth_key, part + be32(candidate)).left(tag.length());
    if (tag.empty() || !same_bytes(mac, tag)) return false;
    uint64_t index = ((uint64_t)candidate << 16) | (uint32_t)(part.at(2) << 8 | part.at(3));
    if (seen_before(have_highest, highest_index, replay_window, index)) return false;
    mark_seen(have_highest, highest_index, replay_window, index);
    roc = candidate;
    return true;
}

str srtp_context::encrypt_rtcp(const str& payload, uint32_t index) {
    srtcp_keys.counter_block[14] = srtcp_keys.counter_block[15] = 0;
    put_xor(srtcp_keys, 10, be32(index & 0x7fffffff), 4);
    put_xor(srtcp_keys, 4, ssrc, 4);
    return srtcp_keys.crypt(payload);
}

str srtp_context::decrypt_rtcp(const str& payload, uint32_t index, const str& packet_ssrc) {
    srtcp_keys.counter_block[14] = srtcp_keys.counter_block[15] = 0;
    put_xor(srtcp_keys, 10, be32(index & 0x7fffffff), 4);
    put_xor(srtcp_keys, 4, packet_ssrc, 4);
    return srtcp_keys.crypt(payload);
}

void srtp_context::add_rtcp_tag(str& packet) const {
    if (tag_length <= 0) return;
    packet += hmac_sha1(srtcp_keys.auth_key, packet).left(tag_length);
}

bool srtp_context::check_rtcp_tag(const str& packet) {
    int body = packet.length() - (tag_length > 0 ? tag_length : 0);
    // Header (8 bytes) and the E flag || index word at least.
    if (body < 12) return false;
    if (tag_length > 0) {
        str tag = packet.substr(body);
        str mac = hmac_sha1(srtcp_keys.auth_key, packet.left(body)).left(tag_length);
        if (!same_bytes(mac, tag)) {
            if (log_enabled(log_media, 8))
                log_add_message(log_media, 8, str_format("SRTP MAC mismatch: received %h", &tag), str());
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

str srtp_context::protect_rtp(const str& packet, int header_length, uint32_t packet_counter) {
    str out = packet.left(header_length);
    out += encrypt(packet.substr(header_length), packet_counter);
    out += auth_tag(out);
    return out;
}

str srtp_context::unprotect_rtp(const str& packet, int header_length) {
    int tag = tag_length > 0 ? tag_length : 0;
    if (header_length < 12 || packet.length() < header_length + tag) return str();
    str part = packet.left(packet.length() - tag);
    if (tag) {
        static const int adjustments[] = {0, 1, -1, 2, 3, 255};
        str received = packet.substr(packet.length() - tag);
        bool matched = false;
        for (int a : adjustments)
            if ((matched = check_tag(received, part, a))) break;
        if (!matched) return str();
    }
    set_index(part.at(2) << 8 | part.at(3));
    return part.left(header_length) + decrypt(part.substr(header_length), part.substr(8, 4));
}

str srtp_context::protect_rtcp(const str& packet, uint32_t index) {
    str out = packet.left(8);
    out += encrypt_rtcp(packet.substr(8), index);
    out += be32(index | 0x80000000u);
    add_rtcp_tag(out);
    return out;
}

str srtp_context::unprotect_rtcp(const str& packet) {
    if (!check_rtcp_tag(packet)) return str();
    int body = packet.length() - (tag_length > 0 ? tag_length : 0);
    uint32_t word = be32_at(packet, body - 4);
    str inner = packet.substr(8, body - 12);
    if (word & 0x80000000u) inner = decrypt_rtcp(inner, word & 0x7fffffff, packet.substr(4, 4));
    return packet.left(8) + inner;
}
