// The external call's view on real tables: the calling-card dialogue with
// its PIN guard, number entry with automatic completion, the trunk call
// with ringing, early media, failover and further numbers, the busy and
// error prompts, the callback, the keys during a call, and the client matter
// code or PIN a dial-plan entry asks for. The commands for
// the server side are read back from the queue.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "apps/common/app_hooks.h"
#include "apps/extcall/extcall_cobj.h"
#include "callcontrol/call_events.h"
#include "core/clock.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "tests/callcontrol/event_fixture.h"
#include "tests/log_capture.h"

namespace {

std::vector<std::string> mails;

// The timed calls the external call orders, in the order ordered.
struct ordered_call {
    int64_t due;  // milliseconds since 1970
    int account;
    str kind;
    str first;
    str second;
};
std::vector<ordered_call> timed_calls;

void record_timed_call(int64_t due, int account, const str& kind, const str& first, const str& second) {
    timed_calls.push_back(ordered_call{due, account, kind, first, second});
}

class extcall : public event_test {
public:
    int card = 0, ext = 0, ext2 = 0, plan = 0, trunk1 = 0, trunk2 = 0;

    void SetUp() override {
        event_test::SetUp();
        mails.clear();
        timed_calls.clear();
        clear_pin_guards();
        email_recorders.admin_event = [](const admin_event_email& m) { mails.push_back(s(m.subject)); };
        app_hooks.add_timed_call = record_timed_call;
        card = add_account(domain, "800", "callingcards");
        ext = make_extension(domain, "123", "pw");
        ext2 = make_extension(domain, "45", "pw");
        put(extensions, number(get(users, ext, "id")), "mb_pin", "4711");
        put(extensions, number(get(users, ext2, "id")), "mb_pin", "99");
        plan = dial_plan.new_row(false);
        put(dial_plan, plan, "name", "office");
        for (int a : {card, ext, ext2}) put(users, a, "dial_plan", std::to_string(plan));
        trunk1 = add_trunk("first", "127.0.0.2:5070");
        trunk2 = add_trunk("second", "127.0.0.3:5070");
        entry(10, trunk1, "*", "*");
        entry(20, trunk2, "*", "*");
        hooks().clear();
    }
    void TearDown() override {
        email_recorders.admin_event = nullptr;
        app_hooks.add_timed_call = nullptr;
        timed_calls.clear();
        event_test::TearDown();
    }
    int add_trunk(const char* name, const char* registrar) {
        int t = trunks.new_row(false);
        put(trunks, t, "name", name);
        put(trunks, t, "domain", std::to_string(domain));
        put(trunks, t, "reg_registrar", registrar);
        return t;
    }
    int entry(int preference, int trunk, const char* pattern, const char* replacement) {
        int e = dial_plan_entry.new_row(false);
        put(dial_plan_entry, e, "id", std::to_string(plan));
        put(dial_plan_entry, e, "preference", std::to_string(preference));
        put(dial_plan_entry, e, "trunk", std::to_string(trunk));
        put(dial_plan_entry, e, "pattern", pattern);
        put(dial_plan_entry, e, "replacement", replacement);
        return e;
    }
    // Numbers beginning 6 ask for a client matter code, those beginning 7
    // for the extension's PIN, before they go out on trunk 1.
    void code_entries() {
        put(dial_plan_entry, entry(1, trunk1, "6*", "*"), "cmc", "c");
        put(dial_plan_entry, entry(2, trunk1, "7*", "*"), "cmc", "p");
    }
    static void eof(int c) {
        extcall_cobj view(c, 0);
        view.on_eof();
    }
    void card_set(const char* column, const char* value) {
        put(callingcards, number(get(users, card, "id")), column, value);
    }
    // A calling-card call from an outside number on port 7.
    int card_call(const char* from = "<sip:5551234@example.com>") {
        int c = make_primary("extcall", next_port().c_str());
        put(cobjs, c, "iu", std::to_string(card));
        put(cobjs, c, "from", from);
        put(legs, primary_of(c), "trunk", std::to_string(trunk1));
        extcall_cobj view(c, 0);
        view.start(str());
        return c;
    }
    // Every call gets ports of its own, so that look-ups by port find it.
    std::string next_port() { return std::to_string(++ports); }
    int ports = 100;
    // The trunk leg of the call with a port of its own; returns the port.
    std::string out_port(int c) {
        int out = trunk_leg(c);
        std::string port = "o" + next_port();
        put(legs, out, "id", port);
        return port;
    }
    int extension_call(const char* dialled) {
        int c = make_primary("extcall", next_port().c_str(), ext);
        put(cobjs, c, "iu", std::to_string(ext));
        extcall_cobj view(c, 0);
        view.start(str(dialled));
        return c;
    }
    static void keys(int c, const std::string& sequence) {
        for (char k : sequence) {
            extcall_cobj view(c, 0);
            view.on_dtmf(str(&k, 1));
        }
    }
    static std::string state_of(int c) { return get(cobjs, c, "is"); }
    // The prompts and timers sent to the server side since the last clear.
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
    static int start_dialogs() {
        int n = 0;
        for (const std::string& l : commands({})) n += l == "StartDialog";
        return n;
    }
    int trunk_leg(int c) {
        int found = 0;
        for (int l = legs.first_row(); l; l = legs.next_row(l))
            if (get(legs, l, "ref") == std::to_string(c) && !get(legs, l, "trunk").empty() && l != primary_of(c))
                found = l;
        return found;
    }
};

TEST(autodial, completion_rules_of_number_entry) {
    struct {
        const char* digits;
        const char* rule;
        autodial_result expect;
    } cases[] = {
        {"2125550199", "nanpa", autodial_result::now},
        {"212555019", "nanpa", autodial_result::not_yet},
        {"12125550199", "nanpa", autodial_result::now},
        {"1212555019", "nanpa", autodial_result::not_yet},
        {"911", "nanpa", autodial_result::now},
        {"111", "nanpa", autodial_result::not_yet},
        {"011", "nanpa", autodial_result::after_pause},
        {"01149301", "nanpa", autodial_result::after_pause},
        {"15551234", "nanpa", autodial_result::now},
        {"14151234", "nanpa", autodial_result::not_yet},
        {"49301234", "row", autodial_result::after_pause},
        {"2125550199", "", autodial_result::not_yet},
        {"2125550199", "NANPA", autodial_result::not_yet},
    };
    for (const auto& k : cases)
        EXPECT_EQ(autodial_rule(str(k.digits), str(k.rule)), k.expect) << k.digits << " / " << k.rule;
}

TEST_F(extcall, calling_card_pin_number_and_trunk_call_keep_secrets_out_of_the_row) {
    int c = card_call();
    EXPECT_EQ(state_of(c), "enter_extension");
    EXPECT_EQ(get(cobjs, c, "state"), "connected") << "a card without callback answers";
    EXPECT_TRUE(has(sent({"PlayFile", "StateCode"}), "ex_enter_extension_number.wav"));

    keys(c, "123");
    EXPECT_EQ(state_of(c), "enter_pin");
    EXPECT_EQ(get(cobjs, c, "i1"), "123");
    keys(c, "47");
    keys(c, "11");
    EXPECT_EQ(state_of(c), "numw");
    keys(c, "4930");
    EXPECT_EQ(get(cobjs, c, "i2"), "") << "the PIN is never written to the row";
    EXPECT_EQ(get(cobjs, c, "i6"), "") << "nor the keyed digits";
    for (int r = cobjs.first_row(); r; r = cobjs.next_row(r))
        for (const char* column : {"if", "i1", "i3", "i4", "i5", "i7"})
            EXPECT_EQ(get(cobjs, r, column).find("4711"), std::string::npos) << column;
    clear_bus_queues();
    keys(c, "#");
    EXPECT_EQ(state_of(c), "noise");
    EXPECT_EQ(get(cobjs, c, "i3"), "4930");
    EXPECT_EQ(start_dialogs(), 1);
    int out = trunk_leg(c);
    ASSERT_NE(out, 0);
    EXPECT_EQ(get(legs, out, "trunk"), std::to_string(trunk1));
    EXPECT_EQ(get(legs, out, "cu"), std::to_string(card)) << "the completed number is placed for the card";
}

TEST_F(extcall, shortest_extension_waits_while_a_longer_one_can_match) {
    int twelve = make_extension(domain, "12", "pw");
    put(extensions, number(get(users, twelve, "id")), "mb_pin", "1");
    struct {
        const char* keyed;
        bool timeout;
        const char* state;
        const char* account;
    } cases[] = {
        {"12", false, "enter_extension", ""},  // 123 can still follow
        {"123", false, "enter_pin", "123"},   {"12#", false, "enter_pin", "12"},
        {"12", true, "enter_pin", "12"},      {"45", false, "enter_pin", "45"},  // nothing longer: at once
    };
    for (const auto& k : cases) {
        int c = card_call();
        clear_bus_queues();
        keys(c, k.keyed);
        if (!strcmp(k.keyed, "12") && !k.timeout) {
            EXPECT_TRUE(has(sent({"Arg1", "Expires"}), "SetDialogTimeout Arg1=ext-input Expires=3000")) << k.keyed;
        }
        if (k.timeout) {
            extcall_cobj view(c, 0);
            view.on_timeout(str("ext-input"), str(), primary_of(c));
        }
        EXPECT_EQ(state_of(c), k.state) << k.keyed << (k.timeout ? " + timeout" : "");
        EXPECT_EQ(get(cobjs, c, "i1"), k.account) << k.keyed;
    }
}

TEST_F(extcall, three_wrong_pins_end_the_call_and_lock_the_account) {
    int c = card_call();
    keys(c, "123");
    keys(c, "0000");
    EXPECT_EQ(state_of(c), "wrong_pin");
    keys(c, "12#");  // "#" starts over
    EXPECT_EQ(state_of(c), "wrong_pin");
    keys(c, "1111");
    EXPECT_TRUE(mails.empty());
    clear_bus_queues();
    keys(c, "2222");
    EXPECT_EQ(mails, (std::vector<std::string>{"PIN access locked"}));
    EXPECT_TRUE(has(sent({"StateCode"}), "StateCode=403")) << "the third wrong PIN ends the call";

    // Even the right PIN is refused while the lock lasts, in a new call.
    int again = card_call();
    keys(again, "123");
    clear_bus_queues();
    keys(again, "4711");
    EXPECT_NE(state_of(again), "numw");
    EXPECT_TRUE(has(sent({"StateCode"}), "StateCode=403"));

    // Another account's PIN still works, and a success resets its count.
    int other = card_call();
    keys(other, "45");
    keys(other, "98");
    keys(other, "99");
    EXPECT_EQ(state_of(other), "numw");
}

TEST_F(extcall, known_cell_phone_still_asks_for_the_pin_when_caller_ids_are_trusted) {
    put(domains, domain, "trust_callerid", "true");
    int cell = cells.new_row(false);
    put(cells, cell, "number", "5551234");
    put(cells, cell, "user", std::to_string(ext));
    int c = card_call("<sip:5551234@example.com>");
    EXPECT_EQ(state_of(c), "enter_pin");
    EXPECT_EQ(get(cobjs, c, "i1"), "123");
    keys(c, "4711");
    EXPECT_EQ(state_of(c), "numw");
}

TEST_F(extcall, number_entry_completes_by_rule_by_pause_or_by_pound) {
    struct {
        const char* rule;
        const char* keyed;
        const char* state;
        bool pause_timer;
    } cases[] = {
        {"nanpa", "2125550199", "noise", false},
        {"nanpa", "011493", "num", true},
        {"row", "4930", "num", true},
        {"", "4930", "num", false},
        {"", "4930#", "noise", false},
        {"", "#", "num", false},
    };
    for (const auto& k : cases) {
        card_set("autodial", k.rule);
        int c = card_call();
        keys(c, "123");
        keys(c, "4711");
        {
            extcall_cobj view(c, 0);
            view.state = str("num");
        }
        clear_bus_queues();
        keys(c, k.keyed);
        std::vector<std::string> lines = sent({"Arg1", "Arg2", "Expires"});
        EXPECT_EQ(state_of(c), k.state) << k.rule << " " << k.keyed;
        EXPECT_EQ(has(lines, "SetDialogTimeout Arg1=send-input Arg2=# Expires=5000"), k.pause_timer)
            << k.rule << " " << k.keyed;
        if (k.pause_timer) {
            extcall_cobj view(c, 0);
            view.on_timeout(str("send-input"), str("#"), primary_of(c));
            EXPECT_EQ(s(view.state), "noise") << k.rule << " " << k.keyed;
        }
    }
}

TEST_F(extcall, speed_dial_codes_of_the_owner_then_of_the_domain) {
    int shared = adrbook.new_row(false);
    put(adrbook, shared, "domain", std::to_string(domain));
    put(adrbook, shared, "speed", "*12");
    put(adrbook, shared, "number", "4930111");
    struct {
        const char* keyed;
        const char* number;
        const char* state;
    } cases[] = {{"*12#", "4930111", "noise"}, {"*99#", "", "error"}, {"*493012#", "493012", "noise"}};
    for (const auto& k : cases) {
        int c = card_call();
        keys(c, "123");
        keys(c, "4711");
        keys(c, k.keyed);
        EXPECT_EQ(state_of(c), k.state) << k.keyed;
        if (*k.number) {
            EXPECT_EQ(get(cobjs, c, "i3"), k.number) << k.keyed;
        }
    }
}

TEST_F(extcall, ringing_early_media_and_answer) {
    struct {
        const char* before;
        bool sdp;
        bool ignore_sdp;
        const char* after;
    } cases[] = {
        {"noise", true, false, "ringing2"},    {"noise", false, false, "ringing1"},
        {"ringing1", true, false, "ringing2"}, {"ringing1", false, false, "ringing1"},
        {"ringing2", true, false, "ringing2"}, {"connected", true, false, "connected"},
        {"noise", true, true, "ringing1"},
    };
    for (const auto& k : cases) {
        put(trunks, trunk1, "ignore_18x_sdp", k.ignore_sdp ? "true" : "");
        int c = extension_call("4930");
        {
            extcall_cobj view(c, 0);
            view.state = str(k.before);
        }
        std::string port = out_port(c);
        clear_bus_queues();
        dialog_response r = response(port.c_str(), 183);
        r.has_sdp = k.sdp;
        {
            extcall_cobj view(c, 0);
            view.on_ringing(r);
        }
        EXPECT_EQ(state_of(c), k.after) << k.before << (k.sdp ? " sdp" : "") << (k.ignore_sdp ? " ignored" : "");
        std::vector<std::string> lines = sent({"PlayFile"});
        if (std::string(k.after) == "ringing2" && std::string(k.before) != "ringing2") {
            EXPECT_TRUE(has(lines, "ConnectCalls")) << k.before;
        }
        if (std::string(k.after) == "ringing1" && std::string(k.before) == "noise") {
            EXPECT_TRUE(has(lines, "ringback.wav")) << k.before;
        }
    }
    int c = extension_call("4930");
    {
        extcall_cobj view(c, 0);
        view.on_answered(response("9", 200));
        EXPECT_TRUE(view.is_connected());
    }
    EXPECT_EQ(get(cobjs, c, "state"), "connected");
}

TEST_F(extcall, failures_try_the_next_trunk_then_the_further_numbers) {
    put(trunks, trunk1, "failover", "always");
    put(trunks, trunk2, "failover", "always");
    int c = extension_call("100");
    {
        extcall_cobj view(c, 0);
        view.further = str("200 300");
    }
    EXPECT_EQ(get(cobjs, c, "i3"), "100 200 300");
    struct {
        int trunk;
        const char* i3;
    } steps[] = {{trunk2, "100 200 300"}, {trunk1, "200 300"}, {trunk2, "200 300"}, {trunk1, "300"}};
    for (const auto& step : steps) {
        int failed = trunk_leg(c);
        put(legs, failed, "id", "9");
        {
            extcall_cobj view(c, 0);
            view.on_call_failed(503, str("Service Unavailable"), str("9"));
        }
        legs.delete_row(failed);
        int next = trunk_leg(c);
        ASSERT_NE(next, 0);
        EXPECT_EQ(get(legs, next, "trunk"), std::to_string(step.trunk)) << step.i3;
        EXPECT_EQ(get(cobjs, c, "i3"), step.i3);
    }
    // With nothing left the unanswered caller hears the failure's code.
    put(trunks, trunk2, "failover", "");
    int failed = trunk_leg(c);
    put(legs, failed, "id", "9");
    for (int i = 0; i < 2; i++) {
        clear_bus_queues();
        extcall_cobj view(c, 0);
        view.on_call_failed(503, str("Service Unavailable"), str("9"));
        legs.delete_row(failed);
        failed = trunk_leg(c);
        if (failed) put(legs, failed, "id", "9");
    }
    EXPECT_TRUE(has(commands({"StateCode"}), "StateCode=503"));
}

TEST_F(extcall, answered_dialogue_hears_busy_or_error_and_is_hung_up_after_the_prompt) {
    struct {
        int code;
        bool extension_over_trunk;
        const char* state;
        const char* after_prompt;
    } cases[] = {
        {486, false, "busy", "hangup"},
        {404, false, "error", "hangup"},
        {486, true, "busy", "num"},
    };
    for (const auto& k : cases) {
        int c = card_call();
        keys(c, "123");
        keys(c, "4711");
        if (k.extension_over_trunk) put(legs, primary_of(c), "ext", std::to_string(ext));
        keys(c, "4930#");
        std::string port = out_port(c);
        clear_bus_queues();
        {
            extcall_cobj view(c, 0);
            view.on_call_failed(k.code, str("Busy Here"), str(port.c_str()));
        }
        EXPECT_EQ(state_of(c), k.state) << k.code;
        EXPECT_TRUE(has(sent({"Arg1", "Expires"}), "SetDialogTimeout Arg1=hang-up Expires=30000")) << k.code;
        for (int i = 0; i < 3; i++) {
            extcall_cobj view(c, 0);
            view.on_eof();
        }
        std::vector<std::string> lines = sent({"StateCode"});
        if (std::string(k.after_prompt) == "hangup") {
            EXPECT_TRUE(has(lines, "StateCode=486")) << k.code;
        } else {
            EXPECT_EQ(state_of(c), k.after_prompt) << k.code;
        }
    }
}

TEST_F(extcall, client_matter_code_is_asked_before_the_number_goes_out) {
    code_entries();
    // The owner's address book has a speed-dial row without a code: no
    // code keyed must not pass as one of its known codes.
    int speed = adrbook.new_row(false);
    put(adrbook, speed, "user", std::to_string(ext));
    put(adrbook, speed, "speed", "*12");
    int known = adrbook.new_row(false);
    put(adrbook, known, "user", std::to_string(ext));
    put(adrbook, known, "cmc", "555");
    struct {
        const char* cmcmode;
        const char* keyed;
        const char* state;  // after the keys
        const char* cmc;    // the call's accepted code
    } cases[] = {
        {"4", "123", "ac", ""},          {"4", "1234", "wait", "1234"}, {"4", "12*3456", "wait", "3456"},
        {"4", "A12B34", "wait", "1234"}, {"#", "77#", "wait", "77"},    {"", "556#", "wac", ""},
        {"", "555#", "wait", "555"},     {"", "#", "wac", ""},          {"", "556#5", "ac", ""},
    };
    for (const auto& k : cases) {
        put(domains, domain, "cmcmode", k.cmcmode);
        clear_bus_queues();
        int c = extension_call("61234");
        std::vector<std::string> lines = sent({"PlayFile", "StateCode"});
        EXPECT_EQ(state_of(c), "ac") << k.cmcmode;
        EXPECT_EQ(get(cobjs, c, "state"), "idle") << "the question goes out as early media";
        EXPECT_TRUE(has(lines, "ex_enter_customer_id.wav StateCode=183")) << k.cmcmode;
        EXPECT_EQ(start_dialogs(), 0) << k.cmcmode;
        keys(c, k.keyed);
        EXPECT_EQ(state_of(c), k.state) << k.cmcmode << " " << k.keyed;
        EXPECT_EQ(get(cobjs, c, "cmc"), k.cmc) << k.cmcmode << " " << k.keyed;
        EXPECT_EQ(get(cobjs, c, "i6"), "") << "keyed digits stay out of the row";
        if (std::string(k.state) != "wait") continue;
        // The hold prompt, then the number goes out with the code kept.
        EXPECT_TRUE(has(sent({"PlayFile"}), "pb_hold.wav")) << k.keyed;
        eof(c);
        EXPECT_EQ(state_of(c), "noise") << k.keyed;
        EXPECT_EQ(start_dialogs(), 1) << k.keyed;
        EXPECT_EQ(get(legs, trunk_leg(c), "trunk"), std::to_string(trunk1));
        EXPECT_EQ(get(cobjs, c, "cmc"), k.cmc);
    }

    // The prompts: the confirmation key only when codes have no fixed
    // length; a refused code is announced, then asked again.
    put(domains, domain, "cmcmode", "");
    clear_bus_queues();
    int c = extension_call("61234");
    for (int i = 0; i < 2; i++) eof(c);
    EXPECT_TRUE(has(sent({"PlayFile"}), "code_pound_confirm.wav"));
    keys(c, "9#");
    EXPECT_EQ(state_of(c), "wac");
    for (int i = 0; i < 2; i++) eof(c);
    EXPECT_EQ(state_of(c), "ac");
    // A key in "wac" counts towards the next code.
    keys(c, "9#");
    keys(c, "5");
    EXPECT_EQ(state_of(c), "ac");
    keys(c, "55#");
    EXPECT_EQ(state_of(c), "wait");
    EXPECT_EQ(get(cobjs, c, "cmc"), "555");

    // Numbers of entries without a question, and owners that are no
    // extension, go out at once.
    EXPECT_EQ(state_of(extension_call("4930")), "noise");
    int from_card = make_primary("extcall", next_port().c_str());
    put(cobjs, from_card, "iu", std::to_string(card));
    {
        extcall_cobj view(from_card, 0);
        view.start(str("61234"));
    }
    EXPECT_EQ(state_of(from_card), "noise");
}

TEST_F(extcall, pin_is_asked_before_the_number_goes_out) {
    code_entries();
    struct {
        const char* keyed;
        const char* state;
    } cases[] = {
        {"471", "ap"},       {"4711", "wait"},    {"0000", "wap"},   {"47#", "wap"},
        {"47*4711", "wait"}, {"4A7B1C1", "wait"}, {"0000471", "ap"}, {"00004711", "wait"},
    };
    for (const auto& k : cases) {
        clear_pin_guards();
        clear_bus_queues();
        int c = extension_call("71234");
        EXPECT_EQ(state_of(c), "ap");
        EXPECT_TRUE(has(sent({"PlayFile"}), "ex_enter_access_code.wav"));
        keys(c, k.keyed);
        EXPECT_EQ(state_of(c), k.state) << k.keyed;
        EXPECT_EQ(get(cobjs, c, "i2"), "") << "the PIN stays out of the row";
        EXPECT_EQ(get(cobjs, c, "i6"), "");
        EXPECT_EQ(start_dialogs(), 0) << k.keyed;
        if (std::string(k.state) == "wap") {
            EXPECT_TRUE(has(sent({"PlayFile"}), "ex_wrong_pin_try_again.wav")) << k.keyed;
            for (int i = 0; i < 2; i++) eof(c);
            EXPECT_EQ(state_of(c), "ap") << "the wrong PIN's prompt returns to the question";
        }
        if (std::string(k.state) != "wait") continue;
        eof(c);
        EXPECT_EQ(state_of(c), "noise") << k.keyed;
        EXPECT_EQ(start_dialogs(), 1) << k.keyed;
        EXPECT_EQ(get(cobjs, c, "i3"), "71234");
    }
}

TEST_F(extcall, wrong_pins_before_a_number_lock_the_same_pin_access_as_the_card) {
    code_entries();
    int c = extension_call("71234");
    keys(c, "0000");
    keys(c, "1111");
    EXPECT_EQ(state_of(c), "wap");
    EXPECT_TRUE(mails.empty());
    clear_bus_queues();
    keys(c, "2222");
    EXPECT_EQ(mails, (std::vector<std::string>{"PIN access locked"}));
    EXPECT_TRUE(has(sent({"StateCode"}), "StateCode=403")) << "the third wrong PIN ends the call";
    EXPECT_EQ(start_dialogs(), 0);

    // The right PIN is refused while the lock lasts, here and on the card.
    int again = extension_call("71234");
    clear_bus_queues();
    keys(again, "4711");
    EXPECT_NE(state_of(again), "wait");
    EXPECT_TRUE(has(sent({"StateCode"}), "StateCode=403"));
    int by_card = card_call();
    keys(by_card, "123");
    clear_bus_queues();
    keys(by_card, "4711");
    EXPECT_NE(state_of(by_card), "numw");
    EXPECT_TRUE(has(sent({"StateCode"}), "StateCode=403"));

    // Two wrong card PINs and one wrong dial-plan PIN make three as well.
    clear_pin_guards();
    mails.clear();
    int card1 = card_call();
    keys(card1, "123");
    keys(card1, "0000");
    keys(card1, "1111");
    int pin_call = extension_call("71234");
    keys(pin_call, "2222");
    EXPECT_EQ(mails, (std::vector<std::string>{"PIN access locked"}));
}

TEST_F(extcall, callback_card_orders_a_timed_callback) {
    card_set("callback", "true");
    struct {
        const char* keyed;
        const char* to;
    } cases[] = {{"1", "5551234"}, {"2", ""}, {"24930#", "4930"}, {"3", ""}};
    for (const auto& k : cases) {
        timed_calls.clear();
        int c = card_call();
        EXPECT_EQ(get(cobjs, c, "state"), "idle") << "a callback card leaves the call unanswered";
        keys(c, "123");
        keys(c, "4711");
        EXPECT_EQ(state_of(c), "cb1");
        int64_t now = static_cast<int64_t>(ms_timestamp().value);
        keys(c, k.keyed);
        if (!*k.to) {
            EXPECT_TRUE(timed_calls.empty()) << k.keyed;
            continue;
        }
        ASSERT_EQ(timed_calls.size(), 1u) << k.keyed;
        EXPECT_NEAR(static_cast<double>(timed_calls[0].due - now) / 1000, 10.0, 1.0);
        EXPECT_EQ(s(timed_calls[0].kind), "callback");
        EXPECT_EQ(s(timed_calls[0].first), k.to);
        EXPECT_EQ(timed_calls[0].account, ext);
        EXPECT_EQ(s(timed_calls[0].second), std::to_string(card));
    }
}

TEST_F(extcall, keys_during_the_call_end_it_or_switch_recording) {
    put(domains, domain, "record_start", "*1");
    int c = card_call();
    keys(c, "123");
    keys(c, "4711");
    keys(c, "4930#");
    {
        extcall_cobj view(c, 0);
        view.on_answered(response("9", 200));
    }
    int out = trunk_leg(c);
    ASSERT_NE(out, 0);
    keys(c, "*1");
    EXPECT_EQ(state_of(c), "connected") << "no recording without an extension on the caller's leg";
    keys(c, "4711");
    EXPECT_EQ(state_of(c), "connected") << "keys since the last clear are compared as a whole";
    int again = card_call();
    keys(again, "123");
    keys(again, "4711");
    keys(again, "4930#");
    {
        extcall_cobj view(again, 0);
        view.on_answered(response("9", 200));
    }
    clear_bus_queues();
    keys(again, "4711");
    EXPECT_EQ(state_of(again), "numw");
    EXPECT_TRUE(has(sent({"StateCode"}), "StateCode=486")) << "the called party is hung up";
}

TEST_F(extcall, unknown_key_texts_and_illegal_states) {
    int c = card_call();
    {
        log_capture log;
        extcall_cobj view(c, 0);
        view.on_dtmf(str("12"));
        EXPECT_TRUE(log.has("Received unknown DTMF 12"));
        view.state = str("nonsense");
        EXPECT_EQ(s(view.state_prompt()), "");
        EXPECT_TRUE(log.has("Extcall: Illegal state nonsense"));
    }
}

}  // namespace
