// The caller application's view on real tables: the write-back of its
// columns, the first leg to registrations, cell phones or a trunk, the
// answer that cancels the other forked legs and plays the announcement,
// the keys of each kind, the wake-up failure mail and the callback that
// turns into the calling card's number entry. The commands for the server
// side are read back from the queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/attendant/attendant_hooks.h"
#include "apps/caller/caller_cobj.h"
#include "apps/caller/service_calls.h"
#include "apps/common/app_hooks.h"
#include "apps/extcall/extcall_hooks.h"
#include "apps/voicemail/mailbox.h"
#include "callcontrol/call_events.h"
#include "db/account_identity.h"
#include "db/extension_settings.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "settings/settings_registry.h"
#include "tests/callcontrol/event_fixture.h"
#include "tests/log_capture.h"

namespace {

std::vector<std::string> mails;
std::vector<std::string> ordered;  // timed calls the settings writer ordered

class caller : public event_test {
public:
    int ext = 0, card = 0, trunk = 0;

    void SetUp() override {
        event_test::SetUp();
        mails.clear();
        ordered.clear();
        email_recorders.queued = [](const queued_email& m) {
            mails.push_back(s(m.to) + " | " + s(m.subject) + " | " + s(m.body));
        };
        app_hooks.add_timed_call = [](int64_t, int account, const str& kind, const str&, const str&) {
            ordered.push_back(std::to_string(account) + " " + s(kind));
        };
        // A written wake-up time reaches the timed-call list as the
        // server's wiring has it.
        extension_command_listeners.add([](int account, const str& column, const str&, const str& value) {
            if (column.equals("wakeup") && !value.empty()) ordered.push_back(std::to_string(account) + " wakeup");
        });
        ext = make_extension(domain, "123", "pw");
        card = add_account(domain, "800", "callingcards");
        trunk = db_test::add_carrier_plan(domain, ext);
        // The applications a service call hands over to, as the server
        // wires them.
        use_call_app(attendant_app);
        use_call_app(mailbox_app);
        app_hooks.outbound_call = extcall_outbound_call;
        call_hooks.set_call_diversion = set_call_diversion;
        hooks().clear();
    }
    void TearDown() override {
        app_hooks = app_hook_table();
        email_recorders = email_recorder_table();
        app_hooks.add_timed_call = nullptr;
        extension_command_listeners.clear();
        event_test::TearDown();
    }
    void ext_set(const char* column, const char* value) {
        put(extensions, number(get(users, ext, "id")), column, value);
    }
    int registration(const char* contact) {
        int r = registrations.new_row(false);
        put(registrations, r, "contact", contact);
        put(registrations, r, "callid", std::string("reg-") + contact);
        put(registrations, r, "tuser", std::to_string(ext));
        put(registrations, r, "fuser", std::to_string(ext));
        return r;
    }
    int new_call() {
        return caller_cobj::create(ext, user_name_addr(ext, str()), str("\"wakeup\" <sip:wakeup@example.com>"));
    }
    // The legs of the call in row order, each given the port "<prefix><n>".
    static std::vector<int> legs_of(int c, const char* prefix) {
        std::vector<int> out;
        for (int l = legs.first_row(); l; l = legs.next_row(l))
            if (get(legs, l, "ref") == std::to_string(c)) {
                out.push_back(l);
                if (get(legs, l, "id").empty()) put(legs, l, "id", prefix + std::to_string(out.size()));
            }
        return out;
    }
    static std::vector<std::string> sent(std::initializer_list<const char*> keep) {
        std::vector<std::string> out = commands(keep);
        clear_bus_queues();
        return out;
    }
    static bool has(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    static int count(const std::vector<std::string>& lines, const std::string& start) {
        int n = 0;
        for (const std::string& l : lines) n += l.rfind(start, 0) == 0;
        return n;
    }
    static bool terminated(int leg) { return !legs.has_row(leg) || get(legs, leg, "state") == "terminated"; }
    template <typename F>
    static void event(int c, F f) {
        caller_cobj view(c, 0);
        f(view);
    }
};

TEST(caller_snooze, five_minutes_later_on_the_24_hour_clock) {
    struct {
        int hour, minute;
        const char* expect;
    } cases[] = {{6, 58, "7:3"}, {23, 57, "0:2"}, {12, 0, "12:5"}, {9, 55, "10:0"}};
    for (const auto& k : cases) EXPECT_EQ(s(snooze_time(k.hour, k.minute)), k.expect) << k.hour << ":" << k.minute;
}

TEST_F(caller, view_writes_back_changed_columns_and_nothing_once_handed_on) {
    int c = make_call(domain, "caller");
    put(cobjs, c, "is", "cb");
    put(cobjs, c, "i1", "12");
    put(cobjs, c, "i2", "20");
    put(cobjs, c, "i3", "5551234");
    put(cobjs, c, "i6", "true");
    {
        caller_cobj view(c, 0);
        EXPECT_EQ(s(view.kind), "cb");
        EXPECT_EQ(view.account, 12);
        EXPECT_EQ(view.timeout, 20);
        EXPECT_EQ(s(view.number), "5551234");
        EXPECT_TRUE(view.flag);
    }
    EXPECT_EQ(get(cobjs, c, "i6"), "true") << "an unchanged view writes nothing over the row";
    EXPECT_EQ(get(cobjs, c, "i4"), "");
    {
        caller_cobj view(c, 0);
        view.text4 = str("7");
        view.timeout = 30;
        view.flag = false;
    }
    EXPECT_EQ(get(cobjs, c, "i4"), "7");
    EXPECT_EQ(get(cobjs, c, "i2"), "30");
    EXPECT_EQ(get(cobjs, c, "i6"), "false");
    EXPECT_EQ(get(cobjs, c, "i3"), "5551234");
    {
        caller_cobj view(c, 0);
        view.kind = str("mwi");
        view.cobj = 0;  // handed to another application
    }
    EXPECT_EQ(get(cobjs, c, "is"), "cb");
}

TEST_F(caller, first_answer_cancels_the_other_phones_and_plays_the_wakeup_announcement) {
    registration("<sip:123@127.0.0.1:5071>");
    registration("<sip:123@127.0.0.1:5072>");
    int c = new_call();
    ASSERT_NE(c, 0);
    EXPECT_EQ(get(cobjs, c, "type"), "caller");
    EXPECT_EQ(get(cobjs, c, "iu"), "") << "a service call has no owner";
    EXPECT_EQ(get(cobjs, c, "i1"), std::to_string(ext));
    event(c, [](caller_cobj& v) { EXPECT_TRUE(v.start_wakeup(str("123"), str("123"), 60)); });
    EXPECT_EQ(get(cobjs, c, "is"), "wakeup");
    EXPECT_EQ(get(cobjs, c, "i2"), "60");
    EXPECT_EQ(get(cobjs, c, "i5"), "123");
    std::vector<std::string> started = sent({});
    EXPECT_EQ(count(started, "StartDialog"), 2) << "every registration rings";
    // Each rings for the time-out at most: an unanswered wake-up call ends
    // and is reported.
    EXPECT_EQ(count(started, "SetDialogTimeout"), 2);
    std::vector<int> rung = legs_of(c, "r");
    ASSERT_EQ(rung.size(), 2u);
    for (int l : rung) {
        EXPECT_EQ(get(legs, l, "inbound"), "true");
        EXPECT_EQ(get(legs, l, "ext"), std::to_string(ext));
    }

    event(c, [](caller_cobj& v) { v.on_answered(str("r1")); });
    EXPECT_EQ(get(cobjs, c, "leg"), std::to_string(rung[0]));
    EXPECT_EQ(get(cobjs, c, "state"), "connected");
    std::vector<std::string> out = commands({"CallID", "StateCode", "Arg1", "Expires"});
    EXPECT_TRUE(has(out, "SetDialogState CallID=r2 StateCode=1487")) << "the other phone stops ringing";
    EXPECT_TRUE(has(out, "SetDialogTimeout CallID=r1 Arg1=wakeup Expires=60000"));
    EXPECT_TRUE(has(out, "SetDialogState CallID=r1 StateCode=200"));
    out = sent({"PlayFile", "PlayLoop"});
    EXPECT_TRUE(has(out, "wk_call.wav")) << "the announcement plays";
    EXPECT_TRUE(has(out, "wk_snooze.wav"));
    EXPECT_TRUE(has(out, "PlayLoop=true"));

    // A key text of several characters is only logged; a key that does
    // nothing leaves the key timer running, so that the repeating
    // announcement ends at its time.
    event(c, [](caller_cobj& v) { v.on_dtmf(str("12")); });
    EXPECT_EQ(count(sent({}), "ClearDialogTimeout"), 0);
    event(c, [](caller_cobj& v) { v.on_dtmf(str("3")); });
    EXPECT_EQ(count(sent({}), "ClearDialogTimeout"), 0);
    EXPECT_FALSE(terminated(rung[0])) << "another key leaves the call as it is";

    // Key 1 snoozes: the wake-up setting is written again and the call ends.
    event(c, [](caller_cobj& v) { v.on_dtmf(str("1")); });
    EXPECT_FALSE(get(extensions, number(get(users, ext, "id")), "wakeup").empty());
    EXPECT_EQ(ordered, std::vector<std::string>{std::to_string(ext) + " wakeup"});
    EXPECT_TRUE(terminated(rung[0]));
}

TEST_F(caller, wakeup_failures_mail_the_extension_fail_address) {
    ext_set("wakeup_fail_email", "desk@example.com");
    struct {
        const char* how;
        const char* reason;
    } cases[] = {{"reject", "error"}, {"no key", "timeout"}};
    for (const auto& k : cases) {
        mails.clear();
        registrations.delete_all();
        registration("<sip:123@127.0.0.1:5071>");
        int c = new_call();
        event(c, [](caller_cobj& v) { v.start_wakeup(str("123"), str("123"), 60); });
        std::vector<int> rung = legs_of(c, std::string(k.how) == "reject" ? "e" : "t");
        ASSERT_EQ(rung.size(), 1u);
        std::string port = get(legs, rung[0], "id");
        if (std::string(k.how) == "reject") {
            event(c, [&](caller_cobj& v) { v.on_call_failed(486, str(port.c_str())); });
        } else {
            event(c, [&](caller_cobj& v) { v.on_answered(str(port.c_str())); });
            event(c, [&](caller_cobj& v) { v.on_timeout(rung[0]); });
        }
        ASSERT_EQ(mails.size(), 1u) << k.how;
        EXPECT_EQ(mails[0],
                  "desk@example.com | Wakeup service: 123@example.com did not answer the wakeup call. | "
                  "Reason " +
                      std::string(k.reason) + "\r\n. Please send someone to the guest room and wake them up!\r\n")
            << k.how;
        EXPECT_TRUE(terminated(rung[0])) << k.how;
    }
}

TEST_F(caller, one_refusal_ends_nothing_while_another_phone_rings) {
    ext_set("wakeup_fail_email", "desk@example.com");
    registration("<sip:123@127.0.0.1:5071>");
    registration("<sip:123@127.0.0.1:5072>");
    int c = new_call();
    event(c, [](caller_cobj& v) { v.start_wakeup(str("123"), str("123"), 60); });
    std::vector<int> rung = legs_of(c, "r");
    event(c, [](caller_cobj& v) { v.on_call_failed(486, str("r1")); });
    EXPECT_TRUE(mails.empty());
    EXPECT_FALSE(terminated(rung[1]));
    // Call control ends the refused leg; the row stays until its end is
    // reported, and the last phone's refusal ends the call.
    put(legs, rung[0], "state", "terminated");
    event(c, [](caller_cobj& v) { v.on_call_failed(603, str("r2")); });
    EXPECT_EQ(mails.size(), 1u);
    EXPECT_TRUE(terminated(rung[1]));
}

TEST_F(caller, first_leg_goes_to_phones_cell_phone_or_trunk) {
    struct {
        const char* name;
        bool registered;
        const char* cell_c2d;
        bool cell_row;
        bool started;
        int phone_legs;
        int trunk_legs;
    } cases[] = {
        {"registered phone", true, "", false, true, 1, 0},
        {"no phone, no cell", false, "", false, false, 0, 0},
        {"cell wanted, none listed", true, "true", false, false, 1, 0},
        {"cell phone alone", false, "true", true, true, 0, 1},
        {"phone and cell phone", true, "true", true, true, 1, 1},
    };
    for (const auto& k : cases) {
        registrations.delete_all();
        cells.delete_all();
        if (k.registered) registration("<sip:123@127.0.0.1:5071>");
        ext_set("cell_c2d", k.cell_c2d);
        if (k.cell_row) {
            int r = cells.new_row(false);
            put(cells, r, "user", std::to_string(ext));
            put(cells, r, "number", "01701234567");
        }
        int c = new_call();
        bool started = false;
        event(c, [&](caller_cobj& v) { started = v.start_click_to_dial(str("123"), str("5559999"), str(), 20); });
        EXPECT_EQ(started, k.started) << k.name;
        int phones = 0, trunk_legs = 0, live = 0;
        for (int l = legs.first_row(); l; l = legs.next_row(l)) {
            if (get(legs, l, "ref") != std::to_string(c)) continue;
            if (!terminated(l)) live++;
            if (get(legs, l, "trunk").empty())
                phones++;
            else {
                trunk_legs++;
                EXPECT_EQ(get(legs, l, "ext"), std::to_string(ext)) << k.name;
                EXPECT_EQ(get(legs, l, "number"), "01701234567") << k.name;
            }
        }
        EXPECT_EQ(phones, k.phone_legs) << k.name;
        EXPECT_EQ(trunk_legs, k.trunk_legs) << k.name;
        if (!k.started) {
            EXPECT_EQ(live, 0) << k.name << ": a call that cannot start is hung up";
        }
        clear_bus_queues();
    }
}

// A new message calls each cell phone through the trunk, from the owner,
// ringing for cellphone_timeout seconds (20 when that is no positive
// number); nothing unless cell_mwi is "true".
TEST_F(caller, cell_phones_are_called_about_a_new_message) {
    const struct {
        const char* cell_mwi;
        const char* setting;
        size_t calls;
        const char* expires;
    } cases[] = {{"true", "7", 2, "7000"}, {"true", "", 2, "20000"}, {"false", "7", 0, ""}, {"", "7", 0, ""}};
    for (const auto& k : cases) {
        cells.delete_all();
        for (const char* number : {"01701234567", "01709999999"}) {
            int r = cells.new_row(false);
            put(cells, r, "user", std::to_string(ext));
            put(cells, r, "number", number);
        }
        ext_set("cell_mwi", k.cell_mwi);
        ctrl_write_registry(setting::cellphone_timeout, str(k.setting), false);
        int before = cobjs.size();
        start_cell_phone_mwi(ext);
        std::vector<std::string> out = sent({"CallID", "Arg1", "Expires"});
        EXPECT_EQ(static_cast<size_t>(cobjs.size() - before), k.calls) << k.cell_mwi << " " << k.setting;
        size_t timers = 0;
        for (const std::string& line : out)
            if (line.rfind("SetDialogTimeout", 0) == 0) {
                timers++;
                EXPECT_NE(line.find("Arg1=mwi Expires=" + std::string(k.expires)), std::string::npos) << line;
            }
        EXPECT_EQ(timers, k.calls) << k.cell_mwi << " " << k.setting;
        for (int l = legs.first_row(); l; l = legs.next_row(l)) legs.delete_row(l);
        for (int c = cobjs.first_row(); c; c = cobjs.next_row(c)) cobjs.delete_row(c);
    }
    ctrl_write_registry(setting::cellphone_timeout, str("20"), false);
}

TEST_F(caller, callback_asks_for_the_number_on_key_1_or_at_the_end_of_playback) {
    for (const char* trigger : {"key", "eof"}) {
        int c = caller_cobj::create(ext, user_name_addr(ext, str()), str("\"5551234\" <sip:5551234@example.com>"));
        event(c, [&](caller_cobj& v) {
            EXPECT_TRUE(v.start_callback(str("5551234"), str(std::to_string(card).c_str()),
                                         str(std::to_string(ext).c_str()), str(), 20));
        });
        std::vector<int> out_legs = legs_of(c, (std::string("cb-") + trigger + "-").c_str());
        ASSERT_EQ(out_legs.size(), 1u) << trigger;
        EXPECT_EQ(get(legs, out_legs[0], "trunk"), std::to_string(trunk)) << "through the account's dial plan";
        EXPECT_EQ(get(legs, out_legs[0], "number"), "5551234");
        std::string port = get(legs, out_legs[0], "id");
        clear_bus_queues();
        event(c, [&](caller_cobj& v) { v.on_answered(str(port.c_str())); });
        std::vector<std::string> answered = sent({"PlayFile", "PlayAlert", "StateCode", "Arg1", "Expires"});
        EXPECT_TRUE(has(answered, "space20")) << trigger;
        EXPECT_TRUE(has(answered, "PlayAlert=true StateCode=200")) << trigger;
        EXPECT_TRUE(has(answered, "Arg1=cb Expires=20000")) << trigger;
        if (std::string(trigger) == "key")
            event(c, [](caller_cobj& v) { v.on_dtmf(str("1")); });
        else
            event(c, [](caller_cobj& v) { v.on_eof(); });
        EXPECT_EQ(get(cobjs, c, "type"), "extcall") << trigger;
        EXPECT_EQ(get(cobjs, c, "iu"), std::to_string(card)) << "the card owns the outside call";
        EXPECT_EQ(get(cobjs, c, "i1"), "123") << "its credit and rates are the extension's";
        EXPECT_EQ(get(cobjs, c, "is"), "numw") << trigger;
    }
}

TEST_F(caller, camp_key_2_ends_the_call_and_key_1_rings_the_free_extension) {
    int waiting = make_extension(domain, "40", "pw");
    int r = registrations.new_row(false);
    put(registrations, r, "contact", "<sip:40@127.0.0.1:5073>");
    put(registrations, r, "tuser", std::to_string(waiting));
    put(registrations, r, "fuser", std::to_string(waiting));
    registration("<sip:123@127.0.0.1:5071>");
    for (char key : {'2', '1'}) {
        ASSERT_TRUE(start_camp_on_call(ext, user_name_addr(waiting, str()), user_name_addr(ext, str()), str("40"), 30));
        int c = 0;
        for (int row = cobjs.first_row(); row; row = cobjs.next_row(row))
            if (get(cobjs, row, "type") == "caller") c = row;
        ASSERT_NE(c, 0);
        std::vector<int> rung = legs_of(c, key == '2' ? "w" : "v");
        ASSERT_EQ(rung.size(), 1u);
        EXPECT_EQ(get(legs, rung[0], "ext"), std::to_string(waiting)) << "the waiting party is called first";
        std::string port = get(legs, rung[0], "id");
        event(c, [&](caller_cobj& v) { v.on_answered(str(port.c_str())); });
        EXPECT_TRUE(has(sent({"PlayFile"}), "aa_now_available.wav"));
        event(c, [&](caller_cobj& v) { v.on_dtmf(str(&key, 1)); });
        if (key == '2') {
            EXPECT_TRUE(terminated(rung[0]));
            put(cobjs, c, "type", "ended");
            continue;
        }
        EXPECT_EQ(get(cobjs, c, "type"), "attendant");
        EXPECT_EQ(count(sent({}), "StartDialog"), 1) << "the free extension rings";
    }
}

}  // namespace

namespace {

// Click-to-dial names the call it made by its first leg's SIP Call-ID,
// even while an older call of the same parties is still there; the
// auto-answered form dials at once and leaves no key timer behind.
TEST_F(caller, click_to_dial_returns_its_own_first_leg_and_auto_answer_arms_no_timer) {
    registration("<sip:123@127.0.0.1:5071>");
    str first = click_to_dial(ext, str("123"), str("5559999"), str());
    str second = click_to_dial(ext, str("123"), str("5559999"), str());
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_FALSE(first == second) << "the second call's own leg";
    int leg = legs.find("cid", second);
    ASSERT_NE(leg, 0);
    int c = number(get(legs, leg, "ref"));
    EXPECT_EQ(get(cobjs, c, "is"), "c2d");
    EXPECT_EQ(get(cobjs, c, "i2"), "20");
    EXPECT_EQ(get(cobjs, c, "from"), "<sip:5559999@example.com>");
    EXPECT_EQ(get(cobjs, c, "to"), "<sip:123@example.com>");
    clear_bus_queues();

    registrations.delete_all();
    EXPECT_TRUE(s(click_to_dial(ext, str("123"), str("5559999"), str())).empty()) << "no phone to ring";

    registration("<sip:123@127.0.0.1:5071>");
    str auto_id = click_to_dial_auto_answer(ext, str("123"), str("5559999"), str());
    ASSERT_FALSE(auto_id.empty());
    int auto_leg = legs.find("cid", auto_id);
    int a = number(get(legs, auto_leg, "ref"));
    put(legs, auto_leg, "id", "p1");
    clear_bus_queues();
    event(a, [](caller_cobj& v) { v.on_answered(str("p1")); });
    std::vector<std::string> out = sent({});
    EXPECT_EQ(count(out, "SetDialogTimeout"), 0) << "a timer would end the routed call";
    EXPECT_EQ(count(out, "ClearDialogTimeout"), 1) << "the ringing timer is cleared";
}

}  // namespace
