// The LDAP directory server (version 3): the framing of LDAPMessages on a
// connection, bind with an extension's web password, unbind, StartTLS, and
// the search (ldap/ldap_search.h). The web connection thread owns
// the connection; it hands the bytes and the connection's LDAP state in
// and sends what comes out. Control side, under ctrl_run_mutex; a failed
// bind pauses, and a search builds its answer, with the lock released.
#pragma once

#include <cstdint>

#include "core/str.h"

// LDAP result codes this server gives (RFC 4511 appendix A).
enum class ldap_result {
    success = 0,
    operations_error = 1,
    protocol_error = 2,
    auth_method_not_supported = 7,
    confidentiality_required = 13,
    invalid_credentials = 49,
    insufficient_access_rights = 50,
    unwilling_to_perform = 53,
};

// One connection's LDAP state and the results of one ldap_on_input call.
struct ldap_exchange {
    // Kept by the connection between calls.
    int user = 0;                     // users row of the account bound on this connection; 0 none
    bool tls = false;                 // the connection speaks TLS (from the start or after StartTLS)
    str source;                       // the peer's address bytes: the access lists and the failure pause
    str peer;                         // the peer's address as text, for the log
    int64_t message_limit = 1048576;  // the largest LDAPMessage taken
    // Filled by each call.
    str output;              // the answers, in order, to send as they are
    bool start_tls = false;  // output ends with the StartTLS answer: send it in the
                             // clear, then switch the connection to TLS; the
                             // input left over is already TLS
    bool close = false;      // end the connection once output has gone
    int handled = 0;         // messages consumed
};

// Takes every complete LDAPMessage off the front of input and answers it
// into x.output; an incomplete trailing message stays in input. Stops
// after a StartTLS answer (x.start_tls) and at an unbind or a message that
// cannot be framed (x.close).
void ldap_on_input(str& input, ldap_exchange& x);

// One answer: an LDAPMessage of the request's messageID and the operation.
str ldap_message(int64_t message_id, int operation_tag, const str& content);
// The same answer appended to out, without a text made for each of its
// parts (a search's entries).
void ldap_append_message(str& out, int64_t message_id, int operation_tag, const str& content);
// An LDAPResult body: resultCode, empty matchedDN, diagnosticMessage.
str ldap_result_body(ldap_result code, const str& diagnostic);

// The operations behind the framing, each answering into x.output.
void ldap_bind(ldap_exchange& x, int64_t message_id, const str& request);
void ldap_extended(ldap_exchange& x, int64_t message_id, const str& request);
