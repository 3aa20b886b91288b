// The TLS state an owner keeps beside a TCP connection. Until the TLS
// engine is built no session can be made: the first received record closes
// the state, so a TLS connection ends at once and no plain byte ever goes
// out on a connection that promised TLS. Used under the owner's side lock.
#pragma once

#include "core/str.h"

class tls {
public:
    bool client = false;                  // role: client after connect, else server
    bool session_resumption = false;      // keep session ids in the session cache
    bool request_client_certificate = false;
    bool closed = false;
    str log_prefix;                       // "<name>: " in front of log lines
    str rejected_certificate;             // DER of the last refused peer certificate
    str rejected_subject;

    void set_log_prefix(const str& name) { log_prefix = name + str(": "); }
    // Bytes read from the socket in, decrypted application data out.
    str receive(const str& bytes) {
        if (!bytes.empty()) closed = true;
        return str();
    }
    // Application data in, bytes to write out; empty: pending records only.
    str send(const str&) { return str(); }
    void send_alert(int level, int description) {
        (void)level;
        (void)description;
        closed = true;
    }
};
