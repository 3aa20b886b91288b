// Tests of the dial-plan definitions: loading and merging documents, the
// look-up by plan and vendor with its fallback to the default plan, and the
// select box with its order, selection and escaping of names from the file.
#include <gtest/gtest.h>

#include <string>

#include "db/dialplans.h"
#include "db/http_session.h"
#include "db/table_references.h"
#include "db_fixture.h"

using namespace db_test;

namespace {

class dialplans_test : public root_fixture {
protected:
    void SetUp() override {
        root_fixture::SetUp();
        dialplan_defs.clear();
        default_dialplan_name = str();
    }
    void TearDown() override {
        dialplan_defs.clear();
        default_dialplan_name = str();
        root_fixture::TearDown();
    }
};

const char* const dialplan_document =
    "<?xml version=\"1.0\"?>\r\n<!-- plans -->\r\n"
    "<dialplans default=\"us\">"
    "<plan name=\"US\" style=\"nanpa\"><vendor pattern=\"Snom\">[2-9]xx|1xxxxxxxxxx</vendor>"
    "<vendor pattern=\"snom\">second</vendor><vendor pattern=\"Polycom\">x.T &amp; more</vendor></plan>"
    "<other name=\"x\"/>"
    "<plan name=\"de\"><vendor pattern=\"snom\">0.</vendor></plan>"
    "<plan name=\"\"><vendor pattern=\"snom\">nameless</vendor></plan>"
    "</dialplans>";

TEST_F(dialplans_test, lookup_by_plan_and_vendor) {
    load_dialplans(str(dialplan_document));
    ASSERT_EQ(dialplan_defs.size(), 2u);
    EXPECT_EQ(s(default_dialplan_name), "us");
    struct {
        const char *plan, *vendor, *text;
    } cases[] = {
        {"us", "SNOM", "[2-9]xx|1xxxxxxxxxx"},  // vendor without case, first of two
        {"us", "polycom", "x.T & more"},
        {"US", "snom", "[2-9]xx|1xxxxxxxxxx"},  // not stored under "US": the default plan "us"
        {"de", "snom", "0."},
        {"de", "polycom", ""},                  // the plan is found, the vendor is not
        {"fr", "snom", "[2-9]xx|1xxxxxxxxxx"},  // unknown plan: the default
        {"us", "sno", ""},                      // a prefix is not a match
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(get_dialplan(str(c.plan), str(c.vendor))), c.text) << c.plan << " " << c.vendor;

    log_capture log;
    EXPECT_EQ(s(get_dialplan(str("de"), str("polycom"))), "");
    EXPECT_TRUE(log.has("Could not find a dial plan for vendor polycom"));
}

TEST_F(dialplans_test, reloading_merges_and_bad_roots_change_nothing) {
    load_dialplans(str(dialplan_document));
    load_dialplans(str("<DialPlans default=\"de\"><plan name=\"x\"/></DialPlans>"));
    EXPECT_EQ(s(default_dialplan_name), "us");
    EXPECT_EQ(dialplan_defs.count("x"), 0u);
    // The default names a plan with capitals: nothing is stored under it.
    load_dialplans(
        str("<dialplans default=\"DE\"><plan name=\"de\"><vendor pattern=\"snom\">new</vendor></plan>"
            "<plan name=\"de\"><vendor pattern=\"snom\">newer</vendor></plan></dialplans>"));
    EXPECT_EQ(s(get_dialplan(str("fr"), str("snom"))), "");
    EXPECT_EQ(s(get_dialplan(str("de"), str("snom"))), "newer");
    EXPECT_EQ(s(get_dialplan(str("us"), str("snom"))), "[2-9]xx|1xxxxxxxxxx");  // kept from the first load
}

TEST_F(dialplans_test, select_box_order_selection_and_escaping) {
    load_dialplans(str("<dialplans><plan name=\"a\"/><plan name=\"b\"/><plan name=\"c\"/></dialplans>"));
    load_dialplans(
        str("<dialplans><plan name=\"c\"/><plan name=\"x&quot;&gt;&lt;script&gt;\"/>"
            "<plan name=\"a\"/></dialplans>"));
    int d = domains.new_row(false);
    put(domains, d, "dp", "c");
    http_session session;
    session.level = level_administrator;
    session.set(str("dom"), str(std::to_string(d).c_str()));
    std::string box = s(html_select_dialplan(session, str("domains::dp:dom"), str(), str("en")));
    EXPECT_EQ(box,
              "<select id=\"dp\" name=\"dp\" class=\"cCombo\">"
              "<option value=\"b\">b</option>\r\n"
              "<option value=\"c\" selected=\"selected\">c</option>\r\n"
              "<option value=\"x&quot;&gt;&lt;script&gt;\">x&#34;&#62;&#60;script&#62;</option>\r\n"
              "<option value=\"a\">a</option>\r\n"
              "</select>");
    // An empty label adds the empty choice; no current value selects nothing.
    session.erase(str("dom"));
    box = s(html_select_dialplan(session, str("domains:dp:dom"), str("none"), str("en")));
    EXPECT_EQ(box.find("selected"), std::string::npos);
    EXPECT_NE(box.find("class=\"cCombo\"><option value=\"\"></option>\r\n<option value=\"b\">"), std::string::npos);
}

TEST_F(dialplans_test, table_references) {
    int t = trunks.new_row(false);
    put(trunks, t, "name", "carrier");
    int x = extensions.new_row(false);
    put(extensions, x, "first_name", "Ann");
    int u = users.new_row(false);
    put(users, u, "type", "extensions");
    put(users, u, "id", std::to_string(x));
    http_session session;
    session.level = level_administrator;
    session.set(str("trunk"), str(std::to_string(t).c_str()));
    session.set(str("id"), str(std::to_string(u).c_str()));
    struct {
        const char *reference, *value;
    } cases[] = {
        {"trunks:name:trunk", "carrier"}, {"trunks::name::trunk", "carrier"},
        {"nosuch:name:trunk", ""},        {"trunks:name:absent", ""},
        {"extensions:first_name", "Ann"}, {"anything:first_name", "Ann"},  // without a variable: the account's own row
        {"extensions:no_column", ""},     {"trunks:name:trunk\r\nrest", "carrier"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(read_table_reference(session, str(c.reference))), c.value) << c.reference;
    session.set(str("id"), "0");
    EXPECT_EQ(s(read_table_reference(session, str("extensions:first_name"))), "");
}

}  // namespace
