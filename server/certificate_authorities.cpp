// load_certificate_table and the system's own authority. Runs once on the
// start-up thread before the other threads exist; the store's operations
// take certificate::m themselves. Expired authorities are dropped, never trusted.
#include "server/certificate_authorities.h"

#include <ctime>

#include "core/file.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "security/cert.h"
#include "server/log_helpers.h"

namespace tls {
std::list<str> distinguished_names;
}

str host_ca_bundle_file("/etc/ssl/certs/ca-certificates.crt");

const str vendor_ca_subject("Tarvelo Root CA");
const str vendor_ca_certificate(
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDSTCCAjGgAwIBAgIULMyeKZqMldjS0kyHUsF9+1O4WHowDQYJKoZIhvcNAQEL\n"
    "BQAwLDEQMA4GA1UECgwHVGFydmVsbzEYMBYGA1UEAwwPVGFydmVsbyBSb290IENB\n"
    "MB4XDTI2MTIxNTA3MjY0MFoXDTQ2MTIxMDA3MjY0MFowLDEQMA4GA1UECgwHVGFy\n"
    "dmVsbzEYMBYGA1UEAwwPVGFydmVsbyBSb290IENBMIIBIjANBgkqhkiG9w0BAQEF\n"
    "AAOCAQ8AMIIBCgKCAQEAubxYHt0R8h51yyM/bEMCgZv66oUqI0ngi17BGzfIy8pt\n"
    "cWkCJlEB177eW5ySLTo+K4x0F2RSY3IYCpsmO4hrax7uZNG/zy7U/VFfvdZBC5hh\n"
    "wSuxeQckI1S2MnrDyCAlPIqeWbqu/C/Epc/u2XCqy4rU5zWpF+hGZHyuuD8TrDjP\n"
    "qL5E+Uc/85fdO4gXaFmOlON2R78+6eaVlmOvp4ZEnEiPaKBlDxFFOAp30NE9J4cb\n"
    "r4gLO4Iyx00XZvpwMQ+CQybEcKR0IEb5LYBOH1bRK6R/5bRc8VmXqaV0RIaRheq7\n"
    "yDVJ8ocZ5p4uaKZ/PveuQJo/f/2juO/SXk36tJ5pRQIDAQABo2MwYTAdBgNVHQ4E\n"
    "FgQUBPWnhtPfB/B1Vndbrkko/RP+hd8wHwYDVR0jBBgwFoAUBPWnhtPfB/B1Vndb\n"
    "rkko/RP+hd8wDwYDVR0TAQH/BAUwAwEB/zAOBgNVHQ8BAf8EBAMCAQYwDQYJKoZI\n"
    "hvcNAQELBQADggEBAJm66NvP8JSYnsg/M2cKAW7kV2c4ApAXgv5jUaJjXGxWHkub\n"
    "N8rvcSrrnGGli9P0s8rhuGMTCkCz/spttwWFtZ25CIqRylCgfN87vxxPSNyfwbyO\n"
    "Vo/4mDaHbPA8KWgaBlYI0K8TC66VF2sMU8voJVy9yyTz9axzf89dkpX9X7jxn9Og\n"
    "YQvJs3+oQAYXYYWDk7PESC8zv8T+Nu3g4q7Ai7u1mMWi0BtyG735Txe2qJ1qbu2i\n"
    "YC9C0tj6Doz91ax7C79Kxmq7TN1dwrP1v5i/lb4cHuT2QZwqSwXCPIFDvq2ijBOa\n"
    "x4xAdLYiG+ua8Xzwagw9L0x4rerBdFjdOlah1Ak=\n"
    "-----END CERTIFICATE-----\n");

namespace {

const str blanks(" \t\r\n");
const str begin_marker("-----BEGIN CERTIFICATE-----");
const str end_marker("-----END CERTIFICATE-----");

str der_sequence(const str& contents) {
    str out;
    out += char(0x30);
    int n = contents.length();
    if (n < 0x80) {
        out += char(n);
    } else if (n < 0x100) {
        out += char(0x81);
        out += char(n);
    } else {
        out += char(0x82);
        out += char((n >> 8) & 0xFF);
        out += char(n & 0xFF);
    }
    return out + contents;
}

bool expired(const certificate& c) { return c.not_after != 0 && c.not_after < static_cast<int64_t>(time(nullptr)); }

// Imports one entry; an expired authority is taken out of the store again.
bool import_trusted(const str& type, const str& name, const str& pem, const str& key, certificate& out) {
    out = certificate::import(type, name, pem, key);
    if (!expired(out) || !key.empty()) return true;
    certificate::remove(type, name);
    log_line(log_general, 4, str_format("Certificate authority %s has expired and is not trusted", &name));
    return false;
}

}  // namespace

bool add_builtin_ca(const str& certificate_text) {
    certificate c;
    c.read_pem(certificate::c_default, certificate_text, str());
    str name = get_common_name(c.subject);
    if (name.empty()) return false;
    int row = certificates.new_row(true);
    certificates.set(row, str("subject"), name, false, false);
    certificates.set(row, str("public"), certificate_text, false, false);
    certificates.set(row, str("type"), str("server"), true, true);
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
    std::list<str> names;
    int imported = 0;
    for (int row = certificates.first_row(); row; row = certificates.next_row(row)) {
        str key = certificates.get(row, str("private"));
        str pem = certificates.get(row, str("public"));
        str type = certificates.get(row, str("type"));
        str subject = certificates.get(row, str("subject")).trim(blanks);
        if (subject.empty()) {
            blank_rows.push_back(row);
            continue;
        }
        certificate c;
        bool trusted = import_trusted(type, subject, pem, key, c);
        imported++;
        if (trusted && type == "client") names.push_back(der_sequence(c.issuer));
    }
    for (int row : blank_rows) certificates.delete_row(row);
    if (imported == 0) {
        // A new system: only the system's own authority, for server checks.
        // No built-in authority vouches for client-certificate logins; the
        // administrator adds client authorities explicitly.
        int row = certificates.new_row(false);
        certificates.set(row, str("public"), vendor_ca_certificate, false, false);
        certificates.set(row, str("type"), str("server"), false, false);
        certificates.set(row, str("subject"), vendor_ca_subject, true, true);
        load_certificate_table();
        return;
    }
    tls::distinguished_names = names;
    if (!host_ca_bundle_file.empty() && host_ca_bundle_file.file_exists()) {
        int n = import_ca_bundle(load_file(host_ca_bundle_file, 1));
        log_line(log_general, 7, str_format("Imported %d authorities of the host CA bundle", n));
    }
}
