// The request front door's answers to requests outside any dialog, sent over
// loopback UDP: 481 for BYE and CANCEL, 501 and 404 for what is not served,
// OPTIONS by its setting, 403 for an unauthenticated configuration message
// and 503 with Retry-After beyond the INVITE rate.
#include <gtest/gtest.h>

#include <string>

#include "callport/sip_frontdoor.h"
#include "core/str_format.h"
#include "settings/settings_registry.h"
#include "tests/sip/sip_send_fixture.h"

namespace {

TEST_F(SipSend, FrontDoorAnswersOutsideDialogs) {
    auto incoming = [&](const str& method) {
        sip_message m(method, name_addr(str("<sip:a@h>;tag=p1")), name_addr(str("<sip:pbx@h>")),
                      str("c-door-") + method, method);
        m.request_uri.assign(str("sip:pbx@127.0.0.1"));
        m.cseq = 1;
        m.add_via(T("SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer_port) + ";branch=z9hG4bK-d"));
        return m;
    };
    struct row {
        str method;
        const char* start;  // empty: no answer
    };
    const row rows[] = {
        {m_bye, "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {m_cancel, "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {m_publish, "SIP/2.0 501 Not Supported"},
        {m_info, "SIP/2.0 501 Not Supported"},
        {m_notify, "SIP/2.0 404 Not Available"},
        {m_options, ""},  // out_of_dialog_options is false
        {m_ack, ""},
    };
    for (const row& r : rows) {
        sip_message m = incoming(r.method);
        travel_forward(m, str());
        std::string got = peer_receives(r.start[0] ? 200 : 30);
        EXPECT_EQ(got.substr(0, std::string(r.start).size()), r.start) << S(r.method);
        if (r.start[0] == 0) {
            EXPECT_TRUE(got.empty()) << S(r.method) << got;
        }
    }
    ctrl_write_registry(setting::out_of_dialog_options, str("true"), false);
    sip_message options = incoming(m_options);
    travel_forward(options, str());
    std::string got = peer_receives();
    EXPECT_EQ(got.rfind("SIP/2.0 200 Ok", 0), 0u) << got;
    EXPECT_EQ(header_of(got, "Allow"), "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
    EXPECT_NE(header_of(got, "To").find(";tag="), std::string::npos);

    // An unauthenticated configuration message is refused, whatever its case.
    sip_message config = incoming(m_message);
    config.content_type = str("X-PBX-Config; charset=utf-8");
    travel_forward(config, str());
    EXPECT_EQ(peer_receives().rfind("SIP/2.0 403 Authentication Required", 0), 0u);

    // New calls beyond the INVITE rate are refused with 503 and Retry-After.
    ctrl_write_registry(setting::max_udp_invite, str("1"), false);
    std::string last;
    for (int i = 0; i < 4; i++) {
        sip_message invite = incoming(m_invite);
        invite.call_id = str_format("c-inv-%d", i);
        invite.add_contact(str("<sip:a@127.0.0.1>"));
        travel_forward(invite, str());
        last = peer_receives();
    }
    EXPECT_EQ(last.rfind("SIP/2.0 503 Service Unavailable\r\n", 0), 0u) << last;
    EXPECT_NE(last.find("\r\nRetry-After: 5\r\n"), std::string::npos) << last;
}

}  // namespace
