// Requests through a registration: NOTIFY, MESSAGE and REFER reach the
// device (or the proxy its Path names) over loopback UDP with the route,
// Call-ID, CSeq, Subscription-State and outbound proxy the record asks for.
#include "registrar/registration_requests.h"

#include "registrar_test_util.h"

namespace {

class registration_requests : public registrar_test {
protected:
    udp proxy;
    int proxy_port = 0;

    void SetUp() override {
        registrar_test::SetUp();
        ASSERT_TRUE(proxy.bind(0, loopback, false));
        proxy_port = proxy.get_local_port();
    }

    // A confirmed plain registration of the device over UDP; with_path puts
    // a loose-routing Path entry of the proxy before the Contact.
    reg_in& record(const std::string& call_id, bool with_path, const std::string& event = "") {
        reg_in& r = device_record(call_id, event);
        r.from = str("\"Ann\" <sip:701@demo.test>;tag=dev1");
        r.confirmed = true;
        r.username = str("701");
        r.password = str("secret");
        if (with_path) add_route_entry(r, T("<sip:127.0.0.1:" + std::to_string(proxy_port) + ";lr>"));
        add_route_entry(r, T("<sip:701@127.0.0.1:" + port_text() + ";line=abc>"));
        return r;
    }

    sip_message receives_on(udp& socket, int wait_ms = 300) {
        std::string text = udp_receive(socket, wait_ms);
        return text.empty() ? sip_message() : sip_message(T(text));
    }
    static std::vector<std::string> routes(const sip_message& m) {
        std::vector<std::string> out;
        for (const name_addr& r : m.route) out.push_back(S(r.text()));
        return out;
    }
};

TEST_F(registration_requests, path_entries_become_the_route_and_the_contact_the_target) {
    record("reg-path", true);
    send_registration_notify(reg_ins[str("reg-path")], str("check-sync"), str(), str());
    EXPECT_EQ(receives_on(device, 100).method, str()) << "the Path proxy gets it, not the device";
    sip_message m = receives_on(proxy);
    ASSERT_EQ(m.method, m_notify);
    EXPECT_EQ(S(m.request_uri.text()), "sip:701@127.0.0.1:" + port_text() + ";line=abc");
    EXPECT_EQ(routes(m), std::vector<std::string>{"<sip:127.0.0.1:" + std::to_string(proxy_port) + ";lr>"});
    EXPECT_EQ(header(m, "Event"), "check-sync");
    EXPECT_EQ(header(m, "Subscription-State"), "terminated;reason=noresource");
    EXPECT_EQ(S(m.from.text()), "<sip:701@demo.test>;tag=pbx7") << "the system's side with its own tag";
    EXPECT_EQ(S(m.to.get_tag()), "") << "a terminated subscription has no To tag";
    EXPECT_EQ(S(m.to.get_uri().text()), "sip:701@demo.test");
    ASSERT_EQ(m.contact.size(), 1u);
    EXPECT_EQ(S(m.contact[0].get_uri().get_host()), "127.0.0.1") << "the placeholders are filled in";
}

TEST_F(registration_requests, other_packages_share_one_generated_call_id_with_rising_cseq) {
    record("reg-plain", false);
    reg_in& r = reg_ins[str("reg-plain")];
    send_registration_notify(r, str("message-summary"), str("application/simple-message-summary"),
                             str("Messages-Waiting: no\r\n"));
    send_registration_notify(r, str("message-summary"), str("application/simple-message-summary"),
                             str("Messages-Waiting: yes\r\n"));
    sip_message first = device_receives(), second = device_receives();
    ASSERT_EQ(first.method, m_notify);
    ASSERT_EQ(second.method, m_notify);
    EXPECT_TRUE(first.route.empty()) << "a Contact without lr is the target and no route";
    EXPECT_EQ(S(first.request_uri.text()), "sip:701@127.0.0.1:" + port_text() + ";line=abc");
    std::string id = S(first.call_id);
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(id.substr(8), "@pbx");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), 8u);
    EXPECT_EQ(second.call_id, first.call_id);
    EXPECT_EQ(S(rare_of(r).notify_call_ids.at(str("message-summary"))), id);
    EXPECT_LT(first.cseq, 32769u);
    EXPECT_EQ(second.cseq, first.cseq + 1);
    ASSERT_EQ(first.other_bodies.size(), 1u);
    EXPECT_EQ(S(first.other_bodies[0]), "Messages-Waiting: no\r\n");
    EXPECT_EQ(S(first.content_type), "application/simple-message-summary");

    // The record's removal forgets the sequence numbers of its NOTIFYs.
    EXPECT_EQ(dialog_cseqs.count(dialog_cseq_key(first.call_id, str("pbx7"))), 1u);
    remove_registration(str("reg-plain"));
    EXPECT_EQ(dialog_cseqs.count(dialog_cseq_key(first.call_id, str("pbx7"))), 0u);
}

TEST_F(registration_requests, own_package_reports_the_time_left_on_the_record) {
    reg_in& r = record("sub-mwi", false, "message-summary");
    restart_expiry(r, 75);
    send_registration_notify(r, str("message-summary"), str(), str());
    sip_message m = device_receives();
    ASSERT_EQ(m.method, m_notify);
    EXPECT_EQ(S(m.call_id), "sub-mwi") << "the subscription's own dialog";
    EXPECT_EQ(header(m, "Subscription-State"), "active;expires=75");
    EXPECT_EQ(S(m.to.get_tag()), "dev1");
    r.expiry.clear();
    send_registration_notify(r, str("message-summary"), str(), str());
    m = device_receives();
    EXPECT_EQ(header(m, "Subscription-State"), "terminated;reason=noresource");
    EXPECT_EQ(S(m.to.get_tag()), "");
}

TEST_F(registration_requests, message_keeps_its_headers_and_gets_a_from_tag) {
    reg_in& r = record("reg-im", false);
    std::multimap<str, str> headers{{str("Subject"), str("Hi & bye")}, {str("X-Extra"), str("1")}};
    send_request_through_registration(r, m_message, str("<sip:701@demo.test>"), str("<sip:702@demo.test>"),
                                      str("im-1@x"), str("text/plain"), str("hello"), headers);
    sip_message m = device_receives();
    ASSERT_EQ(m.method, m_message);
    EXPECT_EQ(S(m.call_id), "im-1@x");
    EXPECT_FALSE(m.from.get_tag().empty());
    EXPECT_EQ(header(m, "Subject"), "Hi & bye");
    EXPECT_EQ(header(m, "X-Extra"), "1");
    ASSERT_EQ(m.other_bodies.size(), 1u);
    EXPECT_EQ(S(m.other_bodies[0]), "hello");
}

TEST_F(registration_requests, unreachable_records_and_flows) {
    reg_in& r = record("reg-empty", false);
    r.route_set.clear();
    send_registration_notify(r, str("check-sync"), str(), str());
    EXPECT_TRUE(was_logged("5 Empty Route set, not sending NOTIFY"));
    EXPECT_EQ(device_receives(100).method, str());

    // A flow registration is reached through its source address, whatever
    // its Contact says.
    reg_in& f = record("reg-flow", false);
    f.route_set.clear();
    add_route_entry(f, str("<sip:701@10.9.9.9:5062>"));
    f.use_flow = true;
    send_registration_notify(f, str("check-sync"), str(), str());
    sip_message m = device_receives();
    ASSERT_EQ(m.method, m_notify);
    EXPECT_EQ(S(m.request_uri.text()), "sip:701@10.9.9.9:5062");
    EXPECT_TRUE(
        was_logged("9 Using outbound proxy sip:127.0.0.1:" + port_text() + ";transport=udp because of flow-label"))
        << log_text();
}

}  // namespace
