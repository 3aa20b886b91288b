// Message-summary bodies and the choice of subscriptions an event goes to,
// on a fixture root with one domain: what reaches the server side as
// SendNotify, what is queued for the web client as a POST, what is logged.
#include "apps/voicemail/mwi_notifications.h"

#include <string>
#include <vector>

#include "bus/bus.h"
#include "db/db_hooks.h"
#include "db/extension_settings.h"
#include "provisioning/web_client.h"
#include "tests/db/db_fixture.h"

using namespace db_test;

namespace {

class mwi_test : public root_fixture {
protected:
    int domain = 0;

    void SetUp() override {
        root_fixture::SetUp();
        clear_bus_queues();
        web_requests.clear();
        domain = add_domain("pbx.example");
        put(domains, domain, "mb_prefix", "8");
    }
    void TearDown() override {
        clear_bus_queues();
        web_requests.clear();
        root_fixture::TearDown();
    }
    int extension(const char* name, const char* indicator) {
        int user = add_account(domain, name);
        put(extensions, users.get(user, "id").to_int(), "vm_indicator", indicator);
        return user;
    }
    // A `registrations` row of the account; seconds_left below 0 is expired.
    int row(int account, const char* event, const char* callid, const char* contact, int seconds_left = 3600) {
        return add_registration(account, account, event, callid, expiry_hex(seconds_left), contact);
    }
    // "<Call-ID> <Event>" of every SendNotify queued, in order.
    static std::vector<std::string> notifies() {
        std::vector<std::string> out;
        for (const str& text : srv_queue_texts()) {
            std::string t = s(text);
            size_t at = t.find("<sns:SendNotify>");
            if (at == std::string::npos) continue;
            auto element = [&](const std::string& name) {
                size_t open = t.find("<" + name + ">", at);
                size_t close = t.find("</" + name + ">", at);
                if (open == std::string::npos || close == std::string::npos) return std::string();
                open += name.size() + 2;
                return t.substr(open, close - open);
            };
            out.push_back(element("CallID") + " " + element("Event"));
        }
        return out;
    }
};

TEST_F(mwi_test, summary_body_follows_the_indicator) {
    struct body_case {
        const char* indicator;
        const char* body;
    } cases[] = {
        {"0/3 (0/0)", "Messages-Waiting: no\r\nMessage-Account: sip:840@pbx.example\r\nVoice-Message: 0/3 (0/0)\r\n"},
        {"2/0 (1/0)", "Messages-Waiting: yes\r\nMessage-Account: sip:840@pbx.example\r\nVoice-Message: 2/0 (1/0)\r\n"},
        {"", "Messages-Waiting: no\r\nMessage-Account: sip:840@pbx.example\r\n"},
        {"x/1 (0/0)", "Messages-Waiting: no\r\nMessage-Account: sip:840@pbx.example\r\nVoice-Message: x/1 (0/0)\r\n"},
    };
    for (const body_case& c : cases) {
        int user = extension("40", c.indicator);
        EXPECT_EQ(s(mwi_summary_body(user)), c.body) << c.indicator;
    }
    put(domains, domain, "mb_prefix", "");
    EXPECT_EQ(s(mwi_summary_body(extension("41", ""))),
              "Messages-Waiting: no\r\nMessage-Account: sip:41@pbx.example\r\n");
}

TEST_F(mwi_test, summary_reaches_subscribers_else_the_phones) {
    log_capture log;
    int user = extension("40", "1/0 (0/0)");
    int phone1 = row(user, "", "phone-1", "<sip:40@192.0.2.1>");
    int phone2 = row(user, "", "phone-2", "<sip:40@192.0.2.2>");
    row(user, "", "phone-old", "<sip:40@192.0.2.3>", -60);
    row(user, "dialog", "dialog-1", "<sip:40@192.0.2.1>");

    // Nobody subscribed: both current phones get it unasked.
    send_mwi(user);
    EXPECT_EQ(notifies(), (std::vector<std::string>{"phone-1 message-summary", "phone-2 message-summary"}));
    EXPECT_EQ(log.count("Reg " + std::to_string(phone1) + ", Sent MWI notification 1/0 (0/0) to user 40@pbx.example"),
              1);
    EXPECT_EQ(log.count("Reg " + std::to_string(phone2) + ", Sent MWI notification"), 1);
    clear_bus_queues();

    // With a subscription, only the subscriber.
    int sub = row(user, "message-summary", "mwi-sub", "<sip:40@192.0.2.1>");
    send_mwi(user);
    EXPECT_EQ(notifies(), std::vector<std::string>{"mwi-sub message-summary"});
    clear_bus_queues();

    // One subscription named: that one only, and its own log line.
    send_mwi(user, sub);
    EXPECT_EQ(notifies(), std::vector<std::string>{"mwi-sub message-summary"});
    EXPECT_EQ(log.count("Sent MWI notification \"1/0 (0/0)\" to user 40@pbx.example"), 1);
    std::string text = s(srv_queue_texts().at(0));
    EXPECT_NE(text.find("<Type>application/simple-message-summary</Type>"), std::string::npos) << text;
    EXPECT_NE(text.find("Message-Account: sip:840@pbx.example"), std::string::npos) << text;
    clear_bus_queues();

    // No registration at all: only the log line.
    int lonely = extension("41", "0/0 (0/0)");
    send_mwi(lonely);
    EXPECT_TRUE(srv_queue_texts().empty());
    EXPECT_EQ(log.count("No Reg, not sending MWI notification \"0/0 (0/0)\" to user 41@pbx.example"), 1);
}

TEST_F(mwi_test, stand_in_extension_sees_the_same_summary) {
    int user = extension("40", "3/0 (0/0)");
    int deputy = extension("50", "");
    int other = extension("51", "");
    extensions.set(users.get(deputy, "id").to_int(), "cfr", str("40"), db_table::to_file, db_table::notify);
    row(user, "", "user-phone", "<sip:40@192.0.2.1>");
    row(deputy, "", "deputy-phone", "<sip:50@192.0.2.5>");
    row(other, "", "other-phone", "<sip:51@192.0.2.6>");
    send_mwi(user);
    EXPECT_EQ(notifies(), (std::vector<std::string>{"user-phone message-summary", "deputy-phone message-summary"}));
    // The deputy's phone shows the user's counts and mailbox.
    std::string text = s(srv_queue_texts().at(1));
    EXPECT_NE(text.find("Message-Account: sip:840@pbx.example"), std::string::npos) << text;
    EXPECT_NE(text.find("Voice-Message: 3/0 (0/0)"), std::string::npos) << text;
    clear_bus_queues();
    // Nobody names the deputy: one delivery.
    send_mwi(deputy);
    EXPECT_EQ(notifies(), std::vector<std::string>{"deputy-phone message-summary"});
}

TEST_F(mwi_test, check_sync_without_subscription) {
    int user = extension("40", "");
    row(user, "", "phone-1", "<sip:40@192.0.2.1>");
    send_event_to_subscribers(user, 0, str("check-sync;reboot=false"));
    EXPECT_TRUE(notifies().empty()) << "no subscription to exactly that event";
    send_event_to_subscribers(user, 0, str("check-sync;reboot=true"));
    EXPECT_EQ(notifies(), std::vector<std::string>{"phone-1 check-sync;reboot=true"});
    clear_bus_queues();
    row(user, "check-sync;reboot=false", "sync-sub", "<sip:40@192.0.2.1>");
    send_event_to_subscribers(user, 0, str("check-sync;reboot=false"));
    EXPECT_EQ(notifies(), std::vector<std::string>{"sync-sub check-sync;reboot=false"});
    clear_bus_queues();
    send_event_to_subscribers(user, 0, str("presence"), str("application/pidf+xml"), str("<presence/>"));
    EXPECT_TRUE(notifies().empty()) << "other events fall back to nobody";
}

TEST_F(mwi_test, contact_scheme_chooses_the_road) {
    int user = extension("40", "");
    struct road_case {
        const char* contact;
        const char* notify;  // Call-ID expected in a SendNotify, or empty
        const char* host;    // host:port of a queued POST, or empty
        const char* path;
    } cases[] = {
        {"<sip:40@192.0.2.1:5070;transport=tcp>", "c0", "", ""},
        {"sips:40@192.0.2.1", "c1", "", ""},
        {"<sip:proxy.example;lr>,<sip:40@192.0.2.1>", "c2", "", ""},
        {"<https://events.example:8443/mwi/40?x=1>", "", "events.example:8443", "/mwi/40?x=1"},
        {"HTTP://events.example/hook", "", "events.example:80", "/hook"},
        {"<soap:40@192.0.2.1>", "", "", ""},
        {"soaps:40@192.0.2.1", "", "", ""},
    };
    int n = 0;
    for (const road_case& c : cases) {
        clear_bus_queues();
        web_requests.clear();
        std::string callid = "c" + std::to_string(n++);
        int r = row(user, "message-summary", callid.c_str(), c.contact);
        deliver_subscription_event(r, str("message-summary"), str("application/simple-message-summary"),
                                   str("Messages-Waiting: no\r\n"));
        std::vector<std::string> want;
        if (*c.notify) want.push_back(std::string(c.notify) + " message-summary");
        EXPECT_EQ(notifies(), want) << c.contact;
        if (*c.host) {
            ASSERT_EQ(web_requests.size(), 1u) << c.contact;
            const web_request& post = web_requests.front();
            EXPECT_EQ(s(post.method), "POST");
            EXPECT_EQ(s(post.host), c.host);
            EXPECT_EQ(s(post.path), c.path);
            EXPECT_EQ(s(post.body), "Messages-Waiting: no\r\n");
            EXPECT_EQ(s(post.headers), "Content-Type: application/simple-message-summary\r\n");
        } else {
            EXPECT_TRUE(web_requests.empty()) << c.contact;
        }
        registrations.delete_row(r);
    }
    // A subscription made by a SUBSCRIBE (the registrar keeps the address it
    // came from) is never posted to, whatever web address its Contact or
    // its route entries name: the body goes in its SIP dialog.
    for (const char* contact : {"<http://10.0.0.9:8080/hook>", "<https://intranet.example/x>",
                                "<http://10.0.0.9/>,<sip:40@192.0.2.1>", "soap:40@192.0.2.1"}) {
        clear_bus_queues();
        web_requests.clear();
        int r = row(user, "message-summary", "sip-made", contact);
        put(registrations, r, "adr", "udp:192.0.2.1:5060");
        deliver_subscription_event(r, str("message-summary"), str("application/simple-message-summary"),
                                   str("Messages-Waiting: no\r\n"));
        EXPECT_TRUE(web_requests.empty()) << contact;
        EXPECT_EQ(notifies(), std::vector<std::string>{"sip-made message-summary"}) << contact;
        registrations.delete_row(r);
    }
    // An event without a content type posts without the header; an unknown
    // row and a row without a Call-ID send nothing.
    int r = row(user, "x", "c9", "<http://events.example/x>");
    deliver_subscription_event(r, str("x"), str(), str("b"));
    ASSERT_EQ(web_requests.size(), 1u);
    EXPECT_EQ(s(web_requests.front().headers), "");
    clear_bus_queues();
    deliver_subscription_event(9999, str("x"), str(), str("b"));
    deliver_subscription_event(row(user, "x", "", "<sip:40@192.0.2.1>"), str("x"), str(), str("b"));
    EXPECT_TRUE(srv_queue_texts().empty());
}

}  // namespace

// The settings writer reaches the mailbox through its listeners: with the
// mailbox's listener added and the database's delivery filled in, as the
// start-up does, a new password makes the phone (not the dialog
// subscription) check its settings and a new indicator sends the summary
// through the device registration.
TEST_F(mwi_test, settings_writer_notifies_through_the_mailbox) {
    db_hook_table saved = db_hooks;
    account_setting_listener_list saved_listeners = account_setting_listeners;
    account_setting_listeners.clear();
    account_setting_listeners.add(mwi_setting_changed);
    db_hooks.send_event_to_subscribers = send_event_to_subscribers;
    int user = extension("40", "");
    row(user, "", "r1", "<sip:40@192.0.2.1>");
    row(user, "dialog", "r2", "<sip:40@192.0.2.1>");
    struct notify_case {
        const char* column;
        const char* value;
        const char* text;
    } cases[] = {
        {"web_pass", "w",
         "<sns:SendNotify><CallID>r1</CallID><Event>check-sync;reboot=false</Event>"
         "<Type></Type><Body></Body></sns:SendNotify>"},
        {"vm_indicator", "1",
         "<sns:SendNotify><CallID>r1</CallID><Event>message-summary</Event>"
         "<Type>application/simple-message-summary</Type><Body>Messages-Waiting: yes\r\n"},
    };
    for (const notify_case& c : cases) {
        clear_bus_queues();
        set_extension_value(user, str(c.column), str(c.value));
        std::vector<std::string> sent;
        for (const str& x : srv_queue_texts())
            if (s(x).find("SendNotify") != std::string::npos) sent.push_back(s(x));
        ASSERT_EQ(sent.size(), 1u) << c.column;
        EXPECT_NE(sent[0].find(c.text), std::string::npos) << sent[0];
    }
    account_setting_listeners = saved_listeners;
    db_hooks = saved;
}

// What the mailbox's listeners take of a setting change: the indicator
// (both summaries) and dnd with the forwardings (the one feature changed).
TEST_F(mwi_test, setting_listeners_pick_their_columns) {
    int user = extension("40", "1");
    row(user, "", "r1", "<sip:40@192.0.2.1>");
    row(user, "extended-message-summary", "x1", "<sip:40@192.0.2.1>");
    row(user, "as-feature-event", "f1", "<sip:40@192.0.2.1>");
    put(extensions, users.get(user, "id").to_int(), "cfa", "50");
    const struct {
        const char* column;
        std::vector<std::string> notifies;
        const char* body;  // in the last one sent
    } cases[] = {
        {"vm_indicator", {"r1 message-summary", "x1 extended-message-summary"}, ""},
        {"dnd", {"f1 as-feature-event"}, "DoNotDisturbEvent"},
        {"cfa", {"f1 as-feature-event"}, "forwardImmediate"},
        {"cfb", {"f1 as-feature-event"}, "forwardBusy"},
        {"cfn", {"f1 as-feature-event"}, "forwardNoAns"},
        {"cfn_timeout", {"f1 as-feature-event"}, "forwardNoAns"},
        {"cfr", {}, ""},
        {"password", {}, ""},
    };
    for (const auto& c : cases) {
        clear_bus_queues();
        mwi_setting_changed(user, str(c.column), str("old"), str("new"));
        feature_events_setting_changed(user, str(c.column), str("old"), str("new"));
        EXPECT_EQ(notifies(), c.notifies) << c.column;
        std::vector<str> sent = srv_queue_texts();
        std::string last = sent.empty() ? std::string() : s(sent.back());
        EXPECT_NE(last.find(c.body), std::string::npos) << c.column;
    }
}
