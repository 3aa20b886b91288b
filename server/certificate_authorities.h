// The certificates table and the authorities trusted at start-up: the
// table's rows, the system's own authority on a new system, and the host's
// maintained CA bundle for server checks. Called once by the start-up
// sequence; never trusts an expired authority or a built-in one for clients.
#pragma once

#include <list>

#include "core/str.h"

// The host's CA bundle ("/etc/ssl/certs/ca-certificates.crt"); empty: none.
extern str host_ca_bundle_file;

// Imports the table's rows into the store; the issuers of the trusted
// "client" rows become tls::distinguished_names.
void load_certificate_table();
// Stores one authority as a new row of type "server"; false when its
// subject yields no name.
bool add_builtin_ca(const str& certificate_text);
// Imports the non-expired certificates of a PEM bundle as "server"
// authorities, leaving entries of the same name alone; returns the count.
int import_ca_bundle(const str& bundle_text);
