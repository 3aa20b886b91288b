// Credentials in traces: Authorization and Proxy-Authorization values are
// masked in every form a peer may write them, other headers stay as they
// are, and neither a call's trace nor the packet-trace log shows a secret.
#include <gtest/gtest.h>

#include <string>

#include "callport/call_port_trace.h"
#include "settings/settings_registry.h"
#include "sip/sip_hooks.h"
#include "sip/sip_trace.h"
#include "tests/log_capture.h"

namespace {

std::string masked(const std::string& in) { return s(mask_credentials(z(in))); }

TEST(MaskCredentials, CredentialValuesAreMaskedInEveryForm) {
    struct row {
        const char* in;
        const char* out;
    };
    const row rows[] = {
        {"INVITE sip:x SIP/2.0\r\nAuthorization: Digest username=\"bob\", response=\"6629fae4\"\r\nCall-ID: 1\r\n\r\n",
         "INVITE sip:x SIP/2.0\r\nAuthorization: Digest *****\r\nCall-ID: 1\r\n\r\n"},
        {"R\r\nproxy-AUTHORIZATION : Digest nonce=\"n\"\r\n\r\n", "R\r\nproxy-AUTHORIZATION : Digest *****\r\n\r\n"},
        // Folded onto further lines, which go with it.
        {"R\r\nAuthorization: Digest username=\"bob\",\r\n  response=\"x\"\r\n\tcnonce=\"y\"\r\nTo: <sip:a@b>\r\n",
         "R\r\nAuthorization: Digest *****\r\nTo: <sip:a@b>\r\n"},
        {"R\r\nAuthorization:\r\n Digest username=\"bob\"\r\nTo: a\r\n", "R\r\nAuthorization: *****\r\nTo: a\r\n"},
        {"R\r\nAuthorization: Basic Ym9iOnNlY3JldA==\r\n", "R\r\nAuthorization: Basic *****\r\n"},
        // A lone word may be the secret itself.
        {"R\r\nAuthorization: hunter\r\n", "R\r\nAuthorization: *****\r\n"},
        {"R\r\nAuthorization:password=hunter2\r\n", "R\r\nAuthorization: *****\r\n"},
        {"R\nAuthorization: Digest response=\"z\"\nTo: a\n", "R\nAuthorization: Digest *****\nTo: a\n"},
        {"R\r\nAuthorization: Digest response=\"z\"", "R\r\nAuthorization: Digest *****"},
        {"R\r\nAuthorization: Digest a=1\r\nProxy-Authorization: Digest b=2\r\n",
         "R\r\nAuthorization: Digest *****\r\nProxy-Authorization: Digest *****\r\n"},
        // Look-alikes stay.
        {"R\r\nX-Authorization: keep\r\nAuthorization-Info: nextnonce=\"k\"\r\nWWW-Authenticate: Digest "
         "nonce=\"n\"\r\n",
         "R\r\nX-Authorization: keep\r\nAuthorization-Info: nextnonce=\"k\"\r\nWWW-Authenticate: Digest "
         "nonce=\"n\"\r\n"},
        {"", ""},
    };
    for (const row& r : rows) EXPECT_EQ(masked(r.in), r.out) << r.in;
}

// A call port's messages go to its own trace, as the start-up wires it;
// wired for these tests only, since the other files of the folder share the
// program (cmake/tarvelo.cmake).
class TraceMasking : public logging_test {
protected:
    void SetUp() override {
        logging_test::SetUp();
        sip_hooks.port_trace = format_sip_trace;
    }
    void TearDown() override {
        sip_hooks.port_trace = nullptr;
        logging_test::TearDown();
    }
};

TEST_F(TraceMasking, NeitherTheCallTraceNorTheLogShowsTheSecret) {
    for (int id = 3; id <= 6; id++) ctrl_write_setting(id, str("true"));
    const str text(
        "BYE sip:b@h SIP/2.0\r\nProxy-Authorization: Digest username=\"alice\", response=\"d00d\"\r\n"
        "Content-Length: 0\r\n\r\n");
    sip_message m;
    m.is_request = true;
    m.method = str("BYE");
    m.port_index = 4;
    clear_call_port_trace(4);
    trace_sip_message(m, str("udp:10.0.0.5:5060"), str("Tx"), text);
    m.port_index = -1;
    trace_sip_message(m, str("udp:10.0.0.5:5060"), str("Tx"), text);
    std::string call_trace = s(call_port_trace(4));
    EXPECT_NE(call_trace.find("Proxy-Authorization: Digest *****\r\n"), std::string::npos) << call_trace;
    EXPECT_EQ(call_trace.find("alice"), std::string::npos);
    mutex_hold hold(log_mutex, "test", __LINE__);
    ASSERT_FALSE(log_entries.empty());
    std::string extra = s(log_entries.back().extra);
    EXPECT_NE(extra.find("Proxy-Authorization: Digest *****\r\n"), std::string::npos) << extra;
    EXPECT_EQ(extra.find("d00d"), std::string::npos);
}

}  // namespace
