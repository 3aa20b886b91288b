// The TLS engine: OpenSSL's libssl behind memory buffers, our certificate
// chosen from the store, the peer's chain and name checks, the session cache.
// Called by every TLS owner; never offers SSL 3.0, TLS 1.0/1.1 or RC4, never renegotiates.
#include "security/tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <ctime>

#include "core/log.h"
#include "core/str_format.h"
#include "net/bytes.h"
#include "security/cert.h"
#include "security/der.h"

std::map<str, tls::session> tls::sessions;
mutex tls::session_mutex;
std::list<str> tls::distinguished_names;

struct tls_engine {
    SSL* ssl = nullptr;          // owns both buffers once made
    BIO* network_in = nullptr;   // bytes from the peer, read by the library
    BIO* network_out = nullptr;  // records the library wrote for the peer
    bool start_failed = false;
    bool fatal = false;        // the library stopped on an error: no more calls but SSL_free
    tls* owner = nullptr;      // the copy whose call is running, for the callbacks
    str pending_output;        // application data waiting for the handshake
    str verified_client_name;  // server: name of the client chain the store verified
    str cached_client_name;    // server: the name kept with a resumed session

    tls_engine() = default;
    tls_engine(const tls_engine&) = delete;
    tls_engine& operator=(const tls_engine&) = delete;
    ~tls_engine() {
        if (!ssl) return;
        // Most peers just close the socket. Unless the session failed, it
        // stays resumable: the library would otherwise drop it from the cache.
        if (!fatal) SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_SENT_SHUTDOWN);
        SSL_free(ssl);
    }
};

namespace {

// A Certificate message longer than this is refused before it is buffered.
constexpr long max_certificate_list = 65536;
// The longest lifetime get_session_duration gives; the library's own clock
// must not end a session the cache still holds.
constexpr long longest_lifetime = 12000 / 11 + 5;
const unsigned char session_context[] = "tarvelo";

void tls_log(const tls* t, int level, const str& message) {
    if (!log_enabled(log_tls, level)) return;
    log_add_message(log_tls, level, t ? t->log_prefix + message : message, str());
}

tls_engine* engine_of(const SSL* ssl) { return ssl ? static_cast<tls_engine*>(SSL_get_app_data(ssl)) : nullptr; }

tls* owner_of(const SSL* ssl) {
    tls_engine* e = engine_of(ssl);
    return e ? e->owner : nullptr;
}

SSL* ssl_of(X509_STORE_CTX* store) {
    return static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
}

str der_of(X509* x) {
    int n = i2d_X509(x, nullptr);
    if (n <= 0) return str();
    str out(static_cast<char>(0), n);
    unsigned char* p = reinterpret_cast<unsigned char*>(out.writable_data());
    i2d_X509(x, &p);
    return out;
}

X509* x509_of(const str& der) {
    const unsigned char* p = der.udata();
    return d2i_X509(nullptr, &p, der.length());
}

// The peer's chain as sent, its own certificate first.
std::list<str> peer_chain(X509_STORE_CTX* store) {
    std::list<str> ders;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (!leaf) return ders;
    ders.push_back(der_of(leaf));
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
    for (int i = 0; sent && i < sk_X509_num(sent); i++) {
        X509* x = sk_X509_value(sent, i);
        if (X509_cmp(x, leaf) != 0) ders.push_back(der_of(x));
    }
    return ders;
}

// Our certificate and key from the store, the chain after it.
bool use_certificate(SSL* ssl, const certificate& c) {
    if (c.chain.empty() || c.key_der.empty()) return false;
    X509* leaf = x509_of(c.chain.front());
    const unsigned char* p = c.key_der.udata();
    EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, c.key_der.length());
    bool ok = leaf && key && SSL_use_certificate(ssl, leaf) == 1 && SSL_use_PrivateKey(ssl, key) == 1 &&
              SSL_check_private_key(ssl) == 1;
    X509_free(leaf);
    EVP_PKEY_free(key);
    if (!ok) return false;
    SSL_clear_chain_certs(ssl);
    bool first = true;
    for (const str& der : c.chain) {
        if (first) {
            first = false;
            continue;
        }
        X509* x = x509_of(der);
        if (x && SSL_add0_chain_cert(ssl, x) != 1) X509_free(x);
    }
    return true;
}

// The authorities of the client certificates, named in the certificate
// request so that a client picks a matching one.
STACK_OF(X509_NAME) * client_authorities() {
    certificate::m.lock("client_authorities", __LINE__);
    std::list<str> names = tls::distinguished_names;
    certificate::m.unlock("client_authorities", __LINE__);
    STACK_OF(X509_NAME)* stack = sk_X509_NAME_new_null();
    for (const str& der : names) {
        const unsigned char* p = der.udata();
        X509_NAME* name = d2i_X509_NAME(nullptr, &p, der.length());
        if (name && (!stack || sk_X509_NAME_push(stack, name) <= 0)) X509_NAME_free(name);
    }
    return stack;
}

bool ip_literal(const str& host, unsigned char (&address)[16], int& length) {
    str text = host;
    if (text.length() > 2 && text.at(0) == '[' && text.at(text.length() - 1) == ']')
        text = text.substr(1, text.length() - 2);
    if (inet_pton(AF_INET, text.c_str(), address) == 1) {
        length = 4;
        return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), address) == 1) {
        length = 16;
        return true;
    }
    length = 0;
    return false;
}

// The subjectAltName entries of the host's kind decide when there are any;
// only a certificate without them is judged by its common name.
bool certificate_names_host(X509* leaf, const str& common_name, const str& host) {
    unsigned char address[16];
    int address_length = 0;
    bool ip = ip_literal(host, address, address_length);
    bool any = false, match = false;
    GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); i++) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DNS && !ip) {
            any = true;
            str pattern(ASN1_STRING_get0_data(name->d.dNSName), ASN1_STRING_length(name->d.dNSName));
            if (host_name_matches(pattern, host)) match = true;
        } else if (name->type == GEN_IPADD && ip) {
            any = true;
            if (ASN1_STRING_length(name->d.iPAddress) == address_length &&
                str(ASN1_STRING_get0_data(name->d.iPAddress), address_length).equals(address, address_length))
                match = true;
        }
    }
    GENERAL_NAMES_free(names);
    if (any) return match;
    return ip ? common_name.equals_nocase(host) : host_name_matches(common_name, host);
}

// Client role: the server's chain through the store's trusted "server"
// entries, then its name; a refusal names the X.509 reason, from which the
// library picks the alert.
int check_server_chain(X509_STORE_CTX* store, void*) {
    tls* t = owner_of(ssl_of(store));
    std::list<str> ders = peer_chain(store);
    if (!t || ders.empty()) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
        return 0;
    }
    certificate c(certificate::c_server, ders, str());
    if (c.issuer.empty()) {
        t->rejected_certificate = ders.back();
        t->rejected_subject = certificate(certificate::c_default, ders.back()).common_name;
        tls_log(t, 4, str_format("Server certificate of %s is not trusted", &t->rejected_subject));
        X509_STORE_CTX_set_error(store, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
        return 0;
    }
    t->server_certificate_name = c.common_name;
    if (t->check_server_name && !t->server_name.empty() &&
        !certificate_names_host(X509_STORE_CTX_get0_cert(store), c.common_name, t->server_name)) {
        tls_log(t, 4, str_format("Server certificate %s does not name %s", &c.common_name, &t->server_name));
        X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
        return 0;
    }
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

// Server role: a client chain the store does not verify gives no name, and
// the handshake goes on; the login then asks for a password.
int check_client_chain(X509_STORE_CTX* store, void*) {
    SSL* ssl = ssl_of(store);
    tls* t = owner_of(ssl);
    tls_engine* e = engine_of(ssl);
    std::list<str> ders = peer_chain(store);
    if (t && e && !ders.empty()) {
        certificate c(certificate::c_client, ders, str());
        if (c.issuer.empty()) {
            t->rejected_certificate = ders.back();
            t->rejected_subject = certificate(certificate::c_default, ders.back()).common_name;
        } else {
            e->verified_client_name = c.common_name;
        }
        if (log_enabled(log_tls, level_packet))
            log_add_message(log_tls, level_packet, str_format("Client cert domain %s", &e->verified_client_name),
                            str());
    }
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

// Server: the certificate of the domain the client named, else the default
// one. Client: the same, when the server asks for a certificate.
int certificate_callback(SSL* ssl, void*) {
    tls* t = owner_of(ssl);
    if (!t) return 0;
    if (use_certificate(ssl, get_certificate(certificate::c_domain, t->server_name))) return 1;
    if (!t->server_name.empty() && use_certificate(ssl, get_certificate(certificate::c_default, str()))) return 1;
    if (t->client) return 1;  // a client without one sends an empty list
    tls_log(t, 2, str("No usable TLS certificate and key"));
    return 0;
}

int server_name_callback(SSL* ssl, int*, void*) {
    tls* t = owner_of(ssl);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    if (t && name && *name) {
        str requested(name);
        if (has_certificate(certificate::c_domain, requested)) {
            t->server_name = requested;
            tls_log(t, 7, str_format("Received client hello for domain %s", &requested));
        }
    }
    return SSL_TLSEXT_ERR_OK;
}

// Only reports a client that offers nothing newer than TLS 1.1; the library
// answers it with protocol_version.
int client_hello_callback(SSL* ssl, int*, void*) {
    int best = static_cast<int>(SSL_client_hello_get0_legacy_version(ssl));
    const unsigned char* list = nullptr;
    size_t length = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &list, &length) == 1 && length >= 1) {
        size_t end = 1 + static_cast<size_t>(list[0]);
        if (end > length) end = length;
        for (size_t i = 1; i + 2 <= end; i += 2) {
            int v = (list[i] << 8) | list[i + 1];
            if ((v & 0x0f0f) == 0x0a0a) continue;  // GREASE values mean nothing
            if (v > best) best = v;
        }
    }
    if (best < TLS1_2_VERSION)
        tls_log(owner_of(ssl), 7, str_format("SSL version %d.%d is not supported", best >> 8, best & 0xff));
    return SSL_CLIENT_HELLO_SUCCESS;
}

void info_callback(const SSL* ssl, int where, int ret) {
    if (!(where & SSL_CB_ALERT)) return;
    tls* t = owner_of(ssl);
    if (!t) return;
    int level = (ret >> 8) & 0xff, description = ret & 0xff;
    if (where & SSL_CB_WRITE) {
        t->alert_sent = true;
        t->last_alert_sent = description;
        if (level == 2) t->closed = true;
        tls_log(t, level == 2 ? 5 : 7, str_format("Sent alert(%d, %d)", level, description));
    } else {
        t->last_alert_received = description;
        tls_log(t, level == 2 ? 5 : 7, str_format("Alert(%d, %d)", level, description));
        if (level == 2 || description == 0) t->closed = true;
    }
}

const char* handshake_name(int type) {
    switch (type) {
    case 1: return "client_hello";
    case 2: return "server_hello";
    case 4: return "new_session_ticket";
    case 8: return "encrypted_extensions";
    case 11: return "certificate";
    case 12: return "server_key_exchange";
    case 13: return "certificate_request";
    case 14: return "server_hello_done";
    case 15: return "certificate_verify";
    case 16: return "client_key_exchange";
    case 20: return "finished";
    case 24: return "key_update";
    default: return "handshake";
    }
}

// The step trace: every handshake message as it is sent or processed.
// Key material never passes through here.
void trace_callback(int write_p, int, int content_type, const void* data, size_t length, SSL* ssl, void*) {
    if (content_type != SSL3_RT_HANDSHAKE || length < 1 || length > 0x7fffffff || !log_enabled(log_tls, level_packet))
        return;
    tls* t = owner_of(ssl);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    str label = str(write_p ? "send_" : "process_") + str(handshake_name(bytes[0]));
    str hex = bytes_to_hex(str(bytes, static_cast<int>(length)), false);
    tls_log(t, 9, str_format("%s(%s)", &label, &hex));
}

void arm_expiry(tls::session& entry, const str& id) {
    entry.expiry.callback(http_thread_queue, rtimestamp::from_seconds(get_session_duration()),
                          callback_argument(tls::session_delete, id));
}

int new_session_callback(SSL* ssl, SSL_SESSION* s) {
    tls_engine* e = engine_of(ssl);
    unsigned int id_length = 0;
    const unsigned char* id = SSL_SESSION_get_id(s, &id_length);
    int n = i2d_SSL_SESSION(s, nullptr);
    if (!id_length || n <= 0) return 0;
    str state(static_cast<char>(0), n);
    unsigned char* p = reinterpret_cast<unsigned char*>(state.writable_data());
    i2d_SSL_SESSION(s, &p);
    str key(id, static_cast<int>(id_length));
    str name = e ? (SSL_session_reused(ssl) ? e->cached_client_name : e->verified_client_name) : str();
    mutex_hold hold(tls::session_mutex, "store_session", __LINE__);
    tls::session& entry = tls::sessions[key];
    entry.state = state;
    entry.client_certificate_name = name;
    arm_expiry(entry, key);
    return 0;  // the library keeps no reference
}

SSL_SESSION* get_session_callback(SSL* ssl, const unsigned char* id, int id_length, int* copy) {
    *copy = 0;
    tls_engine* e = engine_of(ssl);
    str key(id, id_length);
    str state, name;
    bool found = false;
    {
        mutex_hold hold(tls::session_mutex, "find_session", __LINE__);
        auto it = tls::sessions.find(key);
        if (it != tls::sessions.end()) {
            found = true;
            state = it->second.state;
            name = it->second.client_certificate_name;
            // A TLS 1.3 ticket serves once: the resumed handshake hands out
            // the next one. A TLS 1.2 session id lives on with a new lifetime.
            if (SSL_version(ssl) == TLS1_3_VERSION)
                tls::sessions.erase(it);
            else
                arm_expiry(it->second, key);
        }
    }
    str hex = bytes_to_hex(key, false);
    if (!found) {
        tls_log(owner_of(ssl), 7, str_format("Session %s not found", &hex));
        return nullptr;
    }
    const unsigned char* p = state.udata();
    SSL_SESSION* s = d2i_SSL_SESSION(nullptr, &p, state.length());
    if (!s) return nullptr;
    // The cache's timer decides how long a session lives.
    SSL_SESSION_set_time(s, static_cast<long>(time(nullptr)));
    SSL_SESSION_set_timeout(s, longest_lifetime);
    if (e) e->cached_client_name = name;
    tls_log(owner_of(ssl), 7, str_format("Resuming session %s", &hex));
    return s;
}

void remove_session_callback(SSL_CTX*, SSL_SESSION* s) {
    unsigned int id_length = 0;
    const unsigned char* id = SSL_SESSION_get_id(s, &id_length);
    if (id_length) tls::session_delete(str(id, static_cast<int>(id_length)));
}

SSL_CTX* new_context(bool server, bool caching) {
    SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_max_cert_list(ctx, max_certificate_list);
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_info_callback(ctx, info_callback);
    SSL_CTX_set_cert_cb(ctx, certificate_callback, nullptr);
    if (!server) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(ctx, check_server_chain, nullptr);
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        return ctx;
    }
    SSL_CTX_set_client_hello_cb(ctx, client_hello_callback, nullptr);
    SSL_CTX_set_tlsext_servername_callback(ctx, server_name_callback);
    SSL_CTX_set_cert_verify_callback(ctx, check_client_chain, nullptr);
    SSL_CTX_set_session_id_context(ctx, session_context, sizeof session_context - 1);
    // Sessions live in our cache only: no tickets that carry them away.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    if (caching) {
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL);
        SSL_CTX_sess_set_new_cb(ctx, new_session_callback);
        SSL_CTX_sess_set_get_cb(ctx, get_session_callback);
        SSL_CTX_sess_set_remove_cb(ctx, remove_session_callback);
        SSL_CTX_set_timeout(ctx, longest_lifetime);
        SSL_CTX_set_num_tickets(ctx, 1);
    } else {
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_num_tickets(ctx, 0);
    }
    return ctx;
}

// Made once, on first use, and kept for the life of the process.
struct contexts {
    SSL_CTX* client = new_context(false, false);
    SSL_CTX* server = new_context(true, false);
    SSL_CTX* caching_server = new_context(true, true);
};

const contexts& the_contexts() {
    static const contexts all;
    return all;
}

}  // namespace

tls::tls() : engine(std::make_shared<tls_engine>()) {}
tls::~tls() = default;
tls::tls(const tls& other) = default;
tls& tls::operator=(const tls& other) = default;

bool tls::start() {
    tls_engine& e = *engine;
    e.owner = this;
    if (e.ssl) return true;
    if (e.start_failed) return false;
    const contexts& all = the_contexts();
    SSL_CTX* ctx = client ? all.client : session_resumption ? all.caching_server : all.server;
    SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!ssl || !in || !out) {
        SSL_free(ssl);
        BIO_free(in);
        BIO_free(out);
        e.start_failed = true;
        tls_log(this, 1, str("Cannot create a TLS connection"));
        return false;
    }
    // An empty input buffer means "more to come", not the end of the stream.
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl, in, out);
    SSL_set_app_data(ssl, &e);
    e.ssl = ssl;
    e.network_in = in;
    e.network_out = out;
    if (log_enabled(log_tls, level_packet)) SSL_set_msg_callback(ssl, trace_callback);
    if (client) {
        SSL_set_connect_state(ssl);
        unsigned char address[16];
        int length = 0;
        str name = server_name;
        if (!name.empty() && !ip_literal(name, address, length)) SSL_set_tlsext_host_name(ssl, name.c_str());
    } else {
        SSL_set_accept_state(ssl);
        if (request_client_certificate) {
            STACK_OF(X509_NAME)* names = client_authorities();
            if (names && sk_X509_NAME_num(names) > 0) {
                SSL_set_client_CA_list(ssl, names);
                SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, nullptr);
            } else {
                sk_X509_NAME_pop_free(names, X509_NAME_free);
            }
        }
    }
    return true;
}

void tls::failed(int result) {
    tls_engine& e = *engine;
    int error = SSL_get_error(e.ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
    closed = true;
    if (error == SSL_ERROR_ZERO_RETURN) {
        // The peer ended the session: answer its close_notify.
        if (!(SSL_get_shutdown(e.ssl) & SSL_SENT_SHUTDOWN)) SSL_shutdown(e.ssl);
        return;
    }
    e.fatal = true;
    unsigned long code = ERR_peek_error();
    int reason = ERR_GET_REASON(code);
    if (reason == SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC) {
        tls_log(this, 3, str("Bad Record Mac"));
    } else if (reason == SSL_R_NO_SHARED_CIPHER) {
        tls_log(this, 5, str("No common cipher suite in client hello"));
    } else if (reason == SSL_R_DIGEST_CHECK_FAILED) {
        tls_log(this, 3, str("Finished failed"));
    } else {
        const char* text = code ? ERR_reason_error_string(code) : nullptr;
        str why(text ? text : "connection error");
        tls_log(this, 4, str_format("TLS stopped: %s", &why));
    }
    ERR_clear_error();
}

void tls::finish_handshake() {
    tls_engine& e = *engine;
    handshake_finished = true;
    session_reused = SSL_session_reused(e.ssl) == 1;
    protocol = str(SSL_get_version(e.ssl));
    if (!client) client_certificate_name = session_reused ? e.cached_client_name : e.verified_client_name;
    if (log_enabled(log_tls, level_verbose)) {
        str cipher(SSL_get_cipher_name(e.ssl));
        tls_log(this, 7,
                str_format("TLS handshake finished: %s %s%S", &protocol, &cipher, session_reused ? ", resumed" : ""));
    }
}

void tls::pump_handshake() {
    ERR_clear_error();
    int result = SSL_do_handshake(engine->ssl);
    if (result == 1)
        finish_handshake();
    else
        failed(result);
}

void tls::connect() {
    client = true;
    if (!start()) {
        closed = true;
        return;
    }
    if (!SSL_is_server(engine->ssl) && !handshake_finished && !closed) pump_handshake();
}

str tls::receive(const str& bytes) {
    if (closed || engine->fatal) return str();
    if (!start()) {
        closed = true;
        return str();
    }
    tls_engine& e = *engine;
    if (!bytes.empty() && BIO_write(e.network_in, bytes.data(), bytes.length()) != bytes.length()) {
        closed = true;
        return str();
    }
    str plain;
    if (!handshake_finished) pump_handshake();
    while (handshake_finished && !e.fatal && !(SSL_get_shutdown(e.ssl) & SSL_RECEIVED_SHUTDOWN)) {
        char buffer[16384];
        ERR_clear_error();
        int n = SSL_read(e.ssl, buffer, sizeof buffer);
        if (n <= 0) {
            failed(n);
            break;
        }
        plain.append(buffer, n);
    }
    return plain;
}

str tls::send(const str& data) {
    tls_engine& e = *engine;
    e.owner = this;
    if (!closed) e.pending_output += data;
    if (e.ssl && handshake_finished && !closed && !e.fatal && !e.pending_output.empty()) {
        ERR_clear_error();
        int n = SSL_write(e.ssl, e.pending_output.data(), e.pending_output.length());
        if (n > 0)
            e.pending_output = str();
        else
            failed(n);
    }
    if (closed) e.pending_output = str();
    str out;
    if (!e.network_out) return out;
    char buffer[16384];
    for (;;) {
        int n = BIO_read(e.network_out, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, n);
    }
    return out;
}

void tls::send_alert(int level, int description) {
    (void)level;
    (void)description;
    tls_engine& e = *engine;
    e.owner = this;
    alert_sent = true;
    closed = true;
    if (!e.ssl || e.fatal || !SSL_is_init_finished(e.ssl) || (SSL_get_shutdown(e.ssl) & SSL_SENT_SHUTDOWN)) return;
    ERR_clear_error();
    SSL_shutdown(e.ssl);
    ERR_clear_error();
}

bool tls::holds_nothing() const {
    const tls_engine& e = *engine;
    if (!e.ssl || e.fatal || closed || !handshake_finished) return false;
    return e.pending_output.empty() && BIO_ctrl_pending(e.network_in) == 0 && BIO_ctrl_pending(e.network_out) == 0 &&
           SSL_has_pending(e.ssl) == 0 && SSL_get_key_update_type(e.ssl) == SSL_KEY_UPDATE_NONE;
}

void tls::session_delete(const str& id) {
    mutex_hold hold(session_mutex, "session_delete", __LINE__);
    sessions.erase(id);
}

int get_session_duration() {
    tls::session_mutex.must_own("get_session_duration", __LINE__);
    return 12000 / (static_cast<int>(tls::sessions.size()) + 10) + 5;
}

int sessions_size() {
    mutex_hold hold(tls::session_mutex, "sessions_size", __LINE__);
    return static_cast<int>(tls::sessions.size());
}

bool host_name_matches(const str& pattern, const str& host) {
    if (pattern.empty() || host.empty()) return false;
    if (pattern.equals_nocase(host)) return true;
    if (pattern.length() < 3 || pattern.at(0) != '*' || pattern.at(1) != '.') return false;
    str rest = pattern.substr(1);                    // ".example.com"
    if (rest.substr(1).find(".") < 0) return false;  // "*.com" names no one domain
    int label = host.length() - rest.length();
    if (label < 1 || !host.right(rest.length()).equals_nocase(rest)) return false;
    return host.left(label).find(".") < 0 && host.left(label).find("*") < 0;
}
