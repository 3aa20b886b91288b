// X.509 and the certificate store against what the openssl tool writes:
// OpenSSL 3 defaults (UTF8String, SHA-256, subjectAltName, PKCS #8) and the
// older forms, chain verification and its refusals, the installation's own
// default certificate. Run by ctest as security.cert.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "net/bytes.h"
#include "security/cert.h"
#include "security/rsa.h"
#include "tests/security/print_str.h"
#include "tests/security/tool_util.h"

namespace {

class Cert : public ::testing::Test {
protected:
    static std::string dir;
    static void SetUpTestSuite() {
        dir = make_temp_dir();
        const char* steps[] = {
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/O=Test/CN=Test Root "
            "CA'",
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout evil.key -out evil.pem -days 30 -subj '/O=Evil/CN=Test "
            "Root CA'",
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout twin.key -out twin.pem -days 30 -subj '/O=Test/CN=Test "
            "Root CA'",
            "openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj '/CN=leaf.example' "
            "-addext subjectAltName=DNS:leaf.example",
            "printf 'basicConstraints=CA:FALSE\\nsubjectAltName=DNS:leaf.example\\n' > leaf.ext",
            "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 10 -extfile leaf.ext -out "
            "leaf.pem",
            "openssl req -newkey rsa:2048 -nodes -keyout sub.key -out sub.csr -subj '/CN=posing'",
            "openssl x509 -req -in sub.csr -CA leaf.pem -CAkey leaf.key -CAcreateserial -days 10 -out sub.pem",
            "printf '[req]\\ndistinguished_name=dn\\nstring_mask=default\\nprompt=no\\n[dn]\\nCN=Old Style CA\\n"
            "[ext]\\nbasicConstraints=critical,CA:TRUE\\n' > old.cnf",
            "openssl genrsa -traditional -out old.key 1024",
            "openssl req -x509 -new -key old.key -sha1 -config old.cnf -extensions ext -days 30 -out old.pem",
            "openssl req -x509 -newkey rsa:1024 -nodes -md5 -keyout md5.key -out md5.pem -days 30 -subj '/CN=Md5 CA'",
        };
        for (const char* step : steps) ASSERT_TRUE(run(dir, step)) << step;
    }
    static void TearDownTestSuite() { run("/tmp", "rm -rf " + dir); }
    void SetUp() override {
        certificate::certmap.clear();
        certificate::verify_time = 0;
    }
    static str text(const char* name) { return read(dir, name); }
    static std::list<str> chain(std::initializer_list<const char*> names) {
        std::list<str> ders;
        for (const char* n : names)
            ders.push_back(pem_blocks(text(n), str("BEGIN CERTIFICATE"), str("END CERTIFICATE")).front());
        return ders;
    }
};
std::string Cert::dir;

TEST_F(Cert, ReadsOpenssl3Output) {
    certificate ca;
    ca.read_pem(certificate::c_default, text("ca.pem"), text("ca.key"));
    EXPECT_EQ(ca.common_name, str("Test Root CA"));  // a UTF8String
    EXPECT_TRUE(ca.is_ca);
    EXPECT_EQ(ca.modulus.length(), 256);
    EXPECT_EQ(ca.key_n.length(), 257);  // the INTEGER as it stands, leading zero included
    EXPECT_EQ(vint(ca.key_n).to_bytes(0), ca.modulus);
    EXPECT_EQ(ca.exponent, hex_to_bytes(str("010001")));
    certificate leaf;
    leaf.read_pem(certificate::c_default, text("leaf.pem") + text("ca.pem"), str());
    EXPECT_EQ(leaf.chain.size(), 2u);
    EXPECT_EQ(leaf.common_name, str("leaf.example"));
    EXPECT_FALSE(leaf.is_ca);
    EXPECT_EQ(get_common_name(leaf.issuer), str("Test Root CA"));
    certificate old;
    old.read_pem(certificate::c_default, text("old.pem"), text("old.key"));  // PrintableString, PKCS #1
    EXPECT_EQ(old.common_name, str("Old Style CA"));
    EXPECT_EQ(vint(old.key_n).to_bytes(0), old.modulus);
}

TEST_F(Cert, ChainVerifiesAgainstItsAnchor) {
    certificate::import(certificate::c_server, str("Test Root CA"), text("ca.pem"), str());
    EXPECT_TRUE(has_certificate(certificate::c_server, str("TEST root ca")));
    certificate one(certificate::c_server, chain({"leaf.pem"}), str());
    EXPECT_EQ(one.common_name, str("leaf.example"));
    certificate two(certificate::c_server, chain({"leaf.pem", "ca.pem"}), str());
    EXPECT_EQ(two.common_name, str("leaf.example"));
    EXPECT_FALSE(two.modulus.empty());
    // Trusted for servers is not trusted for clients.
    certificate client(certificate::c_client, chain({"leaf.pem"}), str());
    EXPECT_TRUE(client.common_name.empty());
    // Swapped order: the leaf is last and its issuer's key does not sign the CA.
    certificate swapped(certificate::c_server, chain({"ca.pem", "leaf.pem"}), str());
    EXPECT_TRUE(swapped.modulus.empty());
    // SHA-1 and PrintableString issuers of the older form.
    certificate::import(certificate::c_server, str("Old Style CA"), text("old.pem"), str());
    certificate old(certificate::c_server, chain({"old.pem"}), str());
    EXPECT_EQ(old.common_name, str("Old Style CA"));
}

TEST_F(Cert, RefusesWhatMustNotVerify) {
    certificate::import(certificate::c_server, str("Test Root CA"), text("ca.pem"), str());
    certificate::verify_time = (int64_t)time(nullptr) + 20 * 86400;  // the leaf has expired
    EXPECT_TRUE(certificate(certificate::c_server, chain({"leaf.pem"}), str()).modulus.empty());
    certificate::verify_time = (int64_t)time(nullptr) - 2 * 86400;  // not yet valid
    EXPECT_TRUE(certificate(certificate::c_server, chain({"leaf.pem"}), str()).modulus.empty());
    certificate::verify_time = 0;
    // A leaf posing as a CA.
    EXPECT_TRUE(certificate(certificate::c_server, chain({"sub.pem", "leaf.pem"}), str()).modulus.empty());
    // An anchor with the same common name but another Name is not the issuer.
    certificate::certmap.clear();
    certificate::import(certificate::c_server, str("Test Root CA"), text("evil.pem"), str());
    EXPECT_TRUE(certificate(certificate::c_server, chain({"leaf.pem"}), str()).modulus.empty());
    // The same Name with another key: the signature does not match.
    certificate::certmap.clear();
    certificate::import(certificate::c_server, str("Test Root CA"), text("twin.pem"), str());
    EXPECT_TRUE(certificate(certificate::c_server, chain({"leaf.pem"}), str()).modulus.empty());
    // MD5 signatures are refused even from an installed anchor.
    certificate::import(certificate::c_server, str("Md5 CA"), text("md5.pem"), str());
    EXPECT_TRUE(certificate(certificate::c_server, chain({"md5.pem"}), str()).modulus.empty());
    // A tampered signed part.
    certificate::certmap.clear();
    certificate::import(certificate::c_server, str("Test Root CA"), text("ca.pem"), str());
    str der = chain({"leaf.pem"}).front();
    int at = der.find("leaf.example");
    ASSERT_GT(at, 0);
    der.set_char(at, 'L');
    EXPECT_TRUE(certificate(certificate::c_server, der).modulus.empty());
}

TEST_F(Cert, StoreKeysAndDefault) {
    EXPECT_EQ(certmap_key(certificate::c_default, str("x")), str("default"));
    EXPECT_EQ(certmap_key(certificate::c_server, str("Example CA")), str("server example ca"));
    std::string home = make_temp_dir();
    certificate::default_key_file = str((home + "/tls/default-key.pem").c_str());
    certificate::default_certificate_file = str((home + "/tls/default-cert.pem").c_str());
    certificate::init();
    certificate d = get_certificate(certificate::c_domain, str("no.such.domain"));
    EXPECT_FALSE(d.common_name.empty());
    EXPECT_EQ(d.modulus.length(), 256);
    EXPECT_FALSE(d.key_d.empty());
    struct stat s;
    ASSERT_EQ(stat((home + "/tls/default-key.pem").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    // OpenSSL accepts what we wrote: the certificate verifies by itself and the key matches.
    EXPECT_TRUE(run(home, "openssl verify -CAfile tls/default-cert.pem tls/default-cert.pem"));
    EXPECT_TRUE(run(home, "openssl rsa -check -noout -in tls/default-key.pem"));
    // A second start reads the same pair instead of making a new one.
    certificate::init();
    EXPECT_EQ(get_certificate(certificate::c_default, str()).modulus, d.modulus);
    // Importing a default replaces it; removing restores the installed one.
    certificate::import(certificate::c_default, str(), text("ca.pem"), text("ca.key"));
    EXPECT_EQ(get_certificate(certificate::c_domain, str("x")).common_name, str("Test Root CA"));
    certificate::remove(certificate::c_default, str());
    EXPECT_EQ(get_certificate(certificate::c_domain, str("x")).modulus, d.modulus);
    EXPECT_TRUE(get_certificate(certificate::c_server, str("nothing")).chain.empty());
    run("/tmp", "rm -rf " + home);
}

TEST_F(Cert, PemMarkersAndBadKeys) {
    str pem = text("ca.pem").to_lower();  // base64 lower-cased breaks the body, markers still match
    str block = text("ca.pem");
    int begin = block.find("MII");
    str body = block.substr(begin, block.find("-----END") - begin);
    str loose = str("---begin certificate---\n") + body + str("\n---end certificate---\n");
    EXPECT_EQ(pem_blocks(loose, str("BEGIN CERTIFICATE"), str("END CERTIFICATE")).size(), 1u);
    certificate none;
    none.read_pem(certificate::c_default, str("no blocks here"), str());
    EXPECT_TRUE(none.chain.empty() && none.common_name.empty());
    certificate bad;
    bad.key_der = hex_to_bytes(str("3006020101020100"));  // version 1
    bad.read_private_key();
    EXPECT_TRUE(bad.key_n.empty());
    // Truncated and oversized DER never reads past the buffer.
    str der = chain({"ca.pem"}).front();
    for (int cut : {1, 2, 4, 100, der.length() - 1}) {
        certificate c(certificate::c_default, der.left(cut));
        EXPECT_TRUE(c.common_name.empty()) << cut;
    }
    certificate huge(certificate::c_default, hex_to_bytes(str("3084ffffffff00")));
    EXPECT_TRUE(huge.subject.empty());
}

}  // namespace
