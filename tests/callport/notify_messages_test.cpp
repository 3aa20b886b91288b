// SendNotify, SendRefer, SendNotifyTalk, SendNotifyDialog and SendAOC from
// the builder through the envelope and the server-side dispatcher to the
// request the device receives on loopback UDP.
#include "bus/notify_messages.h"

#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/port_notify_handlers.h"
#include "registrar/registrar_notify_handlers.h"
#include "registrar/registration_requests.h"
#include "tests/registrar/registrar_test_util.h"

namespace {

class notify_messages : public registrar_test {
protected:
    void SetUp() override {
        registrar_test::SetUp();
        allocate_call_ports();
        install_registration_notify_handler();
        install_port_notify_handlers();
    }
    void TearDown() override {
        for (int p : {7, 9}) {
            clear_call_port_dialog(p);
            call_ports[p].in_use = false;
            call_ports[p].call_id = str();
        }
        call_port_map.clear();
        registrar_test::TearDown();
    }
    // The one text the builder queued for the server side, handed to its
    // dispatcher as the drainer would.
    static std::string dispatch_posted() {
        std::vector<str> texts = srv_queue_texts();
        EXPECT_EQ(texts.size(), 1u);
        if (texts.empty()) return std::string();
        clear_bus_queues();
        dispatch_srv_message(texts[0]);
        return S(texts[0]);
    }
    reg_in& registration(const std::string& call_id) {
        reg_in& r = device_record(call_id);
        add_route_entry(r, T("<sip:701@127.0.0.1:" + port_text() + ">"));
        return r;
    }
    // A port in use under the SIP Call-ID with a dialog towards the device.
    void port_with_dialog(int port, const char* sip_id) {
        call_ports[port].in_use = true;
        call_ports[port].call_id = str(sip_id);
        call_ports[port].local_tag = str("lt");
        call_ports[port].remote_tag = str("rt");
        call_port_map.emplace(str(sip_id), port);
        call_port_dialog& d = port_dialog(port);
        d.dialog_tags.insert(str("lt"));
        d.local_identity.assign(str("<sip:800@demo.test>"));
        d.remote_identity.assign(T("<sip:701@127.0.0.1:" + port_text() + ">"));
        // The dialog's route set: the device's Contact, no proxies.
        call_ports[port].dialog_routes[str("rt")].hops = {name_addr(T("<sip:701@127.0.0.1:" + port_text() + ">"))};
        call_ports[port].dialog_routes[str("rt")].established = true;
    }
};

TEST_F(notify_messages, send_notify_reaches_the_registration) {
    registration("reg-n1");
    post_send_notify(str("reg-n1"), str("check-sync"), str("text/plain"), str("a<b"));
    std::string text = dispatch_posted();
    EXPECT_NE(text.find("<sns:SendNotify><CallID>reg-n1</CallID><Event>check-sync</Event><Type>text/plain</Type>"
                        "<Body>a&lt;b</Body></sns:SendNotify>"),
              std::string::npos)
        << text;
    sip_message m = device_receives();
    ASSERT_EQ(m.method, m_notify);
    EXPECT_EQ(header(m, "Event"), "check-sync");
    ASSERT_EQ(m.other_bodies.size(), 1u);
    EXPECT_EQ(S(m.other_bodies[0]), "a<b") << "unescaped by the handler";

    // A registration that has gone meanwhile.
    post_send_notify(str("reg-gone"), str("check-sync"), str(), str());
    dispatch_posted();
    EXPECT_TRUE(was_logged("8 Did not find call-id reg-gone"));
    EXPECT_EQ(device_receives(100).method, str());
}

TEST_F(notify_messages, send_refer_needs_a_port_in_use_and_a_registration) {
    registration("reg-r1");
    struct row {
        const char* port;
        const char* registration;
        bool in_use;
        bool sent;
    } rows[] = {
        {"nonsense", "reg-r1", false, false},  // no port: never sent as "-1"
        {"7", "reg-r1", false, false},         // a number, but no call on it
        {"7", "reg-unknown", true, false},
        {"7", "reg-r1", true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.port) + " " + r.registration);
        call_ports[7].in_use = r.in_use;
        post_send_refer(str(r.port), str("sip:ignored"), str("<sip:800@demo.test>"), str("<sip:703@demo.test>"), str(),
                        str(r.registration));
        dispatch_posted();
        sip_message m = device_receives(r.sent ? 300 : 80);
        if (!r.sent) {
            EXPECT_EQ(m.method, str());
            continue;
        }
        ASSERT_EQ(m.method, m_refer);
        EXPECT_EQ(S(m.call_id), "7");
        EXPECT_EQ(header(m, "Refer-To"), "<sip:703@demo.test>");
        EXPECT_EQ(S(m.from.get_uri().text()), "sip:800@demo.test");
        EXPECT_EQ(S(m.to.get_uri().text()), "sip:800@demo.test");
    }
    // The Registration element is left out when empty.
    post_send_refer(str("7"), str(), str(), str(), str(), str());
    std::string text = S(srv_queue_texts().at(0));
    EXPECT_EQ(text.find("Registration"), std::string::npos) << text;
}

TEST_F(notify_messages, in_dialog_notify_and_advice_of_charge) {
    port_with_dialog(9, "sip-call-9");
    struct row {
        const char* subscription;
        const char* state;
    } rows[] = {{"", "terminated;reason=noresource"}, {"active;expires=60", "active;expires=60"}};
    for (const row& r : rows) {
        post_send_notify_dialog(str("9"), str("refer"), str("message/sipfrag"), str("SIP/2.0 200 Ok\r\n"),
                                str(r.subscription));
        dispatch_posted();
        sip_message m = device_receives();
        ASSERT_EQ(m.method, m_notify);
        EXPECT_EQ(S(m.call_id), "sip-call-9");
        EXPECT_EQ(header(m, "Subscription-State"), r.state);
        EXPECT_EQ(header(m, "Event"), "refer");
        EXPECT_EQ(S(m.from.get_tag()), "lt");
        EXPECT_EQ(S(m.to.get_tag()), "rt");
    }
    post_send_notify_talk(str("9"), str("talk"));
    dispatch_posted();
    sip_message talk = device_receives();
    ASSERT_EQ(talk.method, m_notify);
    EXPECT_EQ(header(talk, "Event"), "talk");
    EXPECT_TRUE(talk.other_bodies.empty());

    // SendAOC names the port by its SIP Call-ID.
    post_send_aoc(str("sip-call-9"), str("<aoc>1</aoc>"));
    dispatch_posted();
    sip_message info = device_receives();
    ASSERT_EQ(info.method, m_info);
    EXPECT_EQ(S(info.content_type), "application/vnd.etsi.aoc+xml");
    ASSERT_EQ(info.other_bodies.size(), 1u);
    EXPECT_EQ(S(info.other_bodies[0]), "<aoc>1</aoc>");

    // Unknown ports and ports without a dialog send nothing.
    post_send_aoc(str("no-such-call"), str("<aoc/>"));
    dispatch_posted();
    call_ports[7].in_use = true;
    post_send_notify_talk(str("7"), str("talk"));
    dispatch_posted();
    EXPECT_EQ(device_receives(80).method, str());
    EXPECT_TRUE(was_logged("5 Call port 7 has no dialog for a NOTIFY")) << log_text();
}

}  // namespace
