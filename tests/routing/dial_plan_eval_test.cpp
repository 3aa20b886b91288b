// The dial-plan evaluation against the table store: preference order and
// start preference, entry kinds (deny, extension, loopback, trunk), the
// trunk checks, CO lines, plan choice and fallbacks, the applications'
// internal-only default plan, the rule cache, the trunk number format, and
// the client-matter-code mode of the entry a destination matches.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "callcontrol/call_hooks.h"
#include "email/email_client.h"
#include "routing/co_lines.h"
#include "routing/dial_plan_eval.h"
#include "tests/db/db_fixture.h"

namespace {

std::vector<admin_event_email> eval_mails;
void eval_record_mail(const admin_event_email& mail) { eval_mails.push_back(mail); }

using db_test::add_account;
using db_test::add_domain;
using db_test::get;
using db_test::put;

// The service flags the applications' answer holds on; the dial plans ask
// it and never read the flag's row.
std::set<int> flags_on;

class dial_plan_eval : public db_test::root_fixture {
protected:
    int domain = 0;
    int caller = 0;
    int plan = 0;
    int trunk1 = 0, trunk2 = 0;

    void SetUp() override {
        db_test::root_fixture::SetUp();
        domain = add_domain("pbx.example");
        caller = add_account(domain, "101");
        plan = dial_plan.new_row(false);
        put(dial_plan, plan, "name", "office");
        put(dial_plan, plan, "domain", std::to_string(domain));
        put(users, caller, "dial_plan", std::to_string(plan));
        trunk1 = add_trunk("first", "carrier1.example");
        trunk2 = add_trunk("second", "carrier2.example:5070");
        clear_dial_rule_cache();
        forget_co_line_mails();
        flags_on.clear();
        call_hooks.service_flag_on = [](int account) { return flags_on.count(account) != 0; };
    }
    void TearDown() override {
        call_hooks.service_flag_on = nullptr;
        db_test::root_fixture::TearDown();
    }
    int add_trunk(const char* name, const char* registrar) {
        int t = trunks.new_row(false);
        put(trunks, t, "name", name);
        put(trunks, t, "domain", std::to_string(domain));
        put(trunks, t, "reg_registrar", registrar);
        return t;
    }
    int entry(int preference, const std::string& trunk, const char* pattern, const char* replacement, int in_plan = 0) {
        int e = dial_plan_entry.new_row(false);
        put(dial_plan_entry, e, "id", std::to_string(in_plan ? in_plan : plan));
        put(dial_plan_entry, e, "preference", std::to_string(preference));
        put(dial_plan_entry, e, "trunk", trunk);
        put(dial_plan_entry, e, "pattern", pattern);
        put(dial_plan_entry, e, "replacement", replacement);
        return e;
    }
    int eval(const char* user, dial_plan_decision& d, int start = dial_plan_all_entries, int account = -1,
             int co_line = 0) {
        return evaluate_dial_plan(account < 0 ? caller : account, str("sip:") + str(user) + str("@pbx.example"),
                                  co_line, 0, start, d);
    }
};

TEST_F(dial_plan_eval, nine_star_goes_out_on_the_trunk_as_zero_star) {
    entry(10, std::to_string(trunk1), "9*", "0*");
    dial_plan_decision d;
    EXPECT_EQ(eval("91234", d), dial_plan_routed);
    EXPECT_EQ(d.trunk, trunk1);
    EXPECT_EQ(s(d.target), "sip:01234@carrier1.example;user=phone");
    EXPECT_EQ(d.preference, 10);
    EXPECT_FALSE(d.loopback);
    EXPECT_EQ(eval("81234", d), dial_plan_no_route);
    EXPECT_EQ(s(d.target), "sip:01234@carrier1.example;user=phone") << "the target is left as it was";
}

TEST_F(dial_plan_eval, entries_by_preference_and_start_preference) {
    int a = entry(10, std::to_string(trunk1), "9*", "0*");
    entry(5, std::to_string(trunk2), "9*", "00*");
    entry(10, std::to_string(trunk2), "9*", "*");
    dial_plan_decision d;
    EXPECT_EQ(eval("912", d), dial_plan_routed);
    EXPECT_EQ(s(d.target), "sip:0012@carrier2.example:5070;user=phone");
    EXPECT_EQ(eval("912", d, 5), dial_plan_routed);
    EXPECT_EQ(d.trunk, trunk1);
    EXPECT_EQ(eval("912", d, 10), dial_plan_no_route);
    // Skipping the first entry of preference 10 reaches the second.
    put(dial_plan_entry, a, "dis", "true");
    EXPECT_EQ(eval("912", d, 5), dial_plan_routed);
    EXPECT_EQ(s(d.target), "sip:12@carrier2.example:5070;user=phone");
}

TEST_F(dial_plan_eval, trunk_checks_skip_to_the_next_entry) {
    struct {
        const char* column;
        const char* value;
    } blocks[] = {{"dis", "true"}, {"type", "register"}};
    for (const auto& b : blocks) {
        dial_plan_entry.delete_all();
        put(trunks, trunk1, "dis", "");
        put(trunks, trunk1, "type", "");
        entry(1, std::to_string(trunk1), "9*", "0*");
        entry(2, "0", "9*", "0*");
        entry(3, "abc", "9*", "0*");
        entry(4, std::to_string(trunk2), "9*", "0*");
        put(trunks, trunk1, b.column, b.value);
        dial_plan_decision d;
        EXPECT_EQ(eval("91", d), dial_plan_routed) << b.column;
        EXPECT_EQ(d.trunk, trunk2) << b.column;
    }
    put(trunks, trunk1, "status", "200");
    dial_plan_decision d;
    EXPECT_EQ(eval("91", d), dial_plan_routed);
    EXPECT_EQ(d.trunk, trunk1) << "a registered registering trunk is taken";
}

TEST_F(dial_plan_eval, deny_extension_and_loopback_entries) {
    int other = add_domain("other.example");
    add_account(other, "200");
    add_account(domain, "300");
    entry(1, "-", "110", "");
    entry(2, "+", "2xx", "\\1");
    entry(3, "+", "3xx", "\\1");
    entry(4, "*", "4*", "3*");
    entry(5, "*", "5*", "2*");
    entry(6, std::to_string(trunk1), "*", "");
    dial_plan_decision d;
    EXPECT_EQ(eval("110", d), dial_plan_forbidden);
    EXPECT_EQ(d.trunk, 0);
    EXPECT_EQ(eval("300", d), dial_plan_extension);
    EXPECT_EQ(s(d.target), "300");
    // 200 is an account of another domain only: passed over, the trunk
    // entry takes it.
    EXPECT_EQ(eval("200", d), dial_plan_routed);
    EXPECT_EQ(d.trunk, trunk1);
    EXPECT_EQ(eval("400", d), dial_plan_routed);
    EXPECT_TRUE(d.loopback);
    EXPECT_EQ(d.trunk, 0);
    EXPECT_EQ(s(d.target), "sip:300@pbx.example;user=phone");
    EXPECT_EQ(d.preference, 4);
    // The loopback stays in the caller's domain.
    EXPECT_EQ(eval("500", d), dial_plan_routed);
    EXPECT_FALSE(d.loopback);
    EXPECT_EQ(d.trunk, trunk1);
}

TEST_F(dial_plan_eval, plans_and_their_fallbacks) {
    dial_plan_decision d;
    put(users, caller, "dial_plan", "");
    {
        log_capture log;
        EXPECT_EQ(eval("91", d), dial_plan_no_route);
        EXPECT_TRUE(log.has("No dial plan for user 101 available"));
    }
    entry(1, std::to_string(trunk1), "9*", "0*");
    put(domains, domain, "default_dialplan", std::to_string(plan));
    EXPECT_EQ(eval("91", d), dial_plan_routed);

    // Applications without a plan of their own use the domain's plan like
    // any other account: its trunk entries as well as its internal ones.
    add_account(domain, "300");
    entry(2, "+", "3xx", "\\1");
    for (const char* type : {"attendants", "ivrnodes", "acds"}) {
        int app = add_account(domain, (std::string("7") + type).c_str(), type);
        log_capture log;
        EXPECT_EQ(eval("91", d, dial_plan_all_entries, app), dial_plan_routed) << type;
        EXPECT_EQ(d.trunk, trunk1) << type;
        EXPECT_EQ(s(d.target), "sip:01@carrier1.example;user=phone") << type;
        EXPECT_FALSE(log.has("may not use trunk")) << type;
        EXPECT_EQ(eval("300", d, dial_plan_all_entries, app), dial_plan_extension) << type;
    }

    // A call from a trunk without account: the trunk's domain plan when the
    // trunk allows it.
    int leg = legs.new_row(false);
    put(legs, leg, "trunk", std::to_string(trunk2));
    str uri("sip:91@pbx.example");
    EXPECT_EQ(evaluate_dial_plan(0, uri, 0, leg, dial_plan_all_entries, d), dial_plan_no_route);
    put(trunks, trunk2, "dialplan", "true");
    EXPECT_EQ(evaluate_dial_plan(0, uri, 0, leg, dial_plan_all_entries, d), dial_plan_routed);
}

TEST_F(dial_plan_eval, agents_use_their_groups_plan_when_set) {
    entry(1, std::to_string(trunk1), "9*", "0*");
    int acd_plan = dial_plan.new_row(false);
    put(dial_plan, acd_plan, "name", "queue");
    entry(1, std::to_string(trunk2), "9*", "0*", acd_plan);
    int acd = add_account(domain, "500", "acds");
    put(acds, std::stoi(get(users, acd, "id")), "agents", "102 101");
    int leg = legs.new_row(false);
    put(legs, leg, "ext", std::to_string(caller));
    str uri("sip:91@pbx.example");
    dial_plan_decision d;
    struct {
        const char* use_acd_dp;
        const char* acd_plan;
        const char* default_plan;
        int trunk;  // 0: no route
    } cases[] = {
        {"", "", "", 1}, {"true", "", "", 0}, {"true", "", "plan", 1}, {"true", "acd", "", 2}, {"false", "acd", "", 1},
    };
    for (const auto& k : cases) {
        put(extensions, std::stoi(get(users, caller, "id")), "use_acd_dp", k.use_acd_dp);
        put(users, acd, "dial_plan", *k.acd_plan ? std::to_string(acd_plan) : "");
        put(domains, domain, "default_dialplan", *k.default_plan ? std::to_string(plan) : "");
        int code = evaluate_dial_plan(caller, uri, 0, leg, dial_plan_all_entries, d);
        int want = k.trunk == 1 ? trunk1 : k.trunk == 2 ? trunk2 : 0;
        EXPECT_EQ(code, want ? dial_plan_routed : dial_plan_no_route) << k.use_acd_dp << " " << k.acd_plan;
        if (want) {
            EXPECT_EQ(d.trunk, want) << k.use_acd_dp << " " << k.acd_plan;
        }
    }
    EXPECT_EQ(find_acd_of_agent(caller), acd);
    put(acds, std::stoi(get(users, acd, "id")), "agents", "1010");
    EXPECT_EQ(find_acd_of_agent(caller), 0);
}

TEST_F(dial_plan_eval, service_flags_co_lines_and_variables) {
    int flag = add_account(domain, "800", "srvflags");
    int e = entry(1, std::to_string(trunk1), "9*", "sip:\\1-\\c-\\x@\\r");
    entry(2, std::to_string(trunk2), "9*", "0*");
    put(dial_plan_entry, e, "sf", std::to_string(flag));
    put(users, caller, "param1", "p1");
    dial_plan_decision d;
    // The flag's row says off; the answer every application gets says on.
    put(srvflags, std::stoi(get(users, flag, "id")), "state", "false");
    flags_on.insert(flag);
    EXPECT_EQ(eval("91", d), dial_plan_routed);
    EXPECT_EQ(d.trunk, trunk2);
    flags_on.erase(flag);

    int line_account = add_account(domain, "line1", "colines");
    int line = std::stoi(get(users, line_account, "id"));
    put(colines, line, "trunk", std::to_string(trunk1));
    EXPECT_EQ(eval("91", d), dial_plan_routed);
    EXPECT_EQ(s(d.target), "sip:1-line1-p1@carrier1.example");
    EXPECT_EQ(s(d.co_line_name), "line1");

    // The caller's line is of another trunk: trunk1's entry is skipped.
    int line2_account = add_account(domain, "line2", "colines");
    int line2 = std::stoi(get(users, line2_account, "id"));
    put(colines, line2, "trunk", std::to_string(trunk2));
    EXPECT_EQ(eval("91", d, dial_plan_all_entries, -1, line2), dial_plan_routed);
    EXPECT_EQ(d.trunk, trunk2);
    put(colines, line2, "leg", "5");
    EXPECT_EQ(eval("91", d, dial_plan_all_entries, -1, line2), dial_plan_no_route);
}

TEST_F(dial_plan_eval, busy_co_lines_mail_once_per_trunk_and_period) {
    // Every line of both trunks is in use; the entries still route, with
    // an empty line name, and each trunk's allocation failure is mailed
    // once however often the plan is evaluated.
    entry(1, std::to_string(trunk1), "9*", "sip:\\1-\\c@\\r");
    entry(2, std::to_string(trunk2), "8*", "0*");
    for (int t : {trunk1, trunk2}) {
        int line = std::stoi(get(users, add_account(domain, ("line" + std::to_string(t)).c_str(), "colines"), "id"));
        put(colines, line, "trunk", std::to_string(t));
        put(colines, line, "leg", "5");
        put(trunks, t, "send_email", "true");
    }
    eval_mails.clear();
    email_recorders.admin_event = eval_record_mail;
    dial_plan_decision d;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(eval("91", d), dial_plan_routed);
        EXPECT_EQ(s(d.target), "sip:1-@carrier1.example");
        EXPECT_EQ(s(d.co_line_name), "");
        EXPECT_EQ(eval("81", d), dial_plan_routed);
        EXPECT_EQ(d.trunk, trunk2);
    }
    email_recorders.admin_event = nullptr;
    ASSERT_EQ(eval_mails.size(), 2u);
    EXPECT_EQ(s(eval_mails[0].subject), "CO-line allocation failed on trunk first");
    EXPECT_EQ(s(eval_mails[1].subject), "CO-line allocation failed on trunk second");
}

TEST_F(dial_plan_eval, rules_are_converted_once_per_entry) {
    int e = entry(1, std::to_string(trunk1), "9*", "0*");
    dial_plan_decision d;
    int before = dial_rule_conversions;
    for (int i = 0; i < 5; i++) EXPECT_EQ(eval("91", d), dial_plan_routed);
    EXPECT_EQ(dial_rule_conversions - before, 1);
    put(dial_plan_entry, e, "replacement", "00*");
    EXPECT_EQ(eval("91", d), dial_plan_routed);
    EXPECT_EQ(s(d.target), "sip:001@carrier1.example;user=phone");
    EXPECT_EQ(dial_rule_conversions - before, 2);
}

TEST_F(dial_plan_eval, client_matter_code_mode_of_the_first_matching_entry) {
    put(domains, domain, "country_code", "49");
    put(domains, domain, "area_code", "30");
    // Each kind of entry counts, and a disabled trunk does not stop its
    // entry from giving the mode.
    put(dial_plan_entry, entry(1, "-", "110", ""), "cmc", "p");
    int national = entry(2, std::to_string(trunk1), "0*", "*");
    put(dial_plan_entry, national, "cmc", "c");
    put(dial_plan_entry, entry(3, std::to_string(trunk2), "00*", "*"), "cmc", "p");
    put(dial_plan_entry, entry(4, "+", "2xx", "\\1"), "cmc", "c");
    int off = entry(0, std::to_string(trunk2), "0301*", "*");
    put(dial_plan_entry, off, "cmc", "p");
    put(dial_plan_entry, off, "dis", "true");
    put(trunks, trunk1, "dis", "true");
    struct {
        const char* destination;
        const char* cmc;
    } cases[] = {
        {"sip:110@pbx.example", "p"},
        {"sip:0301234@pbx.example", "c"},
        {"0301234", "c"},
        {"sip:200@pbx.example", "c"},
        {"sip:300@pbx.example", ""},
        // Numbers in global form are matched in the caller's dialling form.
        {"+331234", "c"},
        {"sip:+49301234@pbx.example", ""},
        {"sip:+49891234@pbx.example", "c"},
    };
    for (const auto& k : cases) EXPECT_EQ(s(dial_plan_cmc(caller, str(k.destination), 0)), k.cmc) << k.destination;

    // A service flag that is on passes its entry over; off again, it counts.
    int flag = add_account(domain, "800", "srvflags");
    put(dial_plan_entry, national, "sf", std::to_string(flag));
    flags_on.insert(flag);
    EXPECT_EQ(s(dial_plan_cmc(caller, str("sip:0301234@pbx.example"), 0)), "");
    EXPECT_EQ(s(dial_plan_cmc(caller, str("sip:00331234@pbx.example"), 0)), "p");
    flags_on.erase(flag);
    EXPECT_EQ(s(dial_plan_cmc(caller, str("sip:00331234@pbx.example"), 0)), "c");

    // A CO line of trunk 2 passes trunk 1's entries over, not the others.
    int line_account = add_account(domain, "line2", "colines");
    put(colines, std::stoi(get(users, line_account, "id")), "trunk", std::to_string(trunk2));
    EXPECT_EQ(s(dial_plan_cmc(caller, str("sip:00331234@pbx.example"), line_account)), "p");
    EXPECT_EQ(s(dial_plan_cmc(caller, str("sip:0301234@pbx.example"), line_account)), "");
    EXPECT_EQ(s(dial_plan_cmc(caller, str("sip:110@pbx.example"), line_account)), "p");
}

TEST_F(dial_plan_eval, client_matter_code_mode_follows_the_plan_choice) {
    int other_plan = dial_plan.new_row(false);
    put(dial_plan, other_plan, "name", "other");
    put(dial_plan_entry, entry(1, std::to_string(trunk1), "9*", "0*"), "cmc", "c");
    put(dial_plan_entry, entry(1, std::to_string(trunk1), "9*", "0*", other_plan), "cmc", "p");
    str uri("sip:91@pbx.example");
    EXPECT_EQ(s(dial_plan_cmc(caller, uri, 0)), "c");

    // Without a plan of its own the account takes the domain's default.
    put(users, caller, "dial_plan", "77");
    EXPECT_EQ(s(dial_plan_cmc(caller, uri, 0)), "");
    put(domains, domain, "default_dialplan", std::to_string(other_plan));
    EXPECT_EQ(s(dial_plan_cmc(caller, uri, 0)), "p");

    // An agent that uses its group's plan gets the group's mode, and none
    // when the group has no plan and the domain none either.
    put(users, caller, "dial_plan", std::to_string(plan));
    int acd = add_account(domain, "500", "acds");
    put(acds, std::stoi(get(users, acd, "id")), "agents", "101");
    put(extensions, std::stoi(get(users, caller, "id")), "use_acd_dp", "true");
    EXPECT_EQ(s(dial_plan_cmc(caller, uri, 0)), "p") << "the domain's default through the group";
    put(users, acd, "dial_plan", std::to_string(plan));
    EXPECT_EQ(s(dial_plan_cmc(caller, uri, 0)), "c");
    put(users, acd, "dial_plan", "");
    put(domains, domain, "default_dialplan", "");
    EXPECT_EQ(s(dial_plan_cmc(caller, uri, 0)), "");
}

TEST_F(dial_plan_eval, trunk_number_formats) {
    put(domains, domain, "country_code", "49");
    put(domains, domain, "area_code", "30");
    struct {
        const char* glob;
        const char* number;
        const char* result;
    } cases[] = {
        {"row", "+49301234", "1234"},
        {"row", "+49891234", "0891234"},
        {"row", "+331234", "00331234"},
        {"nanpa", "+12125551234", "2125551234"},
        {"nanpa", "+4930", "0114930"},
        {"nanpa2", "+12125551234", "12125551234"},
        {"nanpa2", "+4930", "0114930"},
        {"row2", "+4930", "004930"},
        {"plus", "+4930", "+4930"},
        {"norewrite", "+4930", "+4930"},
        {"noplus", "+4930", "4930"},
        {"", "+49301234", "0301234"},
        {"", "+331234", "00331234"},
        {"row", "0301234", "0301234"},
        {"nanpa", "", ""},
    };
    for (const auto& k : cases) {
        put(trunks, trunk1, "glob", k.glob);
        EXPECT_EQ(s(trunk_number_format(trunk1, str(k.number))), k.result) << k.glob << " " << k.number;
    }
    put(domains, domain, "country_code", "1");
    put(trunks, trunk1, "glob", "");
    EXPECT_EQ(s(trunk_number_format(trunk1, str("+12125551234"))), "2125551234");
}

}  // namespace
