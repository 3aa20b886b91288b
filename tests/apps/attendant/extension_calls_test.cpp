// The attendant's view of a call object, the extension tests and the
// decisions of calls to an extension, driven on real tables with the
// commands for the server side read back from the queue.
#include <gtest/gtest.h>

#include <algorithm>

#include "apps/attendant/attendant_cobj.h"
#include "apps/attendant/attendant_hooks.h"
#include "apps/attendant/auto_callbacks.h"
#include "apps/common/extension_tests.h"
#include "apps/voicemail/mailbox.h"
#include "callcontrol/call_events.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "provisioning/definitions.h"
#include "settings/settings_registry.h"
#include "tests/callcontrol/event_fixture.h"
#include "webfiles/dictionary.h"
#include "webfiles/embedded_files.h"

namespace {

std::vector<std::string> mails;

class attendant : public event_test {
public:
    int callee = 0, caller = 0;

    void SetUp() override {
        event_test::SetUp();
        // The mail templates and their texts, as the server has them.
        static const bool registered = [] {
            register_embedded_files();
            return true;
        }();
        (void)registered;
        load_dictionary();
        mails.clear();
        email_recorders.queued = [](const queued_email& m) {
            mails.push_back(std::to_string(m.user) + " " + s(m.subject));
        };
        callee = make_extension(domain, "41", "pw41");
        caller = make_extension(domain, "40", "pw40");
        // The mailbox the attendant hands calls to, as the server wires it.
        use_call_app(mailbox_app);
        call_hooks.set_call_diversion = set_call_diversion;
        hooks().clear();
    }
    void TearDown() override {
        email_recorders = email_recorder_table();
        ctrl_write_registry(setting::ring180, str("false"), false);
        event_test::TearDown();
    }
    static void ext_set(int account, const char* column, const char* value) {
        put(extensions, number(get(users, account, "id")), column, value);
    }
    int registration(int account, const char* contact) {
        int r = registrations.new_row(false);
        put(registrations, r, "contact", contact);
        put(registrations, r, "callid", std::string("reg-") + contact);
        put(registrations, r, "tuser", std::to_string(account));
        put(registrations, r, "fuser", std::to_string(account));
        return r;
    }
    // A call from extension 40 on port 7, started toward the account.
    int call_from_caller(int to) {
        int c = make_primary("attendant", "7", caller);
        put(cobjs, c, "from", "<sip:40@example.com>");
        {
            attendant_cobj view(c, 0);
            view.start(to, false);
        }
        return c;
    }
    static std::vector<std::string> timers() {
        std::vector<std::string> out;
        for (const std::string& line : commands({"Arg1", "Expires"}))
            if (line.rfind("SetDialogTimeout", 0) == 0) out.push_back(line);
        return out;
    }
};

TEST_F(attendant, view_writes_back_only_changed_columns_and_nothing_once_released) {
    int c = make_call(domain);
    { attendant_cobj view(c, 0); }
    EXPECT_EQ(get(cobjs, c, "is"), "");
    EXPECT_EQ(get(cobjs, c, "i1"), "0 ");
    EXPECT_EQ(get(cobjs, c, "i5"), "0");
    EXPECT_EQ(get(cobjs, c, "i7"), "0");

    put(cobjs, c, "i1", "12 4711 x");
    {
        attendant_cobj view(c, 0);
        EXPECT_EQ(view.target, 12);
        EXPECT_EQ(s(view.dialled), "4711");
    }
    EXPECT_EQ(get(cobjs, c, "i1"), "12 4711");

    {
        attendant_cobj view(c, 0);
        view.target = 99;
        view.keys = str("123");
        view.cobj = 0;
    }
    EXPECT_EQ(get(cobjs, c, "i1"), "12 4711");
    EXPECT_EQ(get(cobjs, c, "i4"), "");

    {
        attendant_cobj view(c, 0);
        view.state = str("ringing");
        cobjs.delete_row(c);
    }
    EXPECT_FALSE(cobjs.has_row(c));
}

TEST_F(attendant, extension_tests_read_settings_exactly) {
    put(domains, domain, "mb_timeout", "30");
    struct {
        const char* mb_timeout;
        const char* mb_enable;
        int expect;
    } cases[] = {
        {" 15 ", "", 15}, {"15a", "", 30}, {"abc", "", 30}, {"", "False", 30}, {"", "false", no_mailbox_delay},
    };
    for (const auto& k : cases) {
        ext_set(callee, "mb_timeout", k.mb_timeout);
        ext_set(callee, "mb_enable", k.mb_enable);
        EXPECT_EQ(get_mb_timeout(callee), k.expect) << k.mb_timeout << " / " << k.mb_enable;
    }
    EXPECT_EQ(get_cfn_timeout(callee), 20);

    ext_set(callee, "dnd", "TRUE");
    EXPECT_FALSE(user_in_dnd(callee, 0));
    ext_set(callee, "dnd", "true");
    EXPECT_TRUE(user_in_dnd(callee, 0));
    EXPECT_TRUE(user_in_dnd(callee, caller));
    ext_set(caller, "disturb", "41");
    EXPECT_FALSE(user_in_dnd(callee, caller)) << "the caller may break the do-not-disturb";

    for (const auto& [text, anonymous] :
         std::vector<std::pair<const char*, bool>>{{"\"Anonymous\" <sip:1@x>", true},
                                                   {"sip:anonymous@anonymous.invalid", true},
                                                   {"sip:ANONYMOUS@x", false},
                                                   {"", false}})
        EXPECT_EQ(is_anonymous_caller(str(text)), anonymous) << text;

    int personal = adrbook.new_row(false);
    put(adrbook, personal, "number", "+4930123");
    put(adrbook, personal, "user", std::to_string(callee));
    put(adrbook, personal, "type", "white");
    int shared = adrbook.new_row(false);
    put(adrbook, shared, "number", "+4930123");
    put(adrbook, shared, "domain", std::to_string(domain));
    put(adrbook, shared, "type", "black");
    EXPECT_EQ(s(adrbook_number_type(callee, str("+4930123"), 0)), "white");
    EXPECT_EQ(s(adrbook_number_type(caller, str("+4930123"), 0)), "black");
    EXPECT_EQ(s(adrbook_number_type(0, str("+4930123"), domain)), "black");
    EXPECT_EQ(s(adrbook_number_type(0, str("+4930999"), domain)), "");
}

// A destination given by a caller or a setting: an account of its domain,
// else a number of at least three bytes ("+" counting as one).
TEST_F(attendant, dial_targets_need_an_account_or_a_number) {
    std::string own = "@" + get(domains, domain, "name") + ">";
    struct {
        std::string target;
        bool bad;
    } cases[] = {
        {"<sip:+1234567@foreign.example>", false}, {"<sip:12@foreign.example>", true},
        {"<sip:+12@foreign.example>", false},      {"<sip:*12345@foreign.example>", true},
        {"<sip:123-456@foreign.example>", true},   {"<sip:41" + own, false},
        {"<sip:41@foreign.example>", true},        {"<sip:@foreign.example>", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_bad_dial_target(z(c.target)), c.bad) << c.target;
}

TEST_F(attendant, ringing_code_follows_trunk_or_setting) {
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "ring180", "TRUE");
    int c = make_primary("attendant", "7");
    int leg = primary_of(c);
    EXPECT_EQ(ringing_response_code(leg), 183) << "neither trunk nor extension";
    put(legs, leg, "ext", std::to_string(caller));
    EXPECT_EQ(ringing_response_code(leg), 183);
    ctrl_write_registry(setting::ring180, str("true"), false);
    EXPECT_EQ(ringing_response_code(leg), 180);
    put(legs, leg, "trunk", std::to_string(trunk));
    EXPECT_EQ(ringing_response_code(leg), 180);
    put(trunks, trunk, "ring180", "");
    EXPECT_EQ(ringing_response_code(leg), 183) << "the trunk's own column decides";
}

TEST_F(attendant, registered_extension_rings_with_mailbox_then_noanswer_timers) {
    registration(callee, "sip:41@127.0.0.1:5071");
    int c = call_from_caller(callee);
    std::vector<std::string> t = timers();
    std::vector<std::string> armed;
    for (const std::string& line : t)
        if (line.find("Expires=") != std::string::npos) armed.push_back(line);
    ASSERT_EQ(armed.size(), 2u);
    EXPECT_EQ(armed[0], "SetDialogTimeout Arg1=mailbox Expires=20000");
    EXPECT_EQ(armed[1], "SetDialogTimeout Arg1=noanswer Expires=20000");
    EXPECT_EQ(get(cobjs, c, "is"), "noise");
    EXPECT_EQ(get(cobjs, c, "ia"), std::to_string(callee));
    EXPECT_EQ(get(cobjs, c, "state"), "alerting");
    EXPECT_EQ(legs.count("ref", str(c, 0)), 2) << "one leg rings the registration";
}

// The first decisions of a call: who is refused, and with which answer.
TEST_F(attendant, refusals_answer_the_caller_with_their_codes) {
    struct {
        const char* name;
        void (*arrange)(attendant&);
        const char* answer;
    } cases[] = {
        {"black list",
         [](attendant& t) {
             int r = adrbook.new_row(false);
             put(adrbook, r, "number", "40");
             put(adrbook, r, "user", std::to_string(t.callee));
             put(adrbook, r, "type", "black");
             t.registration(t.callee, "sip:41@127.0.0.1:5071");
         },
         "486 Black listed Number"},
        {"pcall refuses",
         [](attendant& t) {
             ext_set(t.callee, "pcall", "99");
             t.registration(t.callee, "sip:41@127.0.0.1:5071");
         },
         "403 Forbidden"},
        {"no registration, no cfd, no mailbox", [](attendant& t) { ext_set(t.callee, "mb_enable", "false"); },
         "480 Temporarily Unavailable"},
        {"do-not-disturb wins over cfa",
         [](attendant& t) {
             ext_set(t.callee, "mb_enable", "false");
             ext_set(t.callee, "dnd", "true");
             ext_set(t.callee, "cfa", "4711");
         },
         "486 Busy Here"},
        {"cfa naming the extension itself",
         [](attendant& t) {
             ext_set(t.callee, "mb_enable", "false");
             ext_set(t.callee, "cfa", "41");
         },
         "480 Temporarily Unavailable"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        for (const char* column : {"pcall", "mb_enable", "dnd", "cfa"}) ext_set(callee, column, "");
        adrbook.delete_all();
        registrations.delete_all();
        k.arrange(*this);
        clear_bus_queues();
        int c = call_from_caller(callee);
        std::vector<std::string> states;
        for (const std::string& line : commands({"CallID", "StateCode", "StateReason"}))
            if (line.rfind("SetDialogState CallID=7", 0) == 0) states.push_back(line);
        ASSERT_FALSE(states.empty());
        std::string last = states.back();
        EXPECT_NE(last.find(std::string("StateCode=") + std::string(k.answer).substr(0, 3)), std::string::npos) << last;
        EXPECT_NE(last.find(std::string("StateReason=") + (k.answer + 4)), std::string::npos) << last;
        EXPECT_EQ(legs.count("ref", str(c, 0)), 1) << "nothing rings";
    }
}

TEST_F(attendant, unanswered_call_gives_408_and_a_missed_call_mail) {
    ext_set(callee, "mb_enable", "false");
    ext_set(callee, "email_address", "41@example.com");
    put(domains, domain, "camp_enabled", "false");
    registration(callee, "sip:41@127.0.0.1:5071");
    int c = call_from_caller(callee);
    clear_bus_queues();
    {
        attendant_cobj view(c, 0);
        view.on_timeout(str("noanswer"), str());
    }
    std::string last;
    for (const std::string& line : commands({"CallID", "StateCode", "StateReason"}))
        if (line.rfind("SetDialogState CallID=7", 0) == 0) last = line;
    EXPECT_EQ(last, "SetDialogState CallID=7 StateCode=408 StateReason=Request Timeout");
    // The caller hangs up while it rings: the missed-call mail.
    int c2 = call_from_caller(callee);
    {
        attendant_cobj view(c2, 0);
        view.on_hangup(primary_of(c2), primary_of(c2));
    }
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0], std::to_string(callee) + " Missed call from 40");
    EXPECT_EQ(get(cobjs, c2, "tr"), "missed");
}

TEST_F(attendant, listed_failure_code_cancels_the_other_forks) {
    ext_set(callee, "mb_enable", "false");
    put(domains, domain, "urc", "486 603");
    put(domains, domain, "camp_enabled", "false");
    int c = make_primary("attendant", "7", caller);
    int a = add_called(c, "8", "alerting", callee);
    add_called(c, "9", "alerting", callee);
    int d = add_called(c, "10", "alerting", callee);
    put(cobjs, c, "i1", std::to_string(callee) + " 41");
    put(cobjs, c, "is", "ringing");
    {
        attendant_cobj view(c, 0);
        view.on_call_failed(response("9", 404, "Not Found"));
    }
    EXPECT_EQ(get(legs, a, "state"), "alerting") << "an unlisted code is ignored while others ring";
    {
        attendant_cobj view(c, 0);
        view.on_call_failed(response("9", 603, "Decline"));
    }
    for (int leg : {a, d}) EXPECT_EQ(get(legs, leg, "state"), "terminated");
    std::vector<std::string> states;
    for (const std::string& line : commands({"CallID", "StateCode"}))
        if (line.rfind("SetDialogState", 0) == 0) states.push_back(line);
    // The other forks are cancelled as completed elsewhere (1487), the
    // failed one is ended and the caller hears the unavailable outcome.
    std::vector<std::string> expect = {
        "SetDialogState CallID=8 StateCode=1487", "SetDialogState CallID=10 StateCode=1487",
        "SetDialogState CallID=9 StateCode=486", "SetDialogState CallID=7 StateCode=480"};
    EXPECT_EQ(states, expect);
}

// A listed code ends the ringing of a smart blind transfer as well: the
// transferring party, waiting in a call of its own, is told and gets the
// transferee back instead of the transferee hearing the extension's outcome.
TEST_F(attendant, listed_failure_code_gives_a_smart_blind_transferee_back) {
    use_call_app(attendant_app);
    ext_set(callee, "mb_enable", "false");
    put(domains, domain, "urc", "486 603");
    put(domains, domain, "camp_enabled", "false");
    int c = make_primary("attendant", "7", caller);
    int transferee = primary_of(c);
    int waiting = make_primary("starcode", "20", caller);
    put(cobjs, c, "refer_obj", std::to_string(waiting));
    std::vector<int> rings = {add_called(c, "8", "alerting", callee), add_called(c, "9", "alerting", callee),
                              add_called(c, "10", "alerting", callee)};
    put(cobjs, c, "i1", std::to_string(callee) + " 41");
    put(cobjs, c, "is", "ringing");
    clear_bus_queues();
    call_on_response(response("9", 603, "Decline"));
    std::vector<std::string> notifies, states;
    bool joined = false;
    for (const std::string& line : commands({"CallID", "StateCode", "Body"})) {
        if (line.rfind("SendNotifyDialog", 0) == 0) notifies.push_back(line);
        if (line.rfind("SetDialogState CallID=7 ", 0) == 0) states.push_back(line);
        if (line.rfind("ConnectCalls CallID=7 CallID=20", 0) == 0) joined = true;
    }
    EXPECT_EQ(notifies, (std::vector<std::string>{"SendNotifyDialog CallID=20 Body=SIP/2.0 486 Busy Here\r\n"}));
    EXPECT_TRUE(joined);
    EXPECT_EQ(get(legs, transferee, "ref"), std::to_string(waiting));
    for (int ring : rings) EXPECT_EQ(get(legs, ring, "state"), "terminated");
    for (const std::string& line : states)
        EXPECT_EQ(line.find("StateCode=4"), std::string::npos) << "the transferee hears no outcome: " << line;
}

// The forwarded leg refuses before the port of the cancelled ring has ended:
// the cancelled leg is no fork still ringing, and the caller hears the outcome.
TEST_F(attendant, refusal_of_a_forward_target_is_heard_before_the_cancelled_ring_ends) {
    ext_set(callee, "mb_enable", "false");
    put(domains, domain, "urc", "486 603");
    put(domains, domain, "camp_enabled", "false");
    int c = make_primary("attendant", "7", caller);
    int cancelled = add_called(c, "8", "terminated", callee);
    add_called(c, "9", "alerting", callee);
    put(cobjs, c, "i1", std::to_string(callee) + " 41");
    put(cobjs, c, "is", "ringing");
    {
        attendant_cobj view(c, 0);
        view.on_call_failed(response("9", 488, "Not Acceptable Here"));
    }
    std::vector<std::string> states;
    for (const std::string& line : commands({"CallID", "StateCode"}))
        if (line.rfind("SetDialogState", 0) == 0) states.push_back(line);
    std::vector<std::string> expect = {"SetDialogState CallID=9 StateCode=486",
                                       "SetDialogState CallID=7 StateCode=480"};
    EXPECT_EQ(states, expect);
    EXPECT_EQ(get(legs, cancelled, "state"), "terminated");
}

TEST_F(attendant, redirect_to_self_by_302_goes_to_the_mailbox) {
    int c = make_primary("attendant", "7", caller);
    add_called(c, "8", "alerting", callee);
    put(cobjs, c, "i1", std::to_string(callee) + " 41");
    put(cobjs, c, "is", "ringing");
    {
        attendant_cobj view(c, 0);
        view.on_call_failed(response("8", 302, "Moved", "<sip:41@example.com>"));
    }
    EXPECT_EQ(get(cobjs, c, "type"), "mailbox");
    EXPECT_EQ(get(cobjs, c, "iu"), std::to_string(callee));
    EXPECT_NE(get(cobjs, c, "diversion").find("reason=user-busy"), std::string::npos);
}

TEST_F(attendant, seven_digit_cell_match_never_makes_the_caller_the_extension) {
    int aa = add_account(domain, "800", "attendants");
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "trusted", "true");
    put(domains, domain, "seven_digits", "true");
    ext_set(callee, "mb_pin", "1234");
    int row = cells.new_row(false);
    put(cells, row, "user", std::to_string(callee));
    put(cells, row, "number", "+4930555123");
    struct {
        const char* from;
        const char* trusted;
        bool taken;
    } cases[] = {
        {"<sip:+4930555123@carrier>", "true", true},
        {"<sip:+4999555123@carrier>", "true", false},  // the last seven digits only
        {"<sip:+4930555123@carrier>", "", false},      // exact, but the trunk is not trusted
    };
    for (const auto& k : cases) {
        put(trunks, trunk, "trusted", k.trusted);
        int c = make_primary("attendant", "7");
        put(cobjs, c, "iu", std::to_string(aa));
        put(cobjs, c, "from", k.from);
        put(legs, primary_of(c), "trunk", std::to_string(trunk));
        attendant_cobj view(c, 0);
        EXPECT_EQ(view.accept_cell_phone_caller(), k.taken) << k.from << " trusted=" << k.trusted;
        EXPECT_EQ(get(legs, primary_of(c), "ext"), k.taken ? std::to_string(callee) : "");
    }
}

}  // namespace

namespace {

// A ringing call from 40 to 41 with two called legs on ports 8 and 9.
class called_party : public attendant {
public:
    int c = 0, first = 0, second = 0;

    void SetUp() override {
        attendant::SetUp();
        ext_set(callee, "mb_enable", "false");
        put(domains, domain, "camp_enabled", "false");
        c = make_primary("attendant", "7", caller);
        put(cobjs, c, "from", "<sip:40@example.com>");
        put(cobjs, c, "ia", std::to_string(callee));
        put(cobjs, c, "i1", std::to_string(callee) + " 41");
        put(cobjs, c, "is", "ringing");
        first = add_called(c, "8", "alerting", callee);
        second = add_called(c, "9", "alerting", callee);
        clear_bus_queues();
        app_calls().clear();
    }
    void key(const char* port, const char* k) {
        attendant_cobj view(c, 0);
        view.on_dtmf_ext(str(port), str(k));
    }
    std::string state() { return get(cobjs, c, "is"); }
};

TEST_F(called_party, keys_act_only_for_a_called_leg_of_the_call) {
    int other_call = make_primary("attendant", "20", caller);
    add_called(other_call, "21", "alerting", callee);
    key("7", "2");   // the caller's own leg
    key("21", "2");  // a leg of another call
    EXPECT_EQ(state(), "ringing");
    EXPECT_EQ(get(legs, first, "state"), "alerting");
    EXPECT_EQ(get(legs, second, "state"), "alerting");
    EXPECT_EQ(get(cobjs, c, "type"), "attendant");
    key("8", "12");  // not one key
    EXPECT_EQ(get(legs, second, "state"), "alerting");
}

TEST_F(called_party, reject_splits_the_keying_leg_off_and_the_caller_hears_busy) {
    put(domains, domain, "code_cm", "*55");
    key("8", "2");
    EXPECT_EQ(get(legs, second, "state"), "terminated") << "the other device stops ringing";
    int moved = number(get(legs, first, "ref"));
    EXPECT_NE(moved, c);
    EXPECT_EQ(get(cobjs, moved, "type"), "starcode");
    EXPECT_EQ(get(cobjs, moved, "leg"), std::to_string(first));
    EXPECT_EQ(app_calls(), std::vector<std::string>{"starcode " + std::to_string(moved) + " [*55] 1"});
    std::string last;
    for (const std::string& line : commands({"CallID", "StateCode"}))
        if (line.rfind("SetDialogState CallID=7", 0) == 0) last = line;
    EXPECT_EQ(last, "SetDialogState CallID=7 StateCode=486");
}

// While it rings, the answering party first hears who calls.
TEST_F(called_party, ringing_options_announce_the_callers_number) {
    struct {
        const char* from;
        const char* intro;
    } cases[] = {
        {"<sip:40@example.com>", "$a/bi_4.wav $a/bi_0.wav $a/aa_trying_to_reach.wav "},
        {"\"Ann\" <sip:0301234567@example.com>",
         "$a/bi_0.wav $a/bi_3.wav $a/bi_0.wav space10 $a/bi_1.wav $a/bi_2.wav $a/bi_3.wav space10 $a/bi_4.wav "
         "$a/bi_5.wav $a/bi_6.wav $a/bi_7.wav $a/aa_trying_to_reach.wav "},
        {"<sip:anonymous@anonymous.invalid>", "$a/aa_trying_to_reach.wav "},
    };
    for (const auto& k : cases) {
        put(cobjs, c, "from", k.from);
        attendant_cobj view(c, 0);
        std::string list = s(view.options_prompt());
        EXPECT_EQ(list.substr(0, std::string(k.intro).size()), k.intro) << k.from;
        EXPECT_NE(list.find("$a/aa_connect_call.wav"), std::string::npos) << k.from;
    }
}

TEST_F(called_party, redirect_destination_is_typed_and_star_returns_to_the_options) {
    key("8", "4");
    EXPECT_EQ(state(), "ring_regirect");
    EXPECT_EQ(commands({"CallID", "PlayFile", "PlayAlert"}).back(),
              "SetDialogState CallID=8 PlayFile=audio_en/aa_redirect_dest.wav PlayAlert=true")
        << "the called party is asked for the destination";
    key("8", "*");
    key("8", "1");
    key("8", "2");
    {
        attendant_cobj view(c, 0);
        EXPECT_EQ(s(view.redirect_to), "*12") << "a leading star belongs to the destination";
    }
    key("8", "*");
    EXPECT_EQ(state(), "ask4");
}

TEST_F(called_party, connect_key_answers_the_leg_as_internally_generated) {
    key("8", "1");
    std::vector<std::string> expect = {"answered " + std::to_string(c) + " attendant 8 internal",
                                       "video " + std::to_string(c) + " attendant"};
    EXPECT_EQ(app_calls(), expect) << "call control joins the leg";
    EXPECT_EQ(get(legs, second, "state"), "terminated");
}

TEST_F(called_party, callback_list_gets_the_caller_once) {
    ext_set(callee, "callback", "");
    for (int round = 0; round < 2; round++) {
        attendant_cobj view(c, 0);
        view.add_caller_to_callbacks();
    }
    EXPECT_EQ(get(extensions, number(get(users, callee, "id")), "callback"), "40");
    ext_set(callee, "callback", "77");
    {
        attendant_cobj view(c, 0);
        view.add_caller_to_callbacks();
    }
    EXPECT_EQ(get(extensions, number(get(users, callee, "id")), "callback"), "77 40");
    EXPECT_EQ(state(), "callback_added");
}

// The caller hangs up: a screened caller's name recording goes, and an
// extension's cell phone that was connected stays in the system in the
// call-management dialogue; a desk phone or a call not yet connected ends.
TEST_F(called_party, caller_hangup_deletes_the_name_and_keeps_a_connected_cell_phone) {
    put(domains, domain, "code_cm", "*55");
    struct {
        const char* trunk;
        const char* call_state;
        bool kept;
    } cases[] = {{"1", "connected", true}, {"", "connected", false}, {"1", "alerting", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.trunk) + " " + k.call_state);
        int call = make_primary("attendant", "27", caller);
        put(cobjs, call, "state", k.call_state);
        put(cobjs, call, "is", "connected");
        put(cobjs, call, "i2", "recordings/anonymous9.wav");
        int cell = add_called(call, "28", "connected", callee);
        put(legs, cell, "trunk", k.trunk);
        clear_bus_queues();
        app_calls().clear();
        {
            attendant_cobj view(call, 0);
            view.on_hangup(primary_of(call), primary_of(call));
        }
        std::vector<std::string> sent = commands({"Name"});
        EXPECT_NE(std::find(sent.begin(), sent.end(), "DeleteFile Name=recordings/anonymous9.wav"), sent.end());
        EXPECT_EQ(get(cobjs, call, "i2"), "");
        EXPECT_EQ(get(legs, primary_of(call), "state"), "terminated");
        int moved = number(get(legs, cell, "ref"));
        if (k.kept) {
            EXPECT_NE(moved, call);
            EXPECT_EQ(get(cobjs, moved, "type"), "starcode");
            EXPECT_EQ(primary_of(moved), cell);
            EXPECT_EQ(get(legs, cell, "state"), "connected");
            EXPECT_EQ(app_calls(), std::vector<std::string>{"starcode " + std::to_string(moved) + " [*55] 1"});
        } else {
            EXPECT_EQ(moved, call);
            EXPECT_EQ(get(legs, cell, "state"), "terminated");
            EXPECT_TRUE(app_calls().empty());
        }
    }
}

TEST_F(called_party, connected_party_keys_switch_its_recording_by_the_whole_sequence) {
    put(cobjs, c, "is", "connected");
    put(domains, domain, "record_start", "*2");
    key("8", "*");
    EXPECT_FALSE(was_logged("6 Turn recording on"));
    key("8", "2");
    EXPECT_TRUE(was_logged("6 Turn recording on"));
    {
        attendant_cobj view(c, 0);
        EXPECT_EQ(s(view.buffer), "");
    }
    key("8", "#");
    key("8", "#");
    {
        attendant_cobj view(c, 0);
        EXPECT_EQ(s(view.buffer), "##") << "a desk phone's ## parks nothing";
        view.on_timeout(str("on_dtmf_timeout"), str());
    }
    attendant_cobj view(c, 0);
    EXPECT_EQ(s(view.buffer), "");
}

}  // namespace

namespace {

// Forwarding out of the system runs as the forwarding extension: the call
// object's owner becomes that extension, whose dial plan then places the
// call, whoever called; a feature code is never followed for a caller.
TEST_F(attendant, forward_to_an_outside_number_is_placed_for_the_forwarding_extension) {
    ext_set(callee, "mb_enable", "false");
    put(domains, domain, "camp_enabled", "false");
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "name", "carrier");
    struct {
        const char* forward;
        bool from_trunk;
        const char* start;  // the application started, empty when none
    } cases[] = {
        {"91234", false, "extcall"},
        {"91234", true, "extcall"},
        {"*71", true, ""},
        {"*71", false, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.forward) + (k.from_trunk ? " from a trunk" : " from 40"));
        ext_set(callee, "cfb", k.forward);
        ext_set(callee, "dnd", "true");  // busy at once
        app_calls().clear();
        clear_bus_queues();
        int c = make_primary("attendant", "7", k.from_trunk ? 0 : caller);
        put(cobjs, c, "from", "<sip:+4930999@carrier>");
        if (k.from_trunk) put(legs, primary_of(c), "trunk", std::to_string(trunk));
        {
            attendant_cobj view(c, 0);
            view.start(callee, false);
        }
        std::vector<std::string> starts;
        for (const std::string& call : app_calls())
            if (call.rfind("start ", 0) == 0) starts.push_back(call);
        if (*k.start) {
            ASSERT_EQ(starts.size(), 1u);
            EXPECT_EQ(starts[0].substr(0, starts[0].find(' ', 6 + std::to_string(c).size() + 1)),
                      "start " + std::to_string(c) + " " + k.start);
            EXPECT_EQ(get(cobjs, c, "iu"), std::to_string(callee)) << "placed on the forwarding extension's behalf";
            EXPECT_NE(get(cobjs, c, "diversion").find("reason=user-busy"), std::string::npos);
        } else {
            EXPECT_TRUE(starts.empty());
            std::string last;
            for (const std::string& line : commands({"CallID", "StateCode"}))
                if (line.rfind("SetDialogState CallID=7", 0) == 0) last = line;
            EXPECT_EQ(last, "SetDialogState CallID=7 StateCode=480");
        }
    }
}

}  // namespace

namespace {

// Service calls are not there yet: a callback that is due is tried, logged
// and kept for the next change of state rather than lost.
TEST_F(attendant, due_callbacks_are_tried_and_kept_until_they_can_start) {
    registration(caller, "sip:40@127.0.0.1:5070");
    int row = autocallback.new_row(false);
    put(autocallback, row, "tuser", std::to_string(callee));
    put(autocallback, row, "fuser", std::to_string(caller));
    std::string tried = "5 Callback " + std::to_string(row) + ": the camp-on call could not be started";
    ext_set(caller, "dnd", "true");
    check_auto_callbacks(callee);
    EXPECT_FALSE(was_logged(tried)) << "the waiting extension is in do-not-disturb";
    ext_set(caller, "dnd", "");
    check_auto_callbacks(callee);
    EXPECT_TRUE(was_logged(tried));
    EXPECT_TRUE(autocallback.has_row(row));

    clear_log();
    put(autocallback, row, "active", "true");
    check_auto_callbacks(caller);
    EXPECT_FALSE(was_logged(tried)) << "an active row is started only by its called account";
}

}  // namespace

namespace {

TEST_F(attendant, first_provisional_answer_moves_noise_to_ringing_once) {
    registration(callee, "sip:41@127.0.0.1:5071");
    int c = call_from_caller(callee);
    EXPECT_EQ(get(cobjs, c, "is"), "noise");
    for (int round = 0; round < 2; round++) {
        clear_bus_queues();
        attendant_cobj view(c, 0);
        view.on_ringing(response("8", 180, "Ringing"));
        EXPECT_EQ(s(view.state), "ringing");
    }
    EXPECT_EQ(get(cobjs, c, "is"), "ringing");
    EXPECT_EQ(get(cobjs, c, "state"), "alerting");
}

TEST_F(attendant, ringing_timers_do_nothing_once_an_announced_party_answered) {
    ext_set(callee, "cfn", "49");
    int c = make_primary("attendant", "7", caller);
    add_called(c, "8", "connected", callee);
    put(cobjs, c, "i1", std::to_string(callee) + " 41");
    put(cobjs, c, "is", "ask4");
    for (const char* timer : {"mailbox", "noanswer", "extension"}) {
        clear_bus_queues();
        {
            attendant_cobj view(c, 0);
            view.on_timeout(str(timer), str());
        }
        EXPECT_EQ(get(cobjs, c, "is"), "ask4") << timer;
        EXPECT_TRUE(commands({"CallID"}).empty()) << timer;
    }
}

TEST_F(attendant, intercom_uses_the_auto_answer_tone_only_for_a_single_phone) {
    registration(callee, "sip:41@127.0.0.1:5071");
    ringtone_entries[str(call_info_auto_answer)];
    ringtone_entries[str(internal_ring_tone)];
    struct {
        int phones;
        const char* tone;
    } cases[] = {{1, "intercom"}, {2, "internal"}};
    for (const auto& k : cases) {
        if (k.phones == 2) registration(callee, "sip:41@127.0.0.1:5072");
        clear_bus_queues();
        int c = make_primary("attendant", "7", caller);
        {
            attendant_cobj view(c, 0);
            view.intercom_call(str("41"));
        }
        std::vector<std::string> starts;
        for (const std::string& line : commands({"AlertInfo"}))
            if (line.rfind("StartDialog", 0) == 0) starts.push_back(line);
        ASSERT_EQ(starts.size(), static_cast<size_t>(k.phones));
        for (const std::string& line : starts) EXPECT_EQ(line, std::string("StartDialog AlertInfo=") + k.tone);
        EXPECT_EQ(get(cobjs, c, "is"), "noise");
    }
    ringtone_entries.clear();
}

}  // namespace
