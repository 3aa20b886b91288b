// Trunk call set-up: the StartDialog a trunk call posts (Request-URI and
// every header of the templates), the new leg's columns, refusals, CO lines
// with failover to the next entry, the loopback leg, extensions, and
// make_sip_uri.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "callcontrol/call_apps.h"
#include "email/email_client.h"
#include "routing/trunk_calls.h"
#include "tests/db/db_fixture.h"

namespace {

using db_test::add_account;
using db_test::add_domain;
using db_test::get;
using db_test::put;

std::vector<admin_event_email> trunk_mails;

// What the attendant was handed: the call object's type and owner as they
// stood when it started, and the extension it is to ring.
struct attendant_start {
    std::string type, owner;
    int extension = 0;
};
std::vector<attendant_start> attendant_starts;
void record_attendant_start(int call_object, const str&, int extension, const str&) {
    attendant_starts.push_back({s(cobjs.get(call_object, "type")), s(cobjs.get(call_object, "iu")), extension});
}
void trunk_record_mail(const admin_event_email& mail) { trunk_mails.push_back(mail); }

// The text of one element of a bus message; "(none)" when absent.
std::string element(const std::string& body, const std::string& name) {
    std::string open = "<" + name + ">", close = "</" + name + ">";
    size_t a = body.find(open);
    if (a == std::string::npos) return "(none)";
    a += open.size();
    size_t b = body.find(close, a);
    if (b == std::string::npos) return "(none)";
    std::string text = body.substr(a, b - a), out;
    for (size_t i = 0; i < text.size(); i++) {
        bool replaced = false;
        for (auto [entity, c] : {std::pair{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&amp;", '&'}}) {
            std::string e(entity);
            if (text.compare(i, e.size(), e) == 0) {
                out += c;
                i += e.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i];
    }
    return out;
}

class trunk_calls : public db_test::root_fixture {
protected:
    int domain = 0, caller = 0, plan = 0, trunk1 = 0, trunk2 = 0, call = 0, origin = 0;

    void SetUp() override {
        db_test::root_fixture::SetUp();
        clear_bus_queues();
        trunk_mails.clear();
        email_recorders.admin_event = trunk_record_mail;
        domain = add_domain("pbx.example");
        caller = add_account(domain, "101");
        plan = dial_plan.new_row(false);
        put(dial_plan, plan, "name", "office");
        put(users, caller, "dial_plan", std::to_string(plan));
        trunk1 = add_trunk("first", "127.0.0.2:5070");
        trunk2 = add_trunk("second", "127.0.0.3:5070");
        call = cobjs.new_row(false);
        put(cobjs, call, "domain", std::to_string(domain));
        put(cobjs, call, "from", "\"Ann \\\"A\\\"\" <sip:101@pbx.example>;tag=9");
        put(cobjs, call, "to", "<sip:91234@pbx.example>");
        origin = legs.new_row(false);
        put(legs, origin, "ref", std::to_string(call));
        put(legs, origin, "id", "3");
    }
    void TearDown() override {
        email_recorders.admin_event = nullptr;
        clear_bus_queues();
        db_test::root_fixture::TearDown();
    }
    int add_trunk(const char* name, const char* registrar) {
        int t = trunks.new_row(false);
        put(trunks, t, "name", name);
        put(trunks, t, "domain", std::to_string(domain));
        put(trunks, t, "reg_registrar", registrar);
        put(trunks, t, "reg_user", "acct");
        put(trunks, t, "reg_pass", "pw");
        return t;
    }
    void entry(int preference, const std::string& trunk, const char* pattern, const char* replacement) {
        int e = dial_plan_entry.new_row(false);
        put(dial_plan_entry, e, "id", std::to_string(plan));
        put(dial_plan_entry, e, "preference", std::to_string(preference));
        put(dial_plan_entry, e, "trunk", trunk);
        put(dial_plan_entry, e, "pattern", pattern);
        put(dial_plan_entry, e, "replacement", replacement);
    }
    std::vector<std::string> posted(const char* message) {
        std::vector<std::string> out;
        for (const str& t : srv_queue_texts()) {
            std::string text = s(t);
            if (text.find(std::string("<sns:") + message + ">") != std::string::npos) out.push_back(text);
        }
        return out;
    }
    int setup(const char* destination, int& leg, int start = INT_MIN) {
        leg = 0;
        return setup_trunk_call(leg, call, origin, caller, str(destination), start);
    }
};

TEST_F(trunk_calls, nine_star_reaches_the_carrier_with_the_templates) {
    entry(10, std::to_string(trunk1), "9*", "0*");
    struct {
        const char* column;
        const char* tmpl;
    } templates[] = {
        {"hru", "{request-uri}"},
        {"hf", "\"{from-display}\" <{from-uri}>"},
        {"ht", "{to}"},
        {"hpai", "{ext}"},
        {"hppi", "{from}"},
        {"hrpi", "{from};party=calling;screen=yes"},
        {"hpr", "id"},
        {"hcv", "icid-value={icid-value};orig-ioi={domain}"},
        {"hd", "{rfc}"},
        {"user_defined_hdr", "X-Account: {trunk-account}"},
    };
    for (const auto& k : templates) put(trunks, trunk1, k.column, k.tmpl);
    put(trunks, trunk1, "icid", "c1");
    put(trunks, trunk1, "reg_account", "acc");
    put(trunks, trunk1, "request_timeout", "30");
    put(cobjs, call, "diversion", "<sip:200@pbx.example>;reason=no-answer");

    int leg = 0;
    ASSERT_EQ(setup("91234", leg), trunk_call_started);
    ASSERT_NE(leg, 0);
    std::vector<std::string> starts = posted("StartDialog");
    ASSERT_EQ(starts.size(), 1u);
    const std::string& m = starts[0];
    EXPECT_EQ(element(m, "URI"), "<sip:01234@127.0.0.2:5070;user=phone>") << m;
    EXPECT_EQ(element(m, "Trunk"), std::to_string(trunk1));
    EXPECT_EQ(element(m, "OtherSide"), "3");
    EXPECT_EQ(element(m, "Username"), "acct");
    EXPECT_EQ(element(m, "From"), "\"Ann \\\"A\\\"\" <sip:101@pbx.example;user=phone>") << m;
    EXPECT_EQ(element(m, "To"), "\"\" <sip:91234@pbx.example;user=phone>");
    EXPECT_NE(element(m, "PAI").find("<sip:101@pbx.example>"), std::string::npos) << m;
    EXPECT_EQ(element(m, "PPI"), "\"Ann \\\"A\\\"\" <sip:101@pbx.example;user=phone>");
    EXPECT_EQ(element(m, "RPI"), "\"Ann \\\"A\\\"\" <sip:101@pbx.example;user=phone>;party=calling;screen=yes");
    EXPECT_EQ(element(m, "Privacy"), "id");
    EXPECT_EQ(element(m, "PCV"), "icid-value=c1;orig-ioi=pbx.example");
    EXPECT_EQ(element(m, "Diversion"), "<sip:200@pbx.example>;reason=no-answer");
    EXPECT_EQ(element(m, "UserHdr"), "X-Account: acc");

    EXPECT_EQ(get(legs, leg, "trunk"), std::to_string(trunk1));
    EXPECT_EQ(get(legs, leg, "cu"), std::to_string(caller));
    EXPECT_EQ(get(legs, leg, "prio"), "10");
    EXPECT_EQ(get(legs, leg, "number"), "91234");
    EXPECT_EQ(get(legs, leg, "inbound"), "false");
    EXPECT_EQ(get(legs, leg, "ref"), std::to_string(call));
    std::vector<std::string> timers = posted("SetDialogTimeout");
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(element(timers[0], "Arg1"), "request-timeout");
    EXPECT_EQ(element(timers[0], "Expires"), "30000");
}

TEST_F(trunk_calls, the_anonymous_from_and_refusals) {
    entry(1, "-", "110", "");
    entry(10, std::to_string(trunk1), "9*", "0*");
    put(cobjs, call, "clip", "true");
    put(trunks, trunk1, "bcp", "*31");
    put(trunks, trunk1, "hru", "{replacement}");
    int leg = 0;
    ASSERT_EQ(setup("91234", leg), trunk_call_started);
    std::string m = posted("StartDialog").at(0);
    EXPECT_EQ(element(m, "From"), "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    EXPECT_EQ(element(m, "URI"), "<sip:*3101234@127.0.0.2:5070;user=phone>") << m;

    clear_bus_queues();
    int legs_before = legs.size();
    {
        log_capture log;
        EXPECT_EQ(setup("110", leg), trunk_call_forbidden);
        EXPECT_TRUE(log.has("Destination 110 is forbidden"));
    }
    EXPECT_EQ(setup("555", leg), trunk_call_no_route);
    EXPECT_EQ(leg, 0);
    EXPECT_EQ(legs.size(), legs_before);
    EXPECT_TRUE(posted("StartDialog").empty());

    // A disabled trunk is skipped; the call takes the next entry.
    entry(20, std::to_string(trunk2), "9*", "0*");
    put(trunks, trunk1, "dis", "true");
    ASSERT_EQ(setup("91234", leg), trunk_call_started);
    EXPECT_EQ(get(legs, leg, "trunk"), std::to_string(trunk2));
}

TEST_F(trunk_calls, busy_co_lines_fail_over_by_the_trunk_policy) {
    entry(10, std::to_string(trunk1), "9*", "0*");
    entry(20, std::to_string(trunk2), "9*", "00*");
    int line_account = add_account(domain, "line1", "colines");
    int line = std::stoi(get(users, line_account, "id"));
    put(colines, line, "trunk", std::to_string(trunk1));
    put(colines, line, "leg", "77");
    int leg = 0;
    EXPECT_EQ(setup("91234", leg), trunk_call_unavailable);
    EXPECT_TRUE(trunk_mails.empty());

    put(trunks, trunk1, "failover", "always");
    ASSERT_EQ(setup("91234", leg), trunk_call_started);
    EXPECT_EQ(get(legs, leg, "trunk"), std::to_string(trunk2));
    EXPECT_EQ(get(legs, leg, "prio"), "20");
    ASSERT_EQ(trunk_mails.size(), 1u);
    EXPECT_NE(s(trunk_mails[0].subject).find("first@pbx.example"), std::string::npos);
    EXPECT_NE(s(trunk_mails[0].subject).find("500"), std::string::npos);

    // A free line is taken by the new leg, with its outgoing marking.
    put(colines, line, "leg", "");
    put(colines, line, "on", "line");
    put(colines, line, "ov", "1");
    clear_bus_queues();
    ASSERT_EQ(setup("91234", leg), trunk_call_started);
    EXPECT_EQ(get(legs, leg, "trunk"), std::to_string(trunk1));
    EXPECT_EQ(get(colines, line, "leg"), std::to_string(leg));
    EXPECT_NE(element(posted("StartDialog").at(0), "URI").find(";line=1"), std::string::npos);

    // Failing over from the failed leg's preference reaches the next entry.
    ASSERT_EQ(setup("91234", leg, 10), trunk_call_started);
    EXPECT_EQ(get(legs, leg, "trunk"), std::to_string(trunk2));
}

TEST_F(trunk_calls, loopback_and_extensions) {
    add_account(domain, "300");
    entry(1, "*", "4*", "3*");
    entry(2, "+", "2xx", "\\1");
    add_account(domain, "201");
    int leg = 0;
    ASSERT_EQ(setup("400", leg), trunk_call_started);
    EXPECT_EQ(leg, 0);
    std::string m = posted("StartDialog").at(0);
    EXPECT_EQ(element(m, "URI"), "<sip:300@pbx.example;user=phone>");
    EXPECT_EQ(element(m, "OutboundProxy"), "sip:loopback");
    EXPECT_EQ(element(m, "Trunk"), "0");
    int loop_leg = 0;
    for (int l = legs.first_row(); l; l = legs.next_row(l))
        if (get(legs, l, "trunk") == "lo") loop_leg = l;
    ASSERT_NE(loop_leg, 0);
    EXPECT_EQ(get(legs, loop_leg, "number"), "400");
    {
        log_capture log;
        EXPECT_EQ(setup("201", leg), trunk_call_unavailable);
        EXPECT_TRUE(log.has("Could not start call to extension 201 because there is no registration"));
    }
}

// An extension entry that names a registered extension hands the call to
// the attendant, which rings it: the call object is the attendant's from
// then on, so that its ringing, answer and timers reach the attendant.
TEST_F(trunk_calls, a_rung_extension_belongs_to_the_attendant) {
    attendant_starts.clear();
    call_app app;
    app.type = "attendant";
    app.start = record_attendant_start;
    register_call_app(app);
    entry(1, "+", "2xx", "\\1");
    int extension = add_account(domain, "201");
    db_test::add_registration(extension, extension, "", "reg-201", db_test::expiry_hex(60), "<sip:201@192.0.2.1>");
    put(cobjs, call, "type", "extcall");
    put(cobjs, call, "iu", std::to_string(caller));
    int leg = 0;
    EXPECT_EQ(setup("201", leg), trunk_call_started);
    EXPECT_EQ(leg, 0);
    ASSERT_EQ(attendant_starts.size(), 1u);
    EXPECT_EQ(attendant_starts[0].type, "attendant");
    EXPECT_EQ(attendant_starts[0].owner, "");
    EXPECT_EQ(attendant_starts[0].extension, extension);
    EXPECT_EQ(get(cobjs, call, "type"), "attendant");
    EXPECT_TRUE(posted("StartDialog").empty());
    clear_call_apps();
}

TEST_F(trunk_calls, extcall_destinations_through_the_dial_plan) {
    entry(1, "-", "110", "");
    entry(10, std::to_string(trunk1), "9*", "0*");
    put(cobjs, call, "iu", std::to_string(caller));
    put(cobjs, call, "leg", std::to_string(origin));
    put(trunks, trunk1, "hru", "{request-uri}");
    int leg = 0;
    ASSERT_EQ(setup("sip:91234@pbx.example", leg), trunk_call_started);
    ASSERT_EQ(posted("StartDialog").size(), 1u);
    EXPECT_EQ(element(posted("StartDialog")[0], "URI"), "<sip:01234@127.0.0.2:5070;user=phone>");

    struct {
        const char* destination;
        int result;
    } refusals[] = {{"110", trunk_call_forbidden}, {"555", trunk_call_no_route}};
    for (const auto& k : refusals) {
        clear_bus_queues();
        put(legs, origin, "state", "");
        EXPECT_EQ(setup(k.destination, leg), k.result) << k.destination;
        EXPECT_TRUE(posted("StartDialog").empty()) << k.destination;
    }
}

TEST_F(trunk_calls, rated_trunks_charge_refuse_or_wait_for_their_rates) {
    declare_rates_table();
    load_cdr_tables();
    entry(10, std::to_string(trunk1), "9*", "0*");
    put(trunks, trunk1, "cur", "EUR");
    int rate = rates.new_row(false);
    put(rates, rate, "trunk", std::to_string(trunk1));
    put(rates, rate, "prefix", "*");
    put(rates, rate, "price", "0.10");
    put(rates, rate, "upfront", "0.05");

    put(users, caller, "credit", "0.15");
    int leg = 0;
    ASSERT_EQ(setup("91234", leg), trunk_call_started);
    EXPECT_EQ(get(legs, leg, "cp"), "0.10 EUR");
    EXPECT_EQ(get(legs, leg, "cd"), "60");
    EXPECT_EQ(get(legs, leg, "cc"), "0.05");

    put(users, caller, "credit", "0.14");
    {
        log_capture log;
        EXPECT_EQ(setup("91234", leg), trunk_call_no_credit);
        EXPECT_TRUE(
            log.has("Extension 101 has not enough credit for destination sip:01234@127.0.0.2:5070;user=phone "
                    "on trunk first"));
    }
    ASSERT_EQ(trunk_mails.size(), 1u);
    EXPECT_EQ(s(trunk_mails[0].subject), "Not enough credit to place the call");
    EXPECT_EQ(s(trunk_mails[0].body),
              "Not enough credit to place call from 101@pbx.example to\r\nsip:01234@127.0.0.2:5070;user=phone.\r\n")
        << "wrapped at 72 columns";

    put(rates, rate, "prefix", "8");
    put(users, caller, "credit", "5");
    {
        log_capture log;
        EXPECT_EQ(setup("91234", leg), trunk_call_no_rate);
        EXPECT_TRUE(log.has("No rate found for destination sip:01234@127.0.0.2:5070;user=phone on trunk first"));
    }

    // A trunk without rates leaves the charging texts empty.
    entry(5, std::to_string(trunk2), "7*", "*");
    ASSERT_EQ(setup("71234", leg), trunk_call_started);
    EXPECT_EQ(get(legs, leg, "cp"), "");
    EXPECT_EQ(get(legs, leg, "cd"), "");

    // While the rates are loaded after a start, the rated trunk refuses
    // with 503 instead of sending the call out uncharged.
    put(rates, rate, "prefix", "*");
    declare_rates_table();
    clear_bus_queues();
    EXPECT_EQ(setup("91234", leg), trunk_call_rates_loading);
    EXPECT_TRUE(posted("StartDialog").empty());
    load_cdr_tables();
    clear_bus_queues();
    put(legs, origin, "state", "");
    EXPECT_EQ(setup("91234", leg), trunk_call_started);
}

class make_uri : public db_test::root_fixture {};

TEST_F(make_uri, forms_of_dialled_text) {
    int domain = add_domain("pbx.example");
    struct {
        const char* text;
        const char* uri;
    } cases[] = {
        {"0301234", "sip:0301234@pbx.example"},
        {"alice@example.com", "sip:alice@example.com"},
        {"sips:bob@example.com", "sips:bob@example.com"},
        // The user part is escaped by the URI printer.
        {"@abc", "sip:%40abc@pbx.example"},
        {"tel:+4930", "sip:tel%3A+4930@pbx.example"},
        {"a@", "sip:a%40@pbx.example"},
    };
    for (const auto& k : cases) EXPECT_EQ(s(make_sip_uri(str(k.text), domain)), k.uri) << k.text;
}

}  // namespace
