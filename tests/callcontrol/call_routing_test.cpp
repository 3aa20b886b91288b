// Routing of dialled calls: which numbers are feature numbers and star
// codes, the loop guard, the applications by account type, speed dial,
// emergency numbers with their alert mail, the permission lists of
// intercom and cell phones, the codes that join existing calls (each only
// with the pickup right), and that a trunk caller nobody took does not go
// back out over the trunks.
#include <gtest/gtest.h>

#include "db/account_settings.h"
#include "route_fixture.h"

namespace {

class call_routing : public route_test {
protected:
    int caller = 0;
    int target = 0;

    void SetUp() override {
        route_test::SetUp();
        for (const auto& [column, code] :
             std::initializer_list<std::pair<const char*, const char*>>{{"code_park", "*85"},
                                                                        {"code_retrieve", "*86"},
                                                                        {"code_pickup", "*87"},
                                                                        {"code_c1", "*51"},
                                                                        {"code_connect", "*601"},
                                                                        {"code_return", "*69"},
                                                                        {"code_redial", "*66"},
                                                                        {"code_intercom", "*90"},
                                                                        {"code_govm", "*97"},
                                                                        {"code_callcell", "*00"},
                                                                        {"code_wakeup", "*62"},
                                                                        {"code_ob", "*55"},
                                                                        {"code_dnde", "*78"}})
            put(domains, domain, column, code);
        caller = make_extension(domain, "100", "pw");
        target = make_extension(domain, "200", "pw");
    }
    // A call of the caller with its primary leg on the port.
    int call_from_caller(const char* port) {
        int c = make_call(domain, "attendant", "<sip:100@pbx.example>", "<sip:x@pbx.example>");
        int leg = make_leg(port, (std::string("c") + port).c_str(), "", true, c);
        put(legs, leg, "ext", std::to_string(caller));
        put(cobjs, c, "leg", std::to_string(leg));
        return c;
    }
    void route(int who, int c, const char* number, const char* dialled = "") {
        hooks().clear();
        clear_bus_queues();
        std::string uri = std::string("sip:") + number + "@pbx.example";
        route_dialled_call(who, c, sip_uri(z(uri)), str(dialled));
    }
    std::string started() {
        std::vector<std::string> s = call_test_hooks::starting("start ");
        return s.empty() ? "" : s.back();
    }
    void set_ext(int account, const char* column, const char* value) {
        put(extensions, number(get(users, account, "id")), column, value);
    }
};

TEST_F(call_routing, feature_numbers_and_star_codes) {
    put(domains, domain, "e911", "911  112");
    put(domains, domain, "code_pickup", "#87");
    struct {
        const char* number;
        bool feature;
        int emergency_index;
        bool star;
    } cases[] = {
        {"*12345", true, -1, false},  // any leading star takes the feature path
        {"*85", true, -1, true},     {"*8512", true, -1, true},  {"*86", true, -1, false},  {"*601", true, -1, false},
        {"*51", true, -1, false},    {"*97", true, -1, true},    {"*9712", true, -1, true}, {"*90", true, -1, true},
        {"*90123", true, -1, true},  {"*00200", true, -1, true}, {"*55", true, -1, true},   {"#87", false, -1, false},
        {"112", true, 1, false},     {"911", true, 0, false},    {"*112", true, -1, false}, {"110", false, -1, false},
        {"", false, -1, false},      {"200", false, -1, false},
    };
    for (const auto& c : cases) {
        int index = -1;
        EXPECT_EQ(is_feature_number(domain, str(c.number), index), c.feature) << c.number;
        EXPECT_EQ(index, c.emergency_index) << c.number;
        EXPECT_EQ(is_star_code(domain, str(c.number)), c.star) << c.number;
    }
    EXPECT_TRUE(is_emergency_number(domain, str("911")));
    EXPECT_TRUE(is_domain_emergency_number(domain, str("112")));
    put(domains, domain, "e911", "");
    EXPECT_TRUE(is_emergency_number(domain, str("911")));
    EXPECT_FALSE(is_domain_emergency_number(domain, str("911")));
}

TEST_F(call_routing, the_twelfth_routing_is_a_loop) {
    int c = call_from_caller("80");
    for (int i = 0; i < 11; i++) {
        route(caller, c, "200");
        EXPECT_EQ(started(), "start " + std::to_string(c) + " attendant " + std::to_string(target) + " ") << i;
    }
    route(caller, c, "200");
    EXPECT_EQ(state_answer(), "482 Loop Detected");
    EXPECT_TRUE(started().empty());
    EXPECT_TRUE(was_logged("5 Too many redirection loops, configured 10, current 11"));
}

TEST_F(call_routing, the_destination_accounts_application_takes_the_call) {
    int hunt = add_account(domain, "300", "hunts");
    int line = add_account(domain, "400", "colines");
    int c = call_from_caller("81");
    route(caller, c, "300");
    EXPECT_EQ(started(), "start " + std::to_string(c) + " hunt 0 ");
    EXPECT_EQ(get(cobjs, c, "type"), "hunt");
    EXPECT_EQ(get(cobjs, c, "iu"), std::to_string(hunt));
    route(caller, c, "400");
    EXPECT_EQ(state_answer(), "404 Not Found") << "no application for the type";
    EXPECT_TRUE(started().empty());
    (void)line;
}

TEST_F(call_routing, speed_dial_reaches_its_stored_number) {
    auto entry = [&](const char* user, const char* code, const char* number) {
        int row = adrbook.new_row(false);
        put(adrbook, row, "domain", std::to_string(domain));
        if (*user) put(adrbook, row, "user", user);
        put(adrbook, row, "speed", code);
        put(adrbook, row, "number", number);
    };
    entry("", "*12", "5550100");
    entry("", "*13", "5550133");
    entry(std::to_string(caller).c_str(), "*12", "5550199");
    int c = call_from_caller("82");
    route(caller, c, "*12");
    EXPECT_EQ(started(), "start " + std::to_string(c) + " extcall 0 sip:5550199@pbx.example");
    EXPECT_EQ(get(cobjs, c, "to"), "\"5550199\" <sip:5550199@pbx.example>");
    bool shown = false;
    for (const std::string& p : to_server())
        if (p.find("<sns:SetDialogCID><CallID>82</CallID>") != std::string::npos) shown = true;
    EXPECT_TRUE(shown);
    route(caller, c, "*13");
    EXPECT_EQ(started(), "start " + std::to_string(c) + " extcall 0 sip:5550133@pbx.example");
    // No entry: a star code goes to the interpreter, owned by the caller.
    route(caller, c, "*78");
    EXPECT_EQ(call_test_hooks::starting("starcode"),
              std::vector<std::string>{"starcode " + std::to_string(c) + " *78 0"});
    EXPECT_EQ(get(cobjs, c, "type"), "starcode");
}

TEST_F(call_routing, emergency_numbers_alert_and_go_out_with_priority) {
    put(domains, domain, "e911", "911 112");
    add_account(domain, "112");  // never looked up
    set_ext(caller, "edest", "+4930110");
    int c = call_from_caller("83");
    route(caller, c, "112");
    EXPECT_EQ(started(), "start " + std::to_string(c) + " extcall 0 sip:+4930110@pbx.example");
    EXPECT_EQ(get(cobjs, c, "priority"), "911");
    EXPECT_EQ(get(cobjs, c, "iu"), std::to_string(caller));
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_EQ(mails()[0].substr(0, mails()[0].find(" | ")), "100 is calling 112!");
    EXPECT_EQ(mails()[0].find(" | Account 100@pbx.example is calling the emergency number 112 at "), 19u) << mails()[0];
    EXPECT_TRUE(was_logged("4 Calling emergency number +4930110 from extension 100"));
    // Without a destination the number goes out as dialled; without the
    // switch no mail.
    set_ext(caller, "edest", "");
    ctrl_write_registry(setting::email_emergency_call, str("false"), false);
    int d = call_from_caller("84");
    route(caller, d, "911");
    EXPECT_EQ(started(), "start " + std::to_string(d) + " extcall 0 sip:911@pbx.example");
    EXPECT_EQ(get(cobjs, d, "priority"), "911");
    EXPECT_EQ(mails().size(), 1u);
    ctrl_write_registry(setting::email_emergency_call, str("true"), false);
    // A caller that is no extension: routed out, no mail, no priority.
    int e = call_from_caller("85");
    route(0, e, "112");
    EXPECT_TRUE(get(cobjs, e, "priority").empty());
    EXPECT_EQ(mails().size(), 1u);
}

TEST_F(call_routing, intercom_and_cell_phones_need_permission) {
    int c = call_from_caller("86");
    struct {
        const char* picom;
        const char* pcc;
        const char* number;
        const char* taken_by;  // the hook that took the call, or "" when it fell through
    } cases[] = {
        {"", "", "*90200", ""},
        {"3*", "", "*90200", ""},
        {"2*", "", "*90200", "intercom"},
        {"", "", "*00200", ""},  // an empty pcc lets nobody ring another's cell phones
        {"", "20?", "*00200", "cell_phones"},
        {"", "", "*00100", "cell_phones"},  // one's own always
    };
    for (const auto& k : cases) {
        set_ext(caller, "picom", k.picom);
        set_ext(caller, "pcc", k.pcc);
        put(cobjs, c, "loop", "");
        route(caller, c, k.number, k.number);
        std::vector<std::string> took = call_test_hooks::starting(*k.taken_by ? k.taken_by : "intercom");
        if (*k.taken_by) {
            EXPECT_EQ(took.size(), 1u) << k.number << " " << k.picom << k.pcc;
        } else {
            EXPECT_TRUE(took.empty()) << k.number;
            EXPECT_TRUE(call_test_hooks::starting("cell_phones").empty()) << k.number;
        }
    }
    EXPECT_TRUE(was_logged("5 No permission to intercom to *90200"));
    EXPECT_TRUE(was_logged("5 No permission to call the cell phone to *00200"));
}

TEST_F(call_routing, joining_codes_need_the_pickup_right) {
    // A call ringing extension 200: its caller's leg and the ringing leg.
    int ringing = make_call(domain);
    int calling = make_leg("90", "c90", "", true, ringing);
    put(cobjs, ringing, "leg", std::to_string(calling));
    int ring = make_leg("91", "c91", "alerting", false, ringing);
    put(legs, ring, "ext", std::to_string(target));
    std::string connect = "*601" + std::to_string(ring);

    int c = call_from_caller("92");
    int own = number(get(cobjs, c, "leg"));
    route(caller, c, connect.c_str());
    EXPECT_TRUE(was_logged("5 No permission for 100 to connect to leg " + std::to_string(ring)));
    EXPECT_EQ(get(legs, own, "ref"), std::to_string(c)) << "not joined";
    EXPECT_EQ(started(), "start " + std::to_string(c) + " extcall 0 sip:" + connect + "@pbx.example");

    set_ext(caller, "pickups", "200");
    put(cobjs, c, "loop", "");
    route(caller, c, connect.c_str());
    EXPECT_EQ(get(legs, own, "ref"), std::to_string(ringing)) << "moved into the picked call";
    EXPECT_TRUE(started().empty());

    // Directed pickup: the groups' answer is joined, the other ringing
    // legs are cancelled as completed elsewhere.
    int picked = make_call(domain);
    int picked_caller = make_leg("93", "c93", "", true, picked);
    put(cobjs, picked, "leg", std::to_string(picked_caller));
    int other_ring = make_leg("94", "c94", "alerting", false, picked);
    int d = call_from_caller("95");
    int own_d = number(get(cobjs, d, "leg"));
    route_test_hooks::pickup_result = picked_caller;
    route(caller, d, "*87300");
    EXPECT_TRUE(was_logged("5 No permission for 100 to pick up calls of 300"));
    EXPECT_TRUE(call_test_hooks::starting("directed_pickup").empty());
    put(cobjs, d, "loop", "");
    route(caller, d, "*87200");
    EXPECT_EQ(call_test_hooks::starting("directed_pickup"),
              std::vector<std::string>{"directed_pickup " + std::to_string(caller) + " 200"});
    EXPECT_EQ(get(legs, own_d, "ref"), std::to_string(picked));
    EXPECT_EQ(get(legs, other_ring, "state"), "terminated");
    bool cancelled = false;
    for (const std::string& p : to_server())
        if (p.find("<CallID>94</CallID>") != std::string::npos &&
            p.find("<StateCode>1487</StateCode>") != std::string::npos)
            cancelled = true;
    EXPECT_TRUE(cancelled);
}

TEST_F(call_routing, a_trunk_caller_goes_out_only_where_its_trunk_routes_by_dial_plan) {
    int trunk = add_trunk("carrier", {});
    int c = make_call(domain);
    int leg = make_leg("96", "c96", "", true, c);
    put(cobjs, c, "leg", std::to_string(leg));
    put(legs, leg, "trunk", std::to_string(trunk));
    route(0, c, "0049301234");
    EXPECT_EQ(state_answer(), "404 Not Found");
    EXPECT_TRUE(started().empty());
    put(trunks, trunk, "dialplan", "true");
    put(cobjs, c, "loop", "");
    route(0, c, "0049301234");
    EXPECT_EQ(started(), "start " + std::to_string(c) + " extcall 0 sip:0049301234@pbx.example");
    // A caller's own call goes out, and is remembered for redial.
    int d = call_from_caller("97");
    route(caller, d, "0049301234", "<sip:0049301234@pbx.example>");
    EXPECT_EQ(started(), "start " + std::to_string(d) + " extcall 0 sip:0049301234@pbx.example");
    EXPECT_EQ(s(get_extension_setting(caller, str("call_redial"))), "<sip:0049301234@pbx.example>");
}

}  // namespace
