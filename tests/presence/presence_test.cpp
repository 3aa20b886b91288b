// Dialog-info, PIDF, RLMI and account-state bodies and their fan-out to the
// subscriptions of an account, on a fixture root with one domain: what
// reaches the server side as SendNotify.
#include <gtest/gtest.h>

#include "apps/common/app_hooks.h"
#include "db/extension_settings.h"
#include "presence/account_reports.h"
#include "presence/account_state.h"
#include "presence/dialog_bodies.h"
#include "presence/presence_hooks.h"
#include "tests/presence/presence_fixture.h"

using namespace presence_test;

namespace {

class bodies_test : public presence_fixture {};

TEST_F(bodies_test, dialog_of_a_call_by_state_and_side) {
    int caller = extension("40"), callee = extension("41");
    struct state_case {
        const char* state;
        int account;  // whose view
        const char* dialog_state;
        const char* direction;
    } cases[] = {
        {"alerting", 41, "pickup", "recipient"}, {"alerting", 40, "on", "initiator"},
        {"connected", 41, "on", "recipient"},    {"onhold", 40, "hold", "initiator"},
        {"holding", 41, "hold", "recipient"},    {"terminated", 40, "off", "recipient"},
    };
    for (const state_case& k : cases) {
        int leg = 0;
        int c = call("\"A\" <sip:40@pbx.example>", "<sip:41@pbx.example>", k.state, caller, "alerting", leg);
        dialog_record r = dialog_from_call(c, k.account == 40 ? caller : callee);
        EXPECT_EQ(s(r.state), k.dialog_state) << k.state << " " << k.account;
        EXPECT_EQ(s(r.direction), k.direction) << k.state << " " << k.account;
        EXPECT_EQ(s(r.from_display), "A");
    }
}

TEST_F(bodies_test, a_dialog_keeps_its_id_from_early_to_confirmed) {
    int caller = extension("40"), callee = extension("41");
    int leg = 0;
    int c = call("<sip:40@pbx.example>", "\"B<&>\" <sip:41@pbx.example>", "alerting", caller, "alerting", leg);
    std::string early = s(dialog_element(dialog_from_call(c, callee)));
    put(cobjs, c, "state", "connected");
    std::string confirmed = s(dialog_element(dialog_from_call(c, callee)));
    std::string id = "<dialog id=\"" + std::to_string(leg) + "\" call-id=\"cid-1\"";
    EXPECT_EQ(early.rfind(id, 0), 0u) << early;
    EXPECT_EQ(confirmed.rfind(id, 0), 0u) << confirmed;
    EXPECT_NE(early.find("<state>early</state>"), std::string::npos);
    EXPECT_NE(confirmed.find("<state>confirmed</state><remote><identity display=\"\">sip:40@pbx.example"),
              std::string::npos)
        << confirmed;
    EXPECT_NE(confirmed.find("display=\"B&lt;&amp;&gt;\""), std::string::npos) << confirmed;
    put(cobjs, c, "state", "onhold");
    std::string held = s(dialog_element(dialog_from_call(c, caller)));
    EXPECT_NE(held.find("<param pname=\"sip.rendering\" pval=\"no\"/></target>"), std::string::npos) << held;
    EXPECT_EQ(s(dialog_element(dialog_record())), "");
}

TEST_F(bodies_test, document_lamps_and_account_state) {
    int ext = extension("40");
    EXPECT_EQ(s(dialog_info_document(3, str("sip:40@pbx.example"), str())),
              "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"3\" "
              "state=\"full\" entity=\"sip:40@pbx.example\"></dialog-info>\r\n");
    dialog_list none;
    EXPECT_TRUE(lamps_unchanged(none, ext));
    int leg = 0;
    call("<sip:41@pbx.example>", "<sip:40@pbx.example>", "terminated", ext, "terminated", leg);
    dialog_list list;
    collect_account_dialogs(list, ext);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(lamps_unchanged(list, ext));
    store_lamps(list, ext);
    EXPECT_TRUE(lamps_unchanged(list, ext));
    EXPECT_EQ(get(lamps, lamps.find("user", str(ext, 0)), "state"), "off");
    clear_lamps(ext);
    EXPECT_FALSE(lamps_unchanged(list, ext));
    EXPECT_EQ(s(account_state_xml(ext)), "<registered>false</registered>\r\n");
    add_leg(cobjs.new_row(false), ext, "connected", "cid-2");
    add_leg(cobjs.new_row(false), ext, "alerting", "cid-3");
    subscription(ext, ext, "", "reg-40");
    EXPECT_EQ(s(account_state_xml(ext)), "<code>alerting</code>\r\n<registered>true</registered>\r\n");
}

class fan_out_test : public presence_fixture {
protected:
    void SetUp() override {
        presence_fixture::SetUp();
        presence_hooks = presence_hook_table();
        account_setting_listeners.clear();
        account_setting_listeners.add(buttons_setting_changed);
    }
    void TearDown() override {
        account_setting_listeners.clear();
        presence_fixture::TearDown();
    }
};

TEST_F(fan_out_test, each_dialog_subscription_counts_its_own_versions) {
    int ext = extension("40"), watcher = extension("41");
    int first = subscription(ext, watcher, "dialog", "sub-1");
    notify_account_state(ext, first);
    int second = subscription(ext, watcher, "dialog", "sub-2");
    notify_account_state(ext, second);
    int leg = 0;
    int c = call("<sip:41@pbx.example>", "<sip:40@pbx.example>", "alerting", watcher, "ringback", leg);
    add_leg(c, ext, "alerting", "cid-2");
    notify_account_state(ext, 0);
    // Nothing changed: no second round.
    notify_account_state(ext, 0);
    std::vector<sent_notify> sent = notifies();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].call_id, "sub-1");
    EXPECT_EQ(sent[0].type, "application/dialog-info+xml");
    EXPECT_NE(sent[0].body.find("version=\"1\""), std::string::npos);
    EXPECT_NE(sent[1].body.find("version=\"1\""), std::string::npos);
    EXPECT_EQ(sent[2].call_id, "sub-1");
    EXPECT_NE(sent[2].body.find("version=\"2\""), std::string::npos);
    EXPECT_NE(sent[2].body.find("<state>early</state>"), std::string::npos);
    EXPECT_EQ(sent[3].call_id, "sub-2");
    EXPECT_NE(sent[3].body.find("version=\"2\""), std::string::npos);
}

TEST_F(fan_out_test, presence_note_with_do_not_disturb) {
    int ext = extension("40"), watcher = extension("41");
    setting(ext, "dnd", "true");
    int row = subscription(ext, watcher, "presence", "pres-1");
    notify_registered_account_state(ext, row);
    int leg = 0;
    int c = call("\"A\" <sip:41@pbx.example>", "<sip:40@pbx.example>", "connected", watcher, "connected", leg);
    add_leg(c, ext, "connected", "cid-2");
    notify_account_state(ext, 0);
    std::vector<sent_notify> sent = notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, "application/pidf+xml");
    EXPECT_NE(sent[0].body.find("<dm:note>(DND)</dm:note>"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find("<tuple id='t" + std::to_string(ext) + "'>"), std::string::npos);
    EXPECT_NE(sent[0].body.find("<dm:person id='p" + std::to_string(ext) + "'>"), std::string::npos);
    EXPECT_NE(sent[1].body.find("<dm:note>41/40 (DND)</dm:note>"), std::string::npos) << sent[1].body;
    EXPECT_NE(sent[1].body.find("<rpid:on-the-phone/>"), std::string::npos);
}

TEST_F(fan_out_test, presence_watchers_hear_do_not_disturb_changes) {
    int ext = extension("40"), watcher = extension("41");
    subscription(ext, watcher, "presence", "pres-1");
    // Without calls nothing changes for the dialogs: only the mark does.
    notify_account_state(ext, 0);
    EXPECT_TRUE(notifies().empty());
    set_extension_value(ext, str("dnd"), str("true"));
    set_extension_value(ext, str("dnd"), str("false"));
    std::vector<sent_notify> sent = notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].body.find("<dm:note>(DND)</dm:note>"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[1].body.find("<dm:note></dm:note>"), std::string::npos) << sent[1].body;
}

TEST_F(fan_out_test, account_state_goes_to_watchers_the_account_admits) {
    int ext = extension("40"), allowed = extension("41"), other = extension("42");
    put(users, ext, "dialog_subscribe", "41");
    subscription(allowed, allowed, "extended-message-summary", "ems-41");
    subscription(other, other, "extended-message-summary", "ems-42");
    notify_account_state(ext, 0);
    std::vector<sent_notify> sent = notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call_id, "ems-41");
    EXPECT_EQ(sent[0].body, "<account-state name=\"40\">\r\n<registered>false</registered>\r\n</account-state>\r\n");
}

TEST_F(fan_out_test, a_change_nobody_watches_sends_nothing_and_the_first_watcher_hears_it) {
    int ext = extension("40"), watcher = extension("41");
    int leg = 0;
    int c = call("<sip:41@pbx.example>", "<sip:40@pbx.example>", "alerting", watcher, "ringback", leg);
    add_leg(c, ext, "alerting", "cid-2");
    // Lamps kept from a watcher that has gone: with nobody watching they go.
    dialog_list list;
    collect_account_dialogs(list, ext);
    store_lamps(list, ext);
    ASSERT_NE(lamps.find("user", str(ext, 0)), 0);
    // A registration of the phone is no watcher.
    subscription(ext, ext, "", "reg-40");
    notify_account_state(ext, 0);
    EXPECT_TRUE(notifies().empty());
    EXPECT_EQ(lamps.find("user", str(ext, 0)), 0);
    // The first watcher of each kind hears the next change.
    subscription(ext, watcher, "dialog", "sub-1");
    subscription(watcher, watcher, "extended-message-summary", "ems-41");
    notify_account_state(ext, 0);
    std::vector<sent_notify> sent = notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].call_id, "sub-1");
    EXPECT_NE(sent[0].body.find("<state>early</state>"), std::string::npos) << sent[0].body;
    EXPECT_EQ(sent[1].call_id, "ems-41");
    EXPECT_NE(sent[1].body.find("<code>alerting</code>"), std::string::npos) << sent[1].body;
}

int camp_on_calls = 0;

TEST_F(fan_out_test, a_camp_on_callback_starts_once_the_extension_is_free) {
    int ext = extension("40");
    // An outside caller waits for 40; its call is refused, so the row stays.
    int row = autocallback.new_row(false);
    put(autocallback, row, "tuser", std::to_string(ext));
    put(autocallback, row, "fuser", "0");
    put(autocallback, row, "number", "0301234");
    camp_on_calls = 0;
    app_hooks.camp_on_call = [](int, const str&, const str&, const str&, int) {
        camp_on_calls++;
        return false;
    };
    int leg = 0;
    int c = call("<sip:41@pbx.example>", "<sip:40@pbx.example>", "connected", ext, "connected", leg);
    put(legs, leg, "connect", "x");
    notify_account_state(ext, 0);
    EXPECT_EQ(get(extensions, users.get(ext, "id").to_int(), "active_calls"), "1");
    EXPECT_EQ(camp_on_calls, 0);
    legs.delete_row(leg);
    cobjs.delete_row(c);
    notify_account_state(ext, 0);
    EXPECT_EQ(get(extensions, users.get(ext, "id").to_int(), "active_calls"), "0");
    EXPECT_EQ(camp_on_calls, 1);
    // Still free: no second attempt.
    notify_account_state(ext, 0);
    EXPECT_EQ(camp_on_calls, 1);
    app_hooks.camp_on_call = nullptr;
}

TEST_F(fan_out_test, event_lists_stay_in_list_form) {
    int subscriber = extension("40"), a = extension("41"), b = extension("42");
    extension("50");
    setting(subscriber, "presence", "4%");
    setting(subscriber, "buddies", "4%");
    int plist = subscription(subscriber, subscriber, "presence", "plist");
    int dlist = subscription(subscriber, subscriber, "dialog", "dlist");
    notify_buddy_list_presence(subscriber, plist);
    notify_buddy_list_dialogs(subscriber, dlist);
    std::vector<sent_notify> sent = notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type,
              "multipart/related;type=\"application/rlmi+xml\"; start=\"<sip:40@pbx.example>\"; boundary=\"break\"");
    EXPECT_NE(sent[0].body.find("<resource uri=\"sip:41@pbx.example\">"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find("<resource uri=\"sip:42@pbx.example\">"), std::string::npos);
    EXPECT_EQ(sent[0].body.find("sip:50@"), std::string::npos);
    EXPECT_NE(sent[1].body.find("version=\"2\""), std::string::npos) << sent[1].body;
    EXPECT_EQ(get(registrations, dlist, "dv"), "2");
    clear_bus_queues();
    int leg = 0;
    call("<sip:41@pbx.example>", "<sip:42@pbx.example>", "connected", a, "connected", leg);
    notify_account_state(a, 0);
    sent = notifies();
    ASSERT_EQ(sent.size(), 2u);
    std::vector<std::string> types = {sent[0].type, sent[1].type};
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types[0].rfind("multipart/related;boundary=break", 0), 0u) << types[0];
    EXPECT_EQ(types[1].rfind("multipart/related;type=\"application/rlmi+xml\"", 0), 0u) << types[1];
    for (const sent_notify& n : sent)
        if (n.event == "presence") {
            EXPECT_NE(n.body.find("fullState=\"false\""), std::string::npos) << n.body;
            EXPECT_NE(n.body.find("Content-Type: application/pidf+xml"), std::string::npos);
        }
    (void)b;
}

}  // namespace
