// Registration records: removal with everything that leads to a record,
// the look-up of the registration a request came from, and the status
// lines of the web page.
#include <algorithm>
#include <map>
#include <random>

#include "registrar_test_util.h"
#include "security/hash.h"

namespace {

class reg_in_records : public registrar_test {
protected:
    reg_in& make(const std::string& call_id, int port, int transport, const std::string& from_user,
                 const std::string& event = "") {
        reg_in& r = reg_ins[T(call_id)];
        r.call_id = T(call_id);
        r.source = ip_port(loopback, port);
        r.transport = transport;
        r.from = T("<sip:" + from_user + "@demo.test>;tag=x");
        r.to = T("<sip:" + from_user + "@demo.test>;tag=t-" + call_id);
        if (!event.empty()) rare(r).event = T(event);
        add_registration_index(transport_address_key(transport, r.source), r.call_id);
        return r;
    }
    sip_message request_from(int port, int transport, const std::string& from_user) {
        sip_message m;
        m.is_request = true;
        m.method = m_message;
        m.peer = ip_port(loopback, port);
        m.transport = transport;
        m.from = name_addr(T("<sip:" + from_user + "@demo.test>"));
        return m;
    }
};

TEST_F(reg_in_records, removal_leaves_nothing_behind) {
    reg_in& a = make("a", 5060, 2, "701");
    make("b", 5060, 2, "702");
    rare(a).notify_call_ids[str("dialog")] = str("n-1");
    str tag = registration_to(a).get_tag();
    dialog_cseq_start(str("a"), tag);
    dialog_cseq_start(str("n-1"), tag);
    dialog_cseq_start(str("b"), registration_to(reg_ins[str("b")]).get_tag());
    str connection_key = ip_port(loopback, 5060).to_text();
    sip_connections[connection_key].registration_keys = {str("b"), str("a")};
    restart_expiry(a, 60);

    remove_registration(str("a"));
    EXPECT_EQ(reg_ins.count("a"), 0u);
    EXPECT_EQ(posted("RegisterExpires"),
              std::vector<std::string>{"<sns:RegisterExpires><Call-ID>a</Call-ID></sns:RegisterExpires>"});
    str index_key = transport_address_key(2, ip_port(loopback, 5060));
    ASSERT_EQ(ipadr2regs.count(index_key), 1u) << "the other record's pair stays";
    EXPECT_EQ(S(ipadr2regs.calls_from(index_key).front()), "b");
    EXPECT_EQ(sip_connections[connection_key].registration_keys, std::list<str>{str("b")});
    EXPECT_EQ(dialog_cseqs.size(), 1u) << "only the other record's counter stays";
    EXPECT_EQ(registration_expiries_size(), 0) << "its due time went with it";
    sip_connections.erase(connection_key);

    clear_log();
    remove_registration(str("a"));
    EXPECT_TRUE(was_logged("4 Cannot find registration a"));
    EXPECT_EQ(posted("RegisterExpires").size(), 1u) << "nothing more posted";
}

TEST_F(reg_in_records, the_expiry_timer_removes_its_record) {
    reg_in& r = make("timed", 5070, 1, "701");
    restart_expiry(r, 0);
    for (int i = 0; i < 10 && reg_ins.count("timed"); i++) sip_thread_queue.next();
    EXPECT_EQ(reg_ins.count("timed"), 0u);
    EXPECT_EQ(posted("RegisterExpires").size(), 1u);
    EXPECT_TRUE(ipadr2regs.empty());
}

// Random due times given, moved and taken off over 40 records: the records
// due go, in the order they were last scheduled, and the others keep their
// time. Records due now are scheduled with 0, the others with 1 to 3,600 s.
TEST_F(reg_in_records, expiries_come_due_in_the_order_they_were_scheduled) {
    std::mt19937 random(7);
    struct expected {
        int seconds = -1;  // -1 when not scheduled
        uint64_t order = 0;
    };
    std::map<std::string, expected> model;
    for (int i = 0; i < 40; i++) make("e" + std::to_string(i), 5090, 1, "701");
    uint64_t order = 0;
    for (int step = 0; step < 2000; step++) {
        std::string call_id = "e" + std::to_string(random() % 40);
        expected& e = model[call_id];
        reg_in& r = reg_ins[T(call_id)];
        switch (random() % 4) {
        case 0:
            restart_expiry(r, 0);
            e = expected{0, order++};
            break;
        case 1:
        case 2: {
            int seconds = 1 + static_cast<int>(random() % 3600);
            restart_expiry(r, seconds);
            e = expected{seconds, order++};
            break;
        }
        default: r.expiry.clear(); e = expected{};
        }
    }
    std::vector<std::pair<uint64_t, std::string>> due;
    int scheduled = 0;
    for (const auto& [call_id, e] : model) {
        if (e.seconds == 0) due.emplace_back(e.order, call_id);
        scheduled += e.seconds >= 0;
    }
    std::sort(due.begin(), due.end());
    EXPECT_EQ(registration_expiries_size(), scheduled);
    forget_posted();
    expire_due_registrations();
    std::vector<std::string> expected_posts;
    for (const auto& [o, call_id] : due)
        expected_posts.push_back("<sns:RegisterExpires><Call-ID>" + call_id + "</Call-ID></sns:RegisterExpires>");
    EXPECT_EQ(posted("RegisterExpires"), expected_posts);
    for (const auto& [call_id, e] : model) {
        if (e.seconds == 0) continue;
        ASSERT_EQ(reg_ins.count(T(call_id)), 1u) << call_id;
        const reg_in& r = reg_ins[T(call_id)];
        EXPECT_EQ(r.expiry.is_active(), e.seconds > 0) << call_id;
        EXPECT_EQ(r.expiry.seconds_left(), e.seconds > 0 ? e.seconds : 0) << call_id;
    }
    EXPECT_EQ(registration_expiries_size(), scheduled - static_cast<int>(due.size()));
    reg_ins.clear();
    EXPECT_EQ(registration_expiries_size(), 0) << "records that go take their due times off";
}

// Random pairs added and removed under a few keys (one Call-ID may be
// under two): each key gives its Call-IDs in the order they were added.
TEST(registration_index_test, keys_give_their_call_ids_oldest_first) {
    std::mt19937 random(11);
    registration_index index;
    std::map<std::string, std::vector<std::string>> model;
    for (int step = 0; step < 3000; step++) {
        std::string key = "k" + std::to_string(random() % 4), call_id = "c" + std::to_string(random() % 25);
        std::vector<std::string>& calls = model[key];
        auto at = std::find(calls.begin(), calls.end(), call_id);
        if (random() % 2) {
            index.add(T(key), T(call_id));
            if (at == calls.end()) calls.push_back(call_id);
        } else {
            index.erase(T(key), T(call_id));
            if (at != calls.end()) calls.erase(at);
        }
        size_t pairs = 0;
        for (const auto& [k, expected] : model) {
            std::vector<std::string> got;
            for (const str& c : index.calls_from(T(k))) got.push_back(S(c));
            ASSERT_EQ(got, expected) << k << " at step " << step;
            ASSERT_EQ(index.count(T(k)), expected.size());
            ASSERT_EQ(index.calls_from(T(k)).empty(), expected.empty());
            pairs += expected.size();
        }
        ASSERT_EQ(index.size(), pairs);
    }
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_TRUE(index.calls_from(str("k0")).empty());
}

TEST_F(reg_in_records, the_registration_a_request_was_sent_from) {
    make("sub", 5080, 1, "701", "dialog");
    EXPECT_EQ(S(find_registration_of_request(request_from(5080, 1, "701"))), "") << "subscriptions do not count";
    EXPECT_TRUE(logged().empty()) << log_text();

    make("first", 5080, 1, "701");
    make("other-user", 5080, 1, "702");
    make("other-transport", 5080, 2, "701");
    EXPECT_EQ(S(find_registration_of_request(request_from(5080, 1, "701"))), "first");
    EXPECT_TRUE(logged().empty());

    make("second", 5080, 1, "701");
    EXPECT_EQ(S(find_registration_of_request(request_from(5080, 1, "701"))), "second");
    EXPECT_TRUE(was_logged("5 Cannot determine from what registration the request was sent"));
    EXPECT_EQ(S(find_registration_of_request(request_from(5081, 1, "701"))), "");
}

TEST_F(reg_in_records, status_lines) {
    srv_run_mutex.unlock("status_lines", __LINE__);
    EXPECT_EQ(S(reg_ins_info()), "");
    srv_run_mutex.lock("status_lines", __LINE__);
    reg_in& r = make("s", 5090, 1, "701");
    add_route_entry(r, str("<sip:a@b>"));
    rare(r).nonces = {str("n1"), str("n2")};
    rare(r).response_waiting.push_back(sip_message());
    rare(r).notify_call_ids[str("x")] = str("y");
    make("t", 5091, 1, "702");
    EXPECT_EQ(S(reg_ins_info()), "\r\nr=1/n=2/sp=0/rp=1/nc=1\r\nr=0/n=0/sp=0/rp=0/nc=0");
    EXPECT_EQ(reg_ins_size(), 2);
    EXPECT_EQ(ipadr2regs_size(), 2);
}

// The digest covers each value as its decimal length, a colon and its
// bytes: values that only split differently never give the same digest.
TEST(reported_values, digest_of_lengths_and_bytes) {
    str values[rv_count];
    values[rv_from] = str("<sip:701@demo.test>");
    values[rv_contact] = str("x");
    values[rv_www] = str(std::string(1000, 'w').c_str());
    values[rv_user_agent] = str(std::string(1234, 'a').c_str());
    str joined;
    for (const str& value : values) joined += str_format("%d:", value.length()) + value;
    EXPECT_EQ(reported_digest(values), md5(joined));
    str moved[rv_count];
    moved[rv_from] = str("<sip:701@demo.test>x");
    moved[rv_user_agent] = values[rv_user_agent];
    EXPECT_NE(reported_digest(moved), reported_digest(values));
}

}  // namespace
