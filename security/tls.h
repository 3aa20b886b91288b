// The TLS state of one connection and the cache of resumable server sessions.
// Owners (SIP, web, LDAP, e-mail, web client) pump socket bytes through it,
// one thread at a time; it never touches a socket nor speaks below TLS 1.2.
#pragma once

#include <list>
#include <map>
#include <memory>

#include "core/mutex.h"
#include "core/str.h"
#include "core/timer.h"

// The library's connection and its two memory buffers (security/tls.cpp).
struct tls_engine;

class tls {
public:
    // Set by the owner before the first bytes.
    bool client = false;                      // role: true after connect, else server
    bool session_resumption = false;          // server: cache sessions and resume them
    bool request_client_certificate = false;  // server: ask for one when distinguished_names is not empty
    bool check_server_name = true;            // client: the certificate must name server_name
    str server_name;                          // client: the name sent and checked; server: the domain the client named
    str log_prefix;                           // "<name>: " in front of every log line

    // What the owner reads.
    bool closed = false;      // a fatal alert went either way, or the session ended: stop serving
    bool alert_sent = false;  // any alert went out, close_notify included
    bool handshake_finished = false;
    bool session_reused = false;  // the handshake resumed a cached session
    int last_alert_sent = -1;     // description of the last alert either way, -1: none yet
    int last_alert_received = -1;
    str protocol;                 // "TLSv1.2" or "TLSv1.3" once finished
    str client_certificate_name;  // server: common name of the client's verified certificate
    str server_certificate_name;  // client: common name of the server's accepted certificate
    str rejected_certificate;     // DER of the last refused peer certificate (root end of its chain)
    str rejected_subject;         // its common name

    tls();
    ~tls();
    // Copies share one connection: a record copied into a map goes on
    // with the same session, never with a second one.
    tls(const tls& other);
    tls& operator=(const tls& other);

    void set_log_prefix(const str& name) { log_prefix = name + str(": "); }
    void set_server_name(const str& name) { server_name = name; }
    void set_check_server_name(bool on) { check_server_name = on; }
    void set_session_caching(bool on) { session_resumption = on; }
    void set_request_client_certificate(bool on) { request_client_certificate = on; }

    // Client role: queues the ClientHello; the next send returns it.
    void connect();
    // Bytes read from the socket in, decrypted application data out. May
    // queue records (handshake answers, alerts) for the next send.
    str receive(const str& bytes);
    // Application data in (may be empty), every byte to write now out. Data
    // given before the handshake has finished wait and leave with a later call.
    str send(const str& data);
    // Ends the session with close_notify, the one alert an owner sends
    // (fatal alerts come from the protocol itself); either argument order
    // of (level 1, description 0) means the same.
    void send_alert(int level, int description);
    // Whether the session may wait for the peer's next bytes in any owner's
    // hands, on any thread: the handshake has finished, the session is open,
    // and nothing is buffered either way (no record or part of one read but
    // not processed, no decrypted data unread, no record or application data
    // waiting to go, no key update owed). The state holds no thread of its own.
    bool holds_nothing() const;

    bool alert_was_sent() const { return alert_sent; }
    bool is_server() const { return !client; }
    bool has_rejected_certificate() const { return !rejected_certificate.empty(); }

    // The session cache: one entry per session id the server handed out.
    struct session {
        timeout expiry;               // deletes the entry when it fires
        str state;                    // the library's serialized session (holds the secret)
        str client_certificate_name;  // what a resumed login may rely on
    };
    static std::map<str, session> sessions;
    static mutex session_mutex;
    // The authorities a server names when it asks for a client certificate:
    // X.500 names in DER form, in the order collected. The start-up import
    // of the certificates table replaces the list as a whole; read and
    // written under certificate::m.
    static std::list<str> distinguished_names;
    // The expiry callback: erases the entry when it is still there.
    static void session_delete(const str& id);

private:
    // Created with the object; the library's connection inside it is made
    // on the first connect or receive, once the role and flags are known.
    std::shared_ptr<tls_engine> engine;

    bool start();
    void pump_handshake();
    void finish_handshake();
    void failed(int result);
};

// Lifetime in seconds for an entry armed now: 12000 / (entries + 10) + 5.
// The caller holds tls::session_mutex.
int get_session_duration();
int sessions_size();

// One certificate name against the host the owner wanted, ignoring case:
// equal, or "*.rest" where the host is one label followed by ".rest" and
// rest has at least two labels.
bool host_name_matches(const str& pattern, const str& host);
