// The `certificate` object (a chain with the values the system needs and,
// for its own certificates, the RSA private key) and the process-wide
// certificate store under `certificate::m`. Chains of the types "server" and
// "client" are verified against trusted store entries; nothing here trusts
// a certificate the administrator did not install.
#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "core/mutex.h"
#include "core/str.h"

class certificate {
public:
    std::list<str> chain;
    str issuer;   // contents of the first certificate's issuer Name
    str subject;  // contents of its subject Name
    str common_name;
    str modulus;
    str exponent;
    str key_der;  // PKCS #1 RSAPrivateKey
    str key_n, key_e, key_d, key_p, key_q;

    // Of the first certificate, filled with the five fields above.
    int64_t not_before = 0;  // seconds since 1970
    int64_t not_after = 0;
    bool is_ca = false;  // basicConstraints cA
    bool has_basic_constraints = false;
    int path_length = -1;  // -1: no limit
    int key_usage = -1;    // first two bytes of the keyUsage bits, -1 absent
    int version = 1;

    static const str c_domain, c_server, c_client, c_default, c_rejected_server, c_rejected_client;
    static mutex m;
    static std::map<str, certificate> certmap;
    // Verification time for tests; 0 means the current time.
    static int64_t verify_time;
    // Files of the installation's own key and certificate.
    static str default_key_file;
    static str default_certificate_file;

    certificate() = default;
    certificate(const str& type, const str& der);
    certificate(const str& type, const std::list<str>& ders, const str& key);

    void read_pem(const str& type, const str& certificate_text, const str& key_text);
    void parse(const str& type);
    void read_private_key();

    static void init();
    static certificate import(const str& type, const str& name, const str& certificate_pem, const str& key_pem);
    static void remove(const str& type, const str& name);
};

str certmap_key(const str& type, const str& name);
str get_common_name(const str& name_contents);
bool has_certificate(const str& type, const str& name);
certificate get_certificate(const str& type, const str& name);
std::list<str> pem_blocks(const str& text, const str& begin_marker, const str& end_marker);
str pem_encode(const str& der, const char* label);

// Reads the installation's default key and certificate, creating them (a
// 2048-bit key, a self-signed certificate, files of mode 0600) when missing.
// False when they can neither be read nor made.
bool load_or_create_default_certificate(str& certificate_pem, str& key_pem);
// A self-signed certificate (SHA-256 with RSA) for the key, valid for `days`.
str make_self_signed_certificate(const class rsa_key& key, const str& common_name, int days);
str rsa_private_key_der(const class rsa_key& key);

// Start-up check of the ".cer" files of the folder "certs": reports the
// malformed ones; retains nothing.
void load_trusted_certificates();
