// New incoming calls: the number forms of trunk calls, the mapping of a
// trunk call to its account, who the caller is, the refusals (unknown
// caller, unmapped number, limits, busy CO lines) and what a created call
// holds, and the Replaces join, which must name the very dialog of an
// account the caller may take over.
#include <gtest/gtest.h>

#include "route_fixture.h"
#include "tests/callcontrol/call_recorder.h"

namespace {

class incoming_calls : public route_test {
protected:
    int nanpa = 0;

    void SetUp() override {
        route_test::SetUp();
        put(domains, domain, "country_code", "49");
        put(domains, domain, "area_code", "30");
        nanpa = add_trunk("carrier", {{"glob", "nanpa"}});
    }
    static std::string trunk_text(int trunk) { return std::to_string(trunk); }
};

TEST_F(incoming_calls, number_forms_of_trunk_calls) {
    int noplus = add_trunk("noplus", {{"glob", "noplus"}});
    int plain_tel_false = add_trunk("plain", {{"tel", "false"}});
    struct {
        int trunk;
        const char* from;
        const char* to;
        const char* uri;
        const char* want_from;
        const char* want_to;
        const char* want_uri;
        const char* caller_number;
    } cases[] = {
        {nanpa, "<sip:2125551234@carrier.net>", "<sip:2125550100@carrier.net>", "sip:2125550100@carrier.net",
         "<sip:+12125551234@carrier.net;user=phone>", "<sip:+12125550100@carrier.net;user=phone>",
         "sip:+12125550100@pbx.example;user=phone", "+12125551234"},
        // The "+" makes the caller's number global; the user part stays.
        {noplus, "<sip:4930123456@c.net>", "<sip:4930555@c.net>", "sip:03012345678@c.net",
         "<sip:4930123456@c.net;user=phone>", "<sip:4930555@c.net;user=phone>",
         "sip:+493012345678@pbx.example;user=phone", "+4930123456"},
        // No user=phone on From and To, always on the Request-URI; short
        // numbers stay as they are; a user parameter given stays.
        {plain_tel_false, "\"Ann\" <sip:123@c.net>", "<sip:0301234567@c.net;user=ip>", "sip:12345@c.net",
         "\"Ann\" <sip:123@c.net>", "<sip:+49301234567@c.net;user=ip>", "sip:12345@pbx.example;user=phone", "123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        incoming_call_info info;
        info.from = str(c.from);
        info.to = str(c.to);
        info.uri = str(c.uri);
        format_trunk_call(c.trunk, info);
        EXPECT_EQ(s(info.from), c.want_from);
        EXPECT_EQ(s(info.to), c.want_to);
        EXPECT_EQ(s(info.uri), c.want_uri);
        EXPECT_EQ(s(info.caller_number), c.caller_number);
    }
}

TEST_F(incoming_calls, a_trunk_call_reaches_its_mapped_extension_or_is_refused) {
    int ext = make_extension(domain, "100", "pw");
    // The first rule's result names no account; the second one's does.
    put(trunks, nanpa, "dial_extension", "/^\\+1212555(0100)$/\\1/ /^\\+1212555(0)(100)$/\\2/");
    dialog_state_message m = invite("30", "<sip:2125551234@carrier.net>", "<sip:2125550100@carrier.net>",
                                    "sip:2125550100@carrier.net", trunk_text(nanpa));
    accept_incoming_call(m);
    ASSERT_EQ(cobjs.size(), 1);
    int c = *cobjs.list_rows(1, 0, false).begin();
    int leg = number(get(cobjs, c, "leg"));
    // The called phone is shown the caller in global form, as a number.
    EXPECT_EQ(get(cobjs, c, "from"), "<sip:+12125551234@pbx.example;user=phone>");
    EXPECT_EQ(get(legs, leg, "trunk"), trunk_text(nanpa));
    EXPECT_EQ(get(legs, leg, "cr"), "+12125551234");
    EXPECT_EQ(get(legs, leg, "source"), "udp:127.0.0.2:5060");
    EXPECT_EQ(get(cobjs, c, "state"), "idle");
    EXPECT_EQ(call_test_hooks::starting("start").size(), 1u);
    EXPECT_EQ(call_test_hooks::starting("start")[0],
              "start " + std::to_string(c) + " attendant " + std::to_string(ext) + " ");
    std::vector<std::string> posts = to_server();
    ASSERT_GE(posts.size(), 2u);
    EXPECT_NE(posts[0].find("<sns:SetDialogCredentials>"), std::string::npos) << posts[0];
    EXPECT_NE(posts[1].find("<sns:SetCodecs><CallID>30</CallID>"), std::string::npos) << posts[1];
    clear_bus_queues();

    // A DID no rule maps is refused, and nothing is created.
    accept_incoming_call(invite("31", "<sip:2125551234@carrier.net>", "<sip:2125550199@carrier.net>",
                                "sip:2125550199@carrier.net", trunk_text(nanpa)));
    EXPECT_EQ(state_answer(), "404 Not Found");
    EXPECT_EQ(cobjs.size(), 1);
    EXPECT_GT(count_logged("could not identify user for"), 0);
    clear_bus_queues();

    // A trunk that routes unmapped numbers sends the call out.
    put(trunks, nanpa, "dialplan", "true");
    accept_incoming_call(invite("32", "<sip:2125551234@carrier.net>", "<sip:2125550199@carrier.net>",
                                "sip:2125550199@carrier.net", trunk_text(nanpa)));
    ASSERT_EQ(cobjs.size(), 2);
    int out = *cobjs.list_rows(1, 0, true).begin();
    EXPECT_EQ(call_test_hooks::starting("start").back(),
              "start " + std::to_string(out) + " extcall 0 sip:+12125550199@pbx.example;user=phone");
}

TEST_F(incoming_calls, trunk_rules_external_party_ids_and_default_accounts) {
    int ext100 = make_extension(domain, "100", "pw");
    int ext200 = make_extension(domain, "200", "pw");
    int ext300 = make_extension(domain, "300", "pw");
    put(users, ext300, "epid", "+12125550300");
    int other_domain = add_domain("branch.example");
    int remote = make_extension(other_domain, "+12125550400", "pw");
    struct {
        const char* rules;
        const char* use_epid;
        const char* global;
        const char* dialled;
        int account;  // the account the call goes to; 0: refused
    } cases[] = {
        {"200", "", "", "2125550111", ext200},                               // a plain name takes every call
        {"/^\\+1212555(0100)$/nobody/z/100", "", "", "2125550100", ext100},  // the default account
        {"/^\\+1212555(0100)$/nobody//100", "", "", "2125550100", 0},        // "100" read as the flags
        {"/^\\+1999(.*)$/\\1/ 200", "", "", "2125550100", ext200},           // no match: the next rule
        {"/^\\+1212555(....)$/\\1/", "true", "", "2125550300", ext300},      // the EPID as received wins
        {"", "", "", "2125550400", 0},                                       // global number, only the domain
        {"", "", "true", "2125550400", remote},                              // and in every domain
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        put(trunks, nanpa, "dial_extension", c.rules);
        put(trunks, nanpa, "use_epid", c.use_epid);
        put(trunks, nanpa, "global", c.global);
        clear_bus_queues();
        hooks().clear();
        std::string port = std::to_string(100 + k++);
        std::string to = std::string("<sip:") + c.dialled + "@carrier.net>";
        std::string uri = std::string("sip:") + c.dialled + "@carrier.net";
        accept_incoming_call(
            invite(port.c_str(), "<sip:2125551234@carrier.net>", to.c_str(), uri.c_str(), std::to_string(nanpa)));
        std::vector<std::string> started = call_test_hooks::starting("start");
        if (!c.account) {
            EXPECT_EQ(state_answer(), "404 Not Found");
            EXPECT_TRUE(started.empty());
            continue;
        }
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].substr(started[0].find(" attendant ")), " attendant " + std::to_string(c.account) + " ");
    }
}

TEST_F(incoming_calls, hot_desking_and_cell_phones_name_the_caller) {
    int ext100 = make_extension(domain, "100", "pw");
    int desk = make_extension(domain, "150", "pw");
    make_extension(domain, "200", "pw");
    put(extensions, number(get(users, ext100, "id")), "cfr", "150");
    put(domains, domain, "code_cfr", "*70");
    put(domains, domain, "e911", "911");
    struct {
        const char* to;
        int caller;
    } desk_cases[] = {{"200", ext100}, {"*70", desk}, {"911", desk}};
    int k = 0;
    for (const auto& c : desk_cases) {
        std::string port = std::to_string(120 + k++);
        std::string uri = std::string("sip:") + c.to + "@pbx.example";
        std::string to = "<" + uri + ">";
        accept_incoming_call(invite(port.c_str(), "<sip:150@pbx.example>", to.c_str(), uri.c_str()));
        int leg = legs.find("ext", z(std::to_string(c.caller)), "id", z(port));
        EXPECT_TRUE(leg) << c.to;
    }
    // A cell phone listed for accounts of two domains: only the domain
    // that trusts caller ids names the caller.
    int elsewhere = add_domain("other.example");
    int stranger = make_extension(elsewhere, "100", "pw");
    put(domains, domain, "trust_callerid", "true");
    for (int account : {stranger, ext100}) {
        int row = cells.new_row(false);
        put(cells, row, "number", "+12125551234");
        put(cells, row, "user", std::to_string(account));
    }
    put(trunks, nanpa, "dial_extension", "200");
    clear_bus_queues();
    hooks().clear();
    accept_incoming_call(invite("130", "<sip:2125551234@carrier.net>", "<sip:2125550100@carrier.net>",
                                "sip:2125550100@carrier.net", std::to_string(nanpa)));
    int leg = legs.find("id", str("130"));
    ASSERT_TRUE(leg);
    EXPECT_EQ(get(legs, leg, "ext"), std::to_string(ext100));
    EXPECT_EQ(get(legs, leg, "trunk"), std::to_string(nanpa));
    EXPECT_EQ(call_test_hooks::starting("diversion").size(), 1u);
    EXPECT_TRUE(was_logged("5 Trunk: Cell phone +12125551234 associated with user 100"));
    // Calling one's own number from the cell phone: the cell-phone options.
    put(trunks, nanpa, "dial_extension", "100");
    put(domains, domain, "code_cm", "*54");
    hooks().clear();
    accept_incoming_call(invite("131", "<sip:2125551234@carrier.net>", "<sip:2125550100@carrier.net>",
                                "sip:2125550100@carrier.net", std::to_string(nanpa)));
    std::vector<std::string> options = call_test_hooks::starting("starcode");
    ASSERT_EQ(options.size(), 1u);
    EXPECT_NE(options[0].find(" *54 1"), std::string::npos) << options[0];
}

TEST_F(incoming_calls, loopback_calls_take_the_form_of_the_domain_they_name) {
    incoming_call_info info;
    info.from = str("<sip:0301234567@pbx.example>");
    info.to = str("<sip:200@pbx.example>");
    info.uri = str("sip:0309876543@pbx.example");
    format_loopback_call(info);
    EXPECT_EQ(s(info.from), "<sip:+49301234567@pbx.example;user=phone>");
    EXPECT_EQ(s(info.to), "<sip:200@pbx.example;user=phone>");
    EXPECT_EQ(s(info.uri), "sip:+49309876543@pbx.example;user=phone");
    EXPECT_EQ(s(info.caller_number), "+49301234567");
    incoming_call_info nowhere;
    nowhere.from = str("<sip:0301234567@x.test>");
    nowhere.uri = str("sip:1@unknown.test");
    format_loopback_call(nowhere);
    EXPECT_EQ(s(nowhere.uri), "sip:1@unknown.test");
    EXPECT_EQ(s(nowhere.caller_number), "0301234567");
}

TEST_F(incoming_calls, who_calls) {
    int ext = make_extension(domain, "100", "pw");
    int other = make_extension(domain, "101", "pw");
    add_account(domain, "500", "attendants");
    make_extension(domain, "200", "pw");
    // An extension: its own name-addr as From.
    accept_incoming_call(invite("40", "\"X\" <sip:100@pbx.example>", "<sip:200@pbx.example>", "sip:200@pbx.example"));
    ASSERT_EQ(cobjs.size(), 1);
    int c = *cobjs.list_rows(1, 0, false).begin();
    int leg = number(get(cobjs, c, "leg"));
    EXPECT_EQ(get(legs, leg, "ext"), std::to_string(ext));
    EXPECT_EQ(get(legs, leg, "cu"), std::to_string(ext));
    EXPECT_TRUE(get(legs, leg, "trunk").empty());
    EXPECT_EQ(get(cobjs, c, "domain"), std::to_string(domain));
    clear_bus_queues();
    // The identity the port authenticated wins over From.
    dialog_state_message m = invite("41", "<sip:100@pbx.example>", "<sip:200@pbx.example>", "sip:200@pbx.example");
    m.identity = str("<sip:101@pbx.example>");
    accept_incoming_call(m);
    int leg41 = legs.find("id", str("41"));
    ASSERT_TRUE(leg41);
    EXPECT_EQ(get(legs, leg41, "ext"), std::to_string(other));
    clear_bus_queues();
    // Not an extension, and no trunk: refused.
    accept_incoming_call(invite("42", "<sip:500@pbx.example>", "<sip:200@pbx.example>", "sip:200@pbx.example"));
    EXPECT_EQ(state_answer(), "404 Not Found");
    EXPECT_TRUE(was_logged("4 Call from account 500: Not an extension"));
    EXPECT_FALSE(legs.find("id", str("42")));
    clear_bus_queues();
    // Nobody at all.
    accept_incoming_call(invite("43", "<sip:9@elsewhere.org>", "<sip:200@pbx.example>", "sip:200@pbx.example"));
    EXPECT_EQ(state_answer(), "404 Not Found");
    EXPECT_TRUE(was_logged("5 Received incoming call without trunk information and user has not been found"));
}

TEST_F(incoming_calls, limits_refuse_new_calls_but_never_an_emergency_call) {
    make_extension(domain, "100", "pw");
    make_extension(domain, "200", "pw");
    put(domains, domain, "e911", "911 112");
    auto call = [&](const char* port, const char* to) {
        clear_bus_queues();
        std::string uri = std::string("sip:") + to + "@pbx.example";
        std::string to_text = "<" + uri + ">";
        dialog_state_message m = invite(port, "<sip:100@pbx.example>", to_text.c_str(), uri.c_str());
        accept_incoming_call(m);
        return legs.find("id", str(port)) != 0;
    };
    ctrl_write_registry(setting::max_calls, str("2"), false);
    EXPECT_TRUE(call("50", "200"));
    EXPECT_TRUE(call("51", "200"));
    EXPECT_FALSE(call("52", "200"));
    EXPECT_EQ(state_answer(), "503 Service Unavailable");
    EXPECT_TRUE(was_logged("7 System has already 2 calls, rejecting additional 1 calls because of maximum 2"));
    EXPECT_TRUE(call("53", "112")) << "emergency calls pass every limit";
    ctrl_write_registry(setting::max_calls, str(), false);
    put(domains, domain, "max_calls", "3");
    EXPECT_FALSE(call("54", "200"));
    EXPECT_EQ(state_answer(), "503 Service Unavailable");
    EXPECT_TRUE(call("55", "911"));
    put(domains, domain, "max_calls", "");
    // The caller's own lines.
    put(extensions, number(get(users, users.find("type", str("extensions")), "id")), "lines", "5");
    EXPECT_TRUE(call("56", "200"));
    EXPECT_FALSE(call("57", "200"));
    EXPECT_TRUE(was_logged("5 Call Reject: Too many calls for extension 100"));
}

TEST_F(incoming_calls, busy_co_lines_answer_with_the_trunks_cobusy) {
    int trunk = add_trunk("co", {});
    make_extension(domain, "100", "pw");
    put(trunks, trunk, "dial_extension", "100");
    route_test_hooks::seize_result = -1;
    struct {
        const char* cobusy;
        const char* answer;
    } cases[] = {
        {"486 Busy Here", "486 Busy Here"}, {"302", "500 Line Unavailable"},    {"603", "603 Line Unavailable"},
        {"", "500 Line Unavailable"},       {"700 Too Large", "500 Too Large"},
    };
    for (const auto& c : cases) {
        clear_bus_queues();
        put(trunks, trunk, "cobusy", c.cobusy);
        accept_incoming_call(
            invite("60", "<sip:5551234@c.net>", "<sip:100@c.net>", "sip:100@c.net", std::to_string(trunk)));
        EXPECT_EQ(state_answer(), c.answer) << c.cobusy;
        EXPECT_EQ(cobjs.size(), 0);
    }
}

TEST_F(incoming_calls, replaces_must_name_a_dialog_the_caller_may_take_over) {
    int caller = make_extension(domain, "100", "pw");
    int owner = make_extension(domain, "200", "pw");
    make_extension(domain, "300", "pw");
    // Extension 200 talks with somebody on hold: the replaced leg is 200's.
    int x = make_call(domain);
    int held = make_leg("70", "dlg-70", "onhold", true, x);
    put(legs, held, "ext", std::to_string(owner));
    int other = make_leg("71", "dlg-71", "connected", false, x);
    put(cobjs, x, "leg", std::to_string(held));
    open_port(70, "dlg-70");
    call_ports[70].local_tag = str("ltag");
    call_ports[70].remote_tag = str("rtag");
    auto replace = [&](const char* port, const char* replaces) {
        clear_bus_queues();
        hooks().clear();
        dialog_state_message m = invite(port, "<sip:100@pbx.example>", "<sip:300@pbx.example>", "sip:300@pbx.example");
        m.replaces = str(replaces);
        accept_incoming_call(m);
        return legs.find("id", str(port));
    };
    struct {
        const char* replaces;
        const char* why;
    } refused[] = {
        {"no-such-dialog;to-tag=ltag;from-tag=rtag", "no dialog of that Call-ID"},
        {"dlg-70", "no tags"},
        {"dlg-70;to-tag=ltag;from-tag=other", "a tag that does not match"},
        {"dlg-70;to-tag=ltag;from-tag=rtag", "a dialog of another account without the pickup right"},
    };
    for (const auto& r : refused) {
        int leg = replace("72", r.replaces);
        ASSERT_TRUE(leg) << r.why;
        EXPECT_EQ(state_answer(), "404 Not Available") << r.why;
        EXPECT_EQ(get(legs, leg, "state"), "terminated") << r.why;
        EXPECT_EQ(get(legs, held, "state"), "onhold") << r.why;
        EXPECT_TRUE(call_test_hooks::starting("start").empty()) << r.why;
        legs.delete_row(leg);
        for (int c : cobjs.list_rows(db_table::no_limit, 0, false))
            if (c != x) cobjs.delete_row(c);
    }
    // With the right over 200 the new dialog takes the held one's place.
    put(extensions, number(get(users, caller, "id")), "pickups", "2*");
    int leg = replace("73", "dlg-70;to-tag=ltag;from-tag=rtag");
    ASSERT_TRUE(leg);
    EXPECT_EQ(get(legs, leg, "ref"), std::to_string(x));
    EXPECT_EQ(get(cobjs, x, "leg"), std::to_string(leg));
    EXPECT_EQ(get(legs, held, "state"), "terminated");
    std::vector<std::string> posts = to_server();
    bool connected = false;
    for (const std::string& p : posts)
        if (p.find("<sns:ConnectCalls>") != std::string::npos && p.find(">71<") != std::string::npos &&
            p.find(">73<") != std::string::npos)
            connected = true;
    EXPECT_TRUE(connected);
    ASSERT_EQ(call_control_seen.responses.size(), 1u);
    EXPECT_EQ(s(call_control_seen.responses[0].call_id), "73");
    EXPECT_EQ(call_control_seen.responses[0].code, 200);
    (void)other;
}

int group_pickup_choice = 0;

TEST_F(incoming_calls, replaces_aimed_at_a_group_leg_takes_that_very_call) {
    int caller = make_extension(domain, "100", "pw");
    int group = add_account(domain, "500", "hunts");
    put(extensions, number(get(users, caller, "id")), "pickups", "500");
    auto group_call = [&](const char* primary_port, const char* member_port, const char* member_sip) {
        int c = make_call(domain, "hunt");
        put(cobjs, c, "iu", std::to_string(group));
        put(cobjs, c, "is", "stage1");
        int p = make_leg(primary_port, (std::string("p") + primary_port).c_str(), "ringback", true, c);
        put(cobjs, c, "leg", std::to_string(p));
        make_leg(member_port, member_sip, "alerting", false, c);
        return c;
    };
    int older = group_call("60", "61", "dlg-61");
    int named = group_call("62", "63", "dlg-63");
    open_port(63, "dlg-63");
    call_ports[63].local_tag = str("ltag");
    call_ports[63].remote_tag = str("rtag");
    // The group's own pickup would choose the older call.
    group_pickup_choice = number(get(cobjs, older, "leg"));
    call_hooks.directed_pickup = [](int, int, const str&, bool) { return group_pickup_choice; };
    clear_bus_queues();
    dialog_state_message m = invite("74", "<sip:100@pbx.example>", "<sip:500@pbx.example>", "sip:500@pbx.example");
    m.replaces = str("dlg-63;to-tag=ltag;from-tag=rtag");
    accept_incoming_call(m);
    int leg = legs.find("id", str("74"));
    ASSERT_TRUE(leg);
    EXPECT_EQ(get(legs, leg, "ref"), std::to_string(named));
    EXPECT_EQ(get(cobjs, older, "is"), "stage1") << "the older call rings on";
    bool joined_to_named = false, joined_to_older = false;
    for (const std::string& p : to_server()) {
        if (p.find("<sns:ConnectCalls>") == std::string::npos || p.find(">74<") == std::string::npos) continue;
        joined_to_named = joined_to_named || p.find(">62<") != std::string::npos;
        joined_to_older = joined_to_older || p.find(">60<") != std::string::npos;
    }
    EXPECT_TRUE(joined_to_named);
    EXPECT_FALSE(joined_to_older);
    call_hooks.directed_pickup = nullptr;
}

}  // namespace
