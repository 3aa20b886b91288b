// A TLS client for the tests of TLS servers above the engine (web
// connections): the library's own client over memory buffers, verifying
// nothing, and a default certificate for our server role made once per
// program by the openssl command-line tool.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

#include "core/str.h"
#include "security/cert.h"
#include "tests/security/tool_util.h"

// Installs a self-signed certificate and key for "pbx.example" as the
// default one of the store; false when the tool could not make them.
inline bool install_test_certificate() {
    static str certificate_pem, key_pem;
    if (certificate_pem.empty()) {
        std::string dir = make_temp_dir();
        bool made = run(dir,
                        "openssl req -x509 -newkey rsa:2048 -nodes -keyout pbx.key -out pbx.pem -days 30 "
                        "-subj '/CN=pbx.example'");
        if (made) {
            certificate_pem = read(dir, "pbx.pem");
            key_pem = read(dir, "pbx.key");
        }
        run("/tmp", "rm -rf " + dir);
        if (certificate_pem.empty() || key_pem.empty()) return false;
    }
    certificate::import(certificate::c_default, str(), certificate_pem, key_pem);
    return true;
}

// Makes ssl a client for "pbx.example" over two memory buffers: in, the
// records it is given, and out, the records it writes.
inline void connect_over_memory(SSL* ssl, BIO*& in, BIO*& out) {
    in = BIO_new(BIO_s_mem());
    out = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl, in, out);
    SSL_set_connect_state(ssl);
    SSL_set_tlsext_host_name(ssl, "pbx.example");
}

// The client end: records in, records out, the application data apart.
struct tls_peer {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = nullptr;
    BIO* in = nullptr;
    BIO* out = nullptr;

    tls_peer() {
        ssl = SSL_new(ctx);
        connect_over_memory(ssl, in, out);
    }
    ~tls_peer() {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }
    tls_peer(const tls_peer&) = delete;
    tls_peer& operator=(const tls_peer&) = delete;

    bool finished() const { return SSL_is_init_finished(ssl) == 1; }
    // The records of the server in; the application data they carried
    // out (the handshake goes on meanwhile).
    std::string take(const str& records) {
        if (!records.empty()) BIO_write(in, records.data(), records.length());
        if (!finished()) SSL_do_handshake(ssl);
        std::string got;
        char buffer[16384];
        int n;
        while (finished() && (n = SSL_read(ssl, buffer, sizeof buffer)) > 0) got.append(buffer, n);
        ERR_clear_error();
        return got;
    }
    // The application data in (may be empty); every record to send now out.
    str send(const std::string& data) {
        if (!finished()) SSL_do_handshake(ssl);
        if (!data.empty()) SSL_write(ssl, data.data(), static_cast<int>(data.size()));
        ERR_clear_error();
        return drain();
    }
    // Ends the session: the close_notify record.
    str close() {
        SSL_shutdown(ssl);
        ERR_clear_error();
        return drain();
    }
    str drain() {
        str records;
        char buffer[16384];
        int n;
        while ((n = BIO_read(out, buffer, sizeof buffer)) > 0) records.append(buffer, n);
        return records;
    }
};
