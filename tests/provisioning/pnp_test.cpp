// Tests of the plug-and-play definitions, the template engine, phone
// identification and the generated files, on an empty root with a small
// domain of accounts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "../db/db_fixture.h"
#include "provisioning/definitions.h"
#include "provisioning/phone_identity.h"
#include "provisioning/pnp_files.h"
#include "provisioning/pnp_template.h"
#include "webfiles/web_file_store.h"

using namespace db_test;

namespace {

const char* const definitions =
    "<?xml version=\"1.0\"?><!-- c --><plug-and-play>"
    "<http><ua vendor=\"Y\">Yealink</ua></http>"
    "<mac-range vendor=\"Y\">0A1B2C 0A1B2D</mac-range><mac-range>111111</mac-range>"
    "<file name=\"a.txt\"><pattern>a-############.cfg</pattern><vendor>Y</vendor><anonymous>TRUE</anonymous>"
    "<parameter name=\"p\"><value>3</value><display>P</display></parameter>"
    "<parameter name=\"self\"><value>x{parameter self}</value><display>S</display></parameter></file>"
    "<file name=\"b.xml\" encoding=\"xml\"><pattern>b#.cfg</pattern><protocol>HTTP, https</protocol>"
    "<anonymous>yes</anonymous></file>"
    "</plug-and-play>";

class pnp_test : public root_fixture {
protected:
    void SetUp() override {
        root_fixture::SetUp();
        pnp_entries.clear();
        load_pnp_definitions(str(definitions));
        put(domains, 1, "name", "example.com");
        put(domains, 1, "mb_prefix", "*97");
        put(domains, 1, "prov_pass", "domain-secret");
        put(domain_alias, 1, "domain", "1");
        put(domain_alias, 1, "name", "example.com");
        for (int i = 1; i <= 3; i++) {
            std::string n = std::to_string(i);
            put(users, i, "type", "extensions");
            put(users, i, "id", n);
            put(users, i, "domain", "1");
            put(users, i, "alias", n);
            put(user_alias, i, "user", n);
            put(user_alias, i, "domain", "1");
            put(user_alias, i, "name", "4" + n);
            put(extensions, i, "password", "sip&" + n);
            put(extensions, i, "web_pass", "web" + n);
        }
    }
    void TearDown() override {
        pnp_entries.clear();
        pnp_ua.clear();
        pnp_ua_vendors.clear();
        pnp_mac_ranges.clear();
        root_fixture::TearDown();
    }
    std::string expand(const std::string& text, std::vector<int> accounts = {}, std::map<str, str> variables = {},
                       const char* entry = "a.txt", bool credentials = false) {
        auto found = pnp_entries.find(str(entry));
        str encoding = found == pnp_entries.end() ? str() : found->second.encoding;
        return s(expand_pnp_template(z(text), str(entry), encoding, accounts, variables, 1, credentials));
    }
};

TEST_F(pnp_test, loads_entries_parameters_patterns_and_prefixes) {
    ASSERT_EQ(pnp_entries.size(), 2u);
    EXPECT_TRUE(pnp_entries[str("a.txt")].anonymous) << "TRUE counts";
    EXPECT_FALSE(pnp_entries[str("b.xml")].anonymous) << "yes does not";
    EXPECT_FALSE(pnp_entries[str("b.xml")].tftp);
    EXPECT_TRUE(pnp_entries[str("b.xml")].http && pnp_entries[str("b.xml")].https);
    EXPECT_EQ(s(pnp_mac_ranges[str("0A1B2D")]), "Y");
    EXPECT_EQ(pnp_mac_ranges.count("111111"), 0u) << "no vendor, no prefix";
    int p = pnp_parms.find("name", str("p"));
    ASSERT_TRUE(p);
    put(pnp_parms, p, "value", "5");
    // A second text without the parameters keeps the rows, inactive, and the entries.
    load_pnp_definitions(str("<plug-and-play><file name=\"c\"><pattern>c</pattern></file></plug-and-play>"));
    EXPECT_EQ(get(pnp_parms, p, "value"), "5");
    EXPECT_EQ(get(pnp_parms, p, "active"), "false");
    EXPECT_EQ(pnp_entries.size(), 3u);
    EXPECT_TRUE(pnp_ua.empty() && pnp_mac_ranges.empty());
    load_pnp_definitions(str("<pnp><file name=\"d\"/></pnp>"));
    EXPECT_EQ(pnp_entries.size(), 3u) << "another root changes nothing";
}

TEST_F(pnp_test, finds_templates_by_pattern_and_protocol) {
    struct {
        const char* name;
        const char* protocol;
        const char* found;
        bool required;
    } cases[] = {
        {"a-0a1b2c3d4e5f.cfg", "tftp", "a.txt", false},
        {"a-0a1b2c3d4e5.cfg", "tftp", "", false},
        {"bF.cfg", "tftp", "", true},
        {"bF.cfg", "https", "b.xml", true},
        {"bG.cfg", "http", "", false},
        {"bFF.cfg", "http", "", false},
    };
    for (const auto& c : cases) {
        bool required = false;
        EXPECT_EQ(s(find_pnp_template(str(c.name), str(c.protocol), required)), c.found) << c.name;
        EXPECT_EQ(required, c.required) << c.name;
    }
}

// Phones of two vendors ask for the same name: the requester's vendor picks
// its own entry, which then decides alone; an unknown vendor leaves the
// choice to the first entry by name.
TEST_F(pnp_test, the_requesters_vendor_picks_among_entries_of_one_name) {
    load_pnp_definitions(
        str("<plug-and-play><http><ua vendor=\"A\">Aastra</ua><ua>Other</ua><ua vendor=\"Y\">Yealink</ua></http>"
            "<file name=\"a_mac\"><pattern>############.cfg</pattern><vendor>A</vendor><protocol>http</protocol>"
            "</file><file name=\"y_mac\"><pattern>############.cfg</pattern><vendor>Y</vendor>"
            "<protocol>https</protocol></file></plug-and-play>"));
    struct {
        const char* vendor;
        const char* protocol;
        const char* found;
    } cases[] = {
        {"A", "http", "a_mac"}, {"Y", "https", "y_mac"}, {"Y", "http", ""},
        {"", "http", "a_mac"},  {"", "https", ""},       {"Q", "http", "a_mac"},
    };
    for (const auto& c : cases) {
        bool required = false;
        EXPECT_EQ(s(find_pnp_template(str("0a1b2c3d4e5f.cfg"), str(c.protocol), required, str(c.vendor))), c.found)
            << c.vendor << " " << c.protocol;
        EXPECT_TRUE(required);
    }
    EXPECT_EQ(s(vendor_by_user_agent(str("Aastra 6757i/3.3.1"))), "A");
    EXPECT_EQ(s(vendor_by_user_agent(str("Yealink SIP-T46G 66.84.0.10"))), "Y");
    EXPECT_EQ(s(vendor_by_user_agent(str("Other 1.0"))), "") << "a pattern without a vendor";
    EXPECT_EQ(s(vendor_by_user_agent(str("Polycom"))), "") << "no pattern";
}

TEST_F(pnp_test, expands_tags_conditions_and_loops) {
    std::map<str, str> v{{str("model"), str("x")}, {str("q"), str("a&b\nc")}};
    struct {
        const char* text;
        const char* out;
        std::vector<int> accounts;
    } cases[] = {
        {"", "", {}},
        {"plain { text", "plain { text", {}},
        {"{mac}", "000000000000", {}},
        {"{{ MAC }}", "{000000000000}", {}},
        {"} {mac}", "} 000000000000", {}},
        {"a{foo}b", "ab", {}},
        {"a{loop-end}b", "ab", {}},
        {"{if_gt p 2}A{fi_gt}{if_gt p 3}B{fi_gt}{if_gt none 0}C{fi_gt}", "A", {}},
        {"{if_parm model x}A{if_parm vendor y}B{fi_parm}C", "AC", {}},
        {"{lc}{lc 5}", "16", {}},
        {"{lc 2147483647}", "2147483648", {}},
        {"{loop-start -2147483648}{lc -1}{loop-end}", "-2147483649", {1}},
        {"{loop-start}[{lc}]{loop-end}{lc}", "[1][2][3]3", {1, 2, 3}},
        {"{loop-start 2 4}{account},{loop-end}", "41,42,", {1, 2, 3}},
        {"{loop-start}x{LOOP-END}y", "xxxy", {1, 2, 3}},
        {"{account}@{domain} {mwicallback}", "@ ", {}},
        {"{account}@{domain} {mwicallback}",
         "41@example.com *97"
         "41",
         {1}},
        {"{attribute q}", "a&bc", {}},
        {"{parameter self}", "xxxxxxxx", {}},
        {"{admin-pass}{password}", "", {1}},
    };
    for (const auto& c : cases) EXPECT_EQ(expand(c.text, c.accounts, v), c.out) << c.text;
    EXPECT_EQ(expand("{password}/{web-pass}", {1}, v, "a.txt", true), "sip&1/web1");
    EXPECT_EQ(expand("{password}{attribute q}", {1}, v, "b.xml", true), "sip&amp;1a&amp;bc");
    EXPECT_EQ(expand("{mac}", {}, v, "none"), "") << "an unknown entry";
}

// The address book's loop passes over address-book rows: their numbers
// and names, never an account's keywords, which would read the account
// whose number the row happens to have (its password included).
TEST_F(pnp_test, the_address_book_loop_reads_its_rows_and_no_account) {
    for (int r = 1; r <= 2; r++) {
        int row = adrbook.new_row(false);
        put(adrbook, row, "domain", "1");
        put(adrbook, row, "number", "5550" + std::to_string(r));
        put(adrbook, row, "name", "Shop");
        if (r == 2) put(adrbook, row, "user", "1");  // the account's own entry
    }
    std::map<str, str> v;
    EXPECT_EQ(expand("{adrbook-start}[{adrbook-number} {adrbook-name}|{account}{password}{web-pass}{id}]{adrbook-end}",
                     {1}, v, "a.txt", true),
              "[55501 Shop|][55502 Shop|]");
    EXPECT_EQ(expand("{adrbook-start}{adrbook-end}{account}{password}", {1}, v, "a.txt", true), "41sip&1")
        << "the phone's own account after the loop";
}

TEST_F(pnp_test, identifies_phones_and_binds_only_with_approval) {
    ctrl_write_setting(setting::insecure_prov, str("true"));
    phone_identity p = identify_phone(str("a-b-0a1b2c3d4e5f.cfg"), str("\x7f\0\0\1", 4), phone_request::tftp);
    EXPECT_EQ(s(p.mac), "0A1B2C3D4E5F");
    EXPECT_EQ(s(p.vendor), "Y");
    EXPECT_TRUE(identify_phone(str("x-12345.cfg"), str(), phone_request::http).mac.empty()) << "no vendor";
    EXPECT_TRUE(is_phone_user_agent(str("Yealink SIP-T46G")));
    EXPECT_FALSE(is_phone_user_agent(str("yealink")));

    put(extensions, 2, "mac", "*");
    EXPECT_TRUE(find_accounts_for_mac(str("0A1B2C3D4E5F")).empty()) << "an unknown phone waits";
    EXPECT_EQ(pending_phones.count("0A1B2C3D4E5F"), 1u);
    EXPECT_EQ(get(extensions, 2, "mac"), "*");
    EXPECT_TRUE(approve_pending_phone(str("0A1B2C3D4E5F")));
    std::vector<int> bound = find_accounts_for_mac(str("0A1B2C3D4E5F"));
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0], 2);
    pending_phones.clear();
}

TEST_F(pnp_test, keeps_private_copies_of_generated_files) {
    std::filesystem::create_directories("html");
    put_file("html/a.txt", "user={account}\n");
    std::map<str, str> arguments{{str("filename"), str("../escape.cfg")}};
    EXPECT_EQ(s(generate_pnp_file({1}, str("a.txt"), arguments, false)), "user=41\n");
    struct stat st;
    ASSERT_EQ(stat("generated/example.com/41/a.txt", &st), 0) << "an unsafe file name is not used";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace

namespace {
// The inode of a file: a rewrite (a new file renamed over it) changes it.
ino_t inode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
}  // namespace

TEST_F(pnp_test, loading_the_same_definitions_again_rewrites_no_parameter_row) {
    int p = pnp_parms.find("name", str("p"));
    ASSERT_TRUE(p);
    std::string file = "pnp_parms/" + std::to_string(p) + ".xml";
    ino_t before = inode_of(file);
    ASSERT_NE(before, 0u);
    load_pnp_definitions(str(definitions));
    EXPECT_EQ(inode_of(file), before);
    EXPECT_EQ(get(pnp_parms, p, "active"), "true");
    // A flag that changes is written, once for each change.
    load_pnp_definitions(str("<plug-and-play/>"));
    EXPECT_EQ(get(pnp_parms, p, "active"), "false");
    EXPECT_NE(inode_of(file), before);
    load_pnp_definitions(str(definitions));
    EXPECT_EQ(get(pnp_parms, p, "active"), "true");
    EXPECT_EQ(pnp_parms.count("name", str("p")), 1);
}
