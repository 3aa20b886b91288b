// load_certificate_table: the authorities of the certificates table and the
// host's CA bundle. Runs once on the
// start-up thread before the other threads exist; the store's operations
// take certificate::m themselves. Expired authorities are dropped, never trusted.
#include "server/certificate_authorities.h"

#include <ctime>

#include "core/file.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "security/cert.h"
#include "security/der.h"
#include "security/tls.h"

str host_ca_bundle_file("/etc/ssl/certs/ca-certificates.crt");

namespace {

const str blanks(" \t\r\n");
const str begin_marker("-----BEGIN CERTIFICATE-----");
const str end_marker("-----END CERTIFICATE-----");

bool expired(const certificate& c) { return c.not_after != 0 && c.not_after < static_cast<int64_t>(time(nullptr)); }

// Imports one entry; an expired authority is taken out of the store again.
bool import_trusted(const str& type, const str& name, const str& pem, const str& key, certificate& out) {
    out = certificate::import(type, name, pem, key);
    if (!expired(out) || !key.empty()) return true;
    certificate::remove(type, name);
    log_line(log_general, level_info, "Certificate authority %s has expired and is not trusted", &name);
    return false;
}

}  // namespace

bool add_builtin_ca(const str& certificate_text) {
    certificate c;
    c.read_pem(certificate::c_default, certificate_text, str());
    str name = get_common_name(c.subject);
    if (name.empty()) return false;
    int row = certificates.new_row(true);
    certificates.set(row, "subject", name, db_table::in_memory, db_table::silently);
    certificates.set(row, "public", certificate_text, db_table::in_memory, db_table::silently);
    certificates.set(row, "type", str("server"), db_table::to_file, db_table::notify);
    return true;
}

int import_ca_bundle(const str& bundle_text) {
    int count = 0;
    str rest = bundle_text;
    for (;;) {
        int start = rest.find(begin_marker);
        if (start < 0) break;
        int end = rest.substr(start).find(end_marker);
        if (end < 0) break;
        str pem = rest.substr(start, end + end_marker.length());
        rest = rest.substr(start + end + end_marker.length());
        certificate c;
        c.read_pem(certificate::c_default, pem, str());
        str name = get_common_name(c.subject);
        if (name.empty() || expired(c) || has_certificate(certificate::c_server, name)) continue;
        certificate::import(certificate::c_server, name, pem, str());
        count++;
    }
    return count;
}

void load_certificate_table() {
    std::list<int> blank_rows;
    std::list<str> client_authorities;
    for (int row = certificates.first_row(); row; row = certificates.next_row(row)) {
        str key = certificates.get(row, "private");
        str pem = certificates.get(row, "public");
        str type = certificates.get(row, "type");
        str subject = certificates.get(row, "subject").trim(blanks);
        if (subject.empty()) {
            blank_rows.push_back(row);
            continue;
        }
        certificate c;
        // A client sees the issuers of the client rows in the server's
        // certificate request; an authority not trusted is not offered.
        if (import_trusted(type, subject, pem, key, c) && type == certificate::c_client && !c.issuer.empty())
            client_authorities.push_back(der_encode(0x30, c.issuer));
    }
    for (int row : blank_rows) certificates.delete_row(row);
    certificate::m.lock("load_certificate_table", __LINE__);
    tls::distinguished_names = client_authorities;
    certificate::m.unlock("load_certificate_table", __LINE__);
    // No authority is built into the program: a new system trusts the host's
    // maintained bundle for server checks, and client-certificate logins
    // only through authorities an administrator installs.
    if (!host_ca_bundle_file.empty() && host_ca_bundle_file.file_exists()) {
        int n = import_ca_bundle(load_file(host_ca_bundle_file, 1));
        log_line(log_general, level_verbose, "Imported %d authorities of the host CA bundle", n);
    }
}
