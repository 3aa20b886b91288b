// SRTP and SRTCP protection of a call port's media (AES-128 counter mode,
// HMAC-SHA1 tags of 10, 4 or 0 bytes, keys from SDES). Two contexts per
// call port, used under srv_run_mutex; a replayed packet is never accepted.
// A libcrypto failure never passes for success: the packet helpers then
// return empty and the tag checks fail.
#pragma once

#include <cstdint>

#include "core/constant_strings.h"
#include "core/str.h"
#include "security/cipher.h"
#include "security/hash.h"

// Tag length in bytes for a suite name: 10, 4 or 0; -1 for an unknown suite.
int srtp_tag_length(const str& suite);

class srtp_context {
public:
    str ssrc;  // 4 bytes; zero bytes in a receiving context
    int tag_length = 0;
    uint32_t roc = 0;  // ROC of the packet being handled
    aes_cm_context srtp_keys;
    aes_cm_context srtcp_keys;
    // HMAC-SHA1 keyed once per session with srtp_keys.auth_key and
    // srtcp_keys.auth_key; a packet's tag costs only its own bytes.
    hmac_sha1_key srtp_auth;
    hmac_sha1_key srtcp_auth;

    // Receive state (RFC 3711 3.3.1 and 3.3.2): the highest authenticated
    // 48-bit index and a 64-packet replay window below it.
    bool have_highest = false;
    uint64_t highest_index = 0;
    uint64_t replay_window = 0;  // bit k: highest_index - k was received
    bool have_rtcp_highest = false;
    uint32_t rtcp_highest = 0;
    uint64_t rtcp_window = 0;

    // Set by set_keys, cleared by clear: the cipher and MAC state exists.
    bool keyed = false;

    void set_keys(const str& master_key, const str& master_salt, const str& ssrc);
    void clear();

    str encrypt(const str& payload, uint32_t index);
    str auth_tag(const str& part) const;
    bool check_tag(const str& tag, const str& part, int adjustment);
    void set_index(int seq);
    str decrypt(const str& payload, const str& packet_ssrc);

    str encrypt_rtcp(const str& payload, uint32_t index);
    str decrypt_rtcp(const str& payload, uint32_t index, const str& packet_ssrc);
    void add_rtcp_tag(str& packet) const;
    bool check_rtcp_tag(const str& packet);

    // Whole-packet helpers for the call ports. protect_rtp: header of
    // header_length bytes stays clear. unprotect_rtp: empty on a wrong tag
    // or a replay, else the plain packet without its tag.
    str protect_rtp(const str& packet, int header_length, uint32_t packet_counter);
    str unprotect_rtp(const str& packet, int header_length);
    str protect_rtcp(const str& packet, uint32_t index);
    str unprotect_rtcp(const str& packet);
};
