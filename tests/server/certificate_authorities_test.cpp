// The authorities imported at start-up: a new system gets only its own
// authority (for server checks), blank rows go, client rows name their
// issuers, expired authorities are not trusted, and a host bundle adds its
// valid authorities without overriding the table.
#include "server/certificate_authorities.h"

#include <gtest/gtest.h>

#include <list>

#include "../db/db_fixture.h"
#include "db/tables.h"
#include "security/cert.h"
#include "security/der.h"
#include "security/tls.h"

using namespace db_test;

namespace {

const str expired_ca(
    "-----BEGIN CERTIFICATE-----\n"
    "MIICpjCCAY4CAQEwDQYJKoZIhvcNAQELBQAwGTEXMBUGA1UEAwwOT2xkIEV4cGly\n"
    "ZWQgQ0EwHhcNMDAwMTAxMDAwMDAwWhcNMDEwMTAxMDAwMDAwWjAZMRcwFQYDVQQD\n"
    "DA5PbGQgRXhwaXJlZCBDQTCCASIwDQYJKoZIhvcNAQEBBQADggEPADCCAQoCggEB\n"
    "AJinKbtKiCO55s+xJkjbjez2+tRFxoVLh5K8otcsThOX9e2WjmGjZCFGBZqSyign\n"
    "W/L68BuEgHgVq6igdKry8vw5FLociRmreRGDT5xWNaRN6ka3DbdWVg5O0ip9LqoG\n"
    "jEDrIUzIdYOH/wF4UrpZHS9XFPnBLaybUpWwd31LSDAcIK4F74laQbSYpN/x59pr\n"
    "dBqbXoPq0/Plv2W+hSiYWHhgKYnGkDZAWXNNZCH7URsBrZKu7hw/99nN1OtkqbDh\n"
    "2xmBuwX2pKB8XPov6nbXtc3lndF09iknk4+yAV9XAhov8hfRHkhGFhWVeNfKBZiG\n"
    "brPrdiXess23ptZZkUzaLSECAwEAATANBgkqhkiG9w0BAQsFAAOCAQEAPVKQUKnH\n"
    "ATOdk79vLsX21MPwCYAP/qJvR+n2imkC4M73eART4ejx9zu8DtbHoBVWXl7NJ2Xm\n"
    "ip67E12llTElM4gOTLnuE/1xI1z5Bl81wonRHJ9eFxo/1hPz5quLJwxp4/ADvRK3\n"
    "37gEaN55eGOLY+2w5wtkdSfw3DgLQRUbPg8EgM5uvVcvK2YDWoPnCzCxwWNeM9lY\n"
    "/Ogz5auNIB/4PpYrq7r6f4xRJHMbl/jlnxKo7wO3W+RS2PglFBzdccXPpcfkW0g+\n"
    "QmCW6PZmGNoo86Fdk20SDe2dfck4J7Cdt8EvV9N5iciQFFi280EygICDhqwGmTgl\n"
    "R/EjjlMt1c1NrA==\n"
    "-----END CERTIFICATE-----\n");
const str client_ca(
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDPTCCAiWgAwIBAgIUYLrT0cNjJxXDIOSbWumKDgPT/l4wDQYJKoZIhvcNAQEL\n"
    "BQAwLjEQMA4GA1UECgwHRXhhbXBsZTEaMBgGA1UEAwwRRXhhbXBsZSBDbGllbnQg\n"
    "Q0EwHhcNMjYxMjE1MDcyODAxWhcNMzYxMjEyMDcyODAxWjAuMRAwDgYDVQQKDAdF\n"
    "eGFtcGxlMRowGAYDVQQDDBFFeGFtcGxlIENsaWVudCBDQTCCASIwDQYJKoZIhvcN\n"
    "AQEBBQADggEPADCCAQoCggEBALNZ2Uo3XIyj7oGN2duzf9Kz4R8fYkfU7wucNhql\n"
    "PuUEmUeWWpSh1RV0gw4z9ZWgxZ27yRYperOzwWV8N6e1BFs8dZW7NFZI5id6F2Un\n"
    "jWHoakNNPoiwJYGWw3b4XRqTGea5Dphg9J1JHnYhFjZgt/rC9LYJwtE6t8ikLoKd\n"
    "j4eoHaB1lof85WjSDsphoUUyKTDNxySw4UoV6bPG8LJFy4Av1WNbW77pdBDhG71x\n"
    "CtBeiHQJlw1OWOshpSmaZv/DAzB2nojdSuiI/4WV3XK1Bl7qEiHTFVsJQ7wJPD+v\n"
    "eDH7EA+RYH+YSm6niZJFaNHlqkDpvSYI5Egg9kodZpAPzG8CAwEAAaNTMFEwHQYD\n"
    "VR0OBBYEFNbi5opk+SIFCucYI0Tkw/SZS7ZjMB8GA1UdIwQYMBaAFNbi5opk+SIF\n"
    "CucYI0Tkw/SZS7ZjMA8GA1UdEwEB/wQFMAMBAf8wDQYJKoZIhvcNAQELBQADggEB\n"
    "AFTd8SsYTz+0ucAjaERophC4JwMl7epzkfCoVhlvwSL+WklPzCGAsCaWw+oTO0Hc\n"
    "as60Ck+afV6sRdXK2PbOXD/+aT2qtw9ZRTvrxQ/dUkob33AHzeuo6etR4VyQqtx7\n"
    "Cz/5jCku5YzQHW+NtELFT3XRY8PAVZxo7jYVquaCio134x1flbO8XSyu65K9ro5+\n"
    "R0GShRtnDP8Q6u5zv0potgW9aIxnCiMxODs1SavxL9suvoGi+HClF/JctK3hUD1u\n"
    "IWRMjtdGF1VAfpzc7D+ak5HXoNhJLLP9RiQzOdvIMs6j3/cXAVimIDMVHJnnf73K\n"
    "q0OwMfz4nd/zZ38sRFyMFCg=\n"
    "-----END CERTIFICATE-----\n");

// An authority issued by another one (O=Example, CN=Example Root CA).
const str phone_ca(
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDRzCCAi+gAwIBAgIUBj/hXcaLkLX1WnQxcyj+/aOk/u8wDQYJKoZIhvcNAQEL\n"
    "BQAwLDEQMA4GA1UECgwHRXhhbXBsZTEYMBYGA1UEAwwPRXhhbXBsZSBSb290IENB\n"
    "MB4XDTI2MTIxNzA5MTUzMVoXDTM2MTIxNDA5MTUzMVowLTEQMA4GA1UECgwHRXhh\n"
    "bXBsZTEZMBcGA1UEAwwQRXhhbXBsZSBQaG9uZSBDQTCCASIwDQYJKoZIhvcNAQEB\n"
    "BQADggEPADCCAQoCggEBAI9aJB+g7cdZIJ3/a1PX6eM1ovd8LyQo7BO6O2AvCzM6\n"
    "/XHOm0VnUxgTAGThfPZcUa82xLh48+asAC7i085Tv+eu6Ud+t9v6HFv3y6z7pX25\n"
    "B4KB1yzswdwz3k/P1b9hahqwKEvnvcLRY8cbeRqDRYmGDS5YehErL6iLx8Xqt5dR\n"
    "V2jQrOn5gjqxyBYfwuGS50wv6iIYuO4zzaLAD7xmVIcgXda1Ec+CsvCfdvJ3FmTs\n"
    "Nm1zmcGv2h71MqdDGOQmAwXO5tv70C5BhlUWvyQYbbp8lRTnElj0l4URycZc9PQd\n"
    "bNCe9dlgX6cU3vSeFaooe0ulFu+UUiVrmKjCUEHPPK0CAwEAAaNgMF4wDwYDVR0T\n"
    "AQH/BAUwAwEB/zALBgNVHQ8EBAMCAQYwHQYDVR0OBBYEFC147A0TCvoK2PP3AFkn\n"
    "3rILMg7RMB8GA1UdIwQYMBaAFHIcJ9XOwhqN6m1YHPCGdFBGggs4MA0GCSqGSIb3\n"
    "DQEBCwUAA4IBAQALri2sSjQBSWzOQOnTJUukktX5Vf5H/ZZ+BJHGiw23j94ibArz\n"
    "XWMEikPB4c3HWlqf9ePH8eb22tNSqrERNrz6pXb3OY2GWO844oDTw4aaqKYrC6il\n"
    "LjQqGP/cFZMDHwqjCUZxtFRVn9a/fqZM6K3PgTSVEi6pA3cePHpILznTuf5pQUwG\n"
    "vW7bX4OyTjVkgS3Vr6G7eHNePR9cUKqriyKvHuWrurgqNUQnrQYsFnoZChyq17rz\n"
    "4JXkqz4kk/JGVdcraX5zjNlIzC9mi0iVWG4w1P/AOBvGrNonY3wY6ivZUxUa/kRh\n"
    "QRZuXDMon6qrIa4hGRuWZyP2/HT8GmaTW+Kx\n"
    "-----END CERTIFICATE-----\n");

class authorities : public root_fixture {
protected:
    void SetUp() override {
        root_fixture::SetUp();
        host_ca_bundle_file = str();
        certificate::certmap.clear();
    }
    void TearDown() override {
        host_ca_bundle_file = str("/etc/ssl/certs/ca-certificates.crt");
        certificate::certmap.clear();
        root_fixture::TearDown();
    }
    int row(const char* subject, const char* type, const str& pem) {
        int r = certificates.new_row(false);
        put(certificates, r, "subject", subject);
        put(certificates, r, "type", type);
        certificates.set(r, "public", pem, db_table::in_memory, db_table::silently);
        return r;
    }
};

TEST_F(authorities, new_system_trusts_no_built_in_authority) {
    int blank = row("  \t", "server", client_ca);
    load_certificate_table();
    EXPECT_FALSE(certificates.has_row(blank));
    EXPECT_EQ(certificates.size(), 0) << "no authority ships with the program";
}

TEST_F(authorities, client_row_names_issuer_and_trimmed_subject) {
    row(" Example Client CA \r\n", "client", client_ca);
    load_certificate_table();
    EXPECT_EQ(certificates.size(), 1);
    EXPECT_TRUE(has_certificate(certificate::c_client, str("Example Client CA")));
}

// An X.500 name in DER form: organisation, then common name, as UTF8String.
str x500_name(const char* organisation, const char* common_name) {
    const str organisation_oid("\x55\x04\x0a", 3), common_name_oid("\x55\x04\x03", 3);
    auto attribute = [](const str& oid, const char* value) {
        return der_encode(0x31, der_encode(0x30, der_encode(0x06, oid) + der_encode(0x0c, str(value))));
    };
    return der_encode(0x30, attribute(organisation_oid, organisation) + attribute(common_name_oid, common_name));
}

std::list<str> client_names() {
    certificate::m.lock("client_names", __LINE__);
    std::list<str> names = tls::distinguished_names;
    certificate::m.unlock("client_names", __LINE__);
    return names;
}

TEST_F(authorities, issuers_of_client_rows_are_the_names_a_tls_server_asks_for) {
    row("Example Phone CA", "client", phone_ca);
    row("Example Client CA", "server", client_ca);  // trusted for servers only
    row("Old Expired CA", "client", expired_ca);    // not trusted, so not named
    row("Example Client CA", "client", client_ca);
    tls::distinguished_names = {str("left over")};
    load_certificate_table();
    std::list<str> expected = {x500_name("Example", "Example Root CA"), x500_name("Example", "Example Client CA")};
    EXPECT_EQ(client_names(), expected) << "the issuers, in the order of the rows";
    // Each import replaces the list: without client rows nobody is named.
    for (int r = certificates.first_row(); r; r = certificates.first_row()) certificates.delete_row(r);
    row("Example Phone CA", "server", phone_ca);
    load_certificate_table();
    EXPECT_TRUE(client_names().empty());
}

TEST_F(authorities, expired_authority_is_not_trusted) {
    row("Old Expired CA", "client", expired_ca);
    load_certificate_table();
    EXPECT_FALSE(has_certificate(certificate::c_client, str("Old Expired CA")));
    EXPECT_EQ(import_ca_bundle(expired_ca + client_ca), 1);
    EXPECT_FALSE(has_certificate(certificate::c_server, str("Old Expired CA")));
    EXPECT_TRUE(has_certificate(certificate::c_server, str("Example Client CA")));
}

TEST_F(authorities, host_bundle_adds_server_authorities_only) {
    if (!str("/etc/ssl/certs/ca-certificates.crt").file_exists()) GTEST_SKIP() << "no host CA bundle";
    host_ca_bundle_file = str("/etc/ssl/certs/ca-certificates.crt");
    load_certificate_table();
    int servers = 0, clients = 0;
    for (const auto& entry : certificate::certmap) {
        std::string key = s(entry.first);
        servers += key.rfind("server", 0) == 0;
        clients += key.rfind("client", 0) == 0;
    }
    EXPECT_GT(servers, 10);
    EXPECT_EQ(clients, 0);
}

}  // namespace
