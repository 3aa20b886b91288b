// Tests of the SOAP API on a fixture root: the envelope and dispatch, the
// table requests with what they refuse, the account, domain, dial-plan,
// trunk, credit and booking requests, and the request bodies sent to
// application servers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/common/acd_welcome.h"
#include "bus/bus.h"
#include "db/account_lookup.h"
#include "db/http_session.h"
#include "presence/csta_soap.h"
#include "soap/soap_api.h"
#include "soap/soap_requests.h"
#include "tests/db/db_fixture.h"

using namespace db_test;

namespace {

class soap_test : public root_fixture {
protected:
    int domain = 0;
    int ext40 = 0;
    log_capture capture;

    void SetUp() override {
        root_fixture::SetUp();
        trunks.set_change_callback(nullptr);
        domain = add_domain("example.com");
        ext40 = add_account(domain, "40");
        log_capture::clear();
    }

    struct result {
        int status;
        std::string reason;
        std::string answer;
    };
    result post(const std::string& document, const char* allowed = "") {
        http_session session;
        int status = 200;
        str reason, answer;
        handle_soap_request_for(session, z(document), status, reason, answer, str(allowed));
        return result{status, s(reason), s(answer)};
    }
    // One request element in a plain envelope; the answer document.
    std::string call(const std::string& element, const std::string& content) {
        return post("<Envelope><Body><" + element + ">" + content + "</" + element + "></Body></Envelope>").answer;
    }
    // The text of the first element of that name in the answer.
    static std::string value(const std::string& answer, const std::string& name) {
        size_t at = answer.find("<" + name + ">");
        if (at == std::string::npos) return "(none)";
        at += name.size() + 2;
        return answer.substr(at, answer.find("</" + name + ">", at) - at);
    }
    int index_of(const std::string& answer) { return std::stoi(value(answer, "Index")); }
    bool logged(const std::string& part) { return log_capture::count_in(log_capture::messages(), part) > 0; }
};

// ---- the envelope -------------------------------------------------------------------

TEST_F(soap_test, envelopes_of_every_spelling_reach_their_request) {
    put(dial_plan, dial_plan.new_row(false), "name", "x");
    std::string body = "<Table>dial_plan</Table>";
    const char* documents[] = {
        "<soapenv:Envelope xmlns:soapenv=\"e\"><soapenv:Body><DBIndex>%</DBIndex></soapenv:Body></soapenv:Envelope>",
        "<ENVELOPE><body><dbindex>%</dbindex></body></ENVELOPE>",
        ("<?xml version=\"1.0\"?>\r\n<!-- c --><env:Envelope><env:Body><sns:DBIndex>%</sns:DBIndex></env:Body>"
         "</env:Envelope>"),
        "<Envelope><Header><invokeID>7</invokeID></Header><Body><DBIndex>%</DBIndex></Body></Envelope>",
    };
    for (const char* d : documents) {
        std::string text = d;
        text.replace(text.find('%'), 1, body);
        result r = post(text);
        EXPECT_EQ(r.status, 200) << d;
        EXPECT_EQ(r.reason, "Ok") << d;
        EXPECT_NE(r.answer.find("<sns:DBIndexResponse><Index>2</Index></sns:DBIndexResponse>"), std::string::npos)
            << r.answer;
        EXPECT_NE(r.answer.find("<env:Envelope"), std::string::npos);
    }
    result get = post(
        "<Envelope><Body><sns:dbget><Table>dial_plan</Table><Index>1</Index><Column><Name>name</Name>"
        "</Column></sns:dbget></Body></Envelope>");
    EXPECT_NE(get.answer.find("<Column><Name>name</Name><Value>x</Value></Column>"), std::string::npos) << get.answer;
}

TEST_F(soap_test, what_is_no_request_leaves_the_answer_alone) {
    result root = post("<Request><Body/></Request>");
    EXPECT_EQ(root.status, 500);
    EXPECT_EQ(root.reason, "Not Implemented");
    EXPECT_EQ(root.answer, "");
    EXPECT_TRUE(logged("SOAP: Unrecognized type Request, expect envelope"));
    for (const char* d : {"<Envelope><Body><Foo/></Body></Envelope>", "<Envelope/>", "<Envelope><Body>"}) {
        result r = post(d);
        EXPECT_EQ(r.status, 200) << d;
        EXPECT_EQ(r.reason, "") << d;
        EXPECT_EQ(r.answer, "") << d;
    }
    result both = post(
        "<Envelope><Body><DBIndex><Table>users</Table></DBIndex><DBGet><Table>users</Table></DBGet>"
        "</Body></Envelope>");
    EXPECT_NE(both.answer.find("<sns:DBGetResponse></sns:DBGetResponse>"), std::string::npos) << both.answer;
    EXPECT_EQ(both.answer.find("DBIndexResponse"), std::string::npos);
    result limited = post(
        "<Envelope><Body><DBSet><Table>dial_plan</Table><Column><Name>name</Name></Column></DBSet>"
        "</Body></Envelope>",
        "MakeCall");
    EXPECT_EQ(limited.answer, "") << "only the allowed request runs";
    EXPECT_EQ(dial_plan.size(), 0);
    result csta = post("<Envelope><Body><MakeCall/></Body></Envelope>", "MakeCall");
    EXPECT_EQ(csta.status, 500);
    EXPECT_NE(csta.answer.find("<csta:operation>invalidCalledDeviceID</csta:operation>"), std::string::npos);
}

TEST_F(soap_test, refer_call_answers_alike_whatever_it_finds) {
    for (const char* user : {"nobody@example.com", "40@example.com"}) {
        std::string a = call("ReferCallRequest", std::string("<User>") + user + "</User><Destination>41</Destination>");
        EXPECT_NE(a.find("<sns:ReferCallResponse></sns:ReferCallResponse>"), std::string::npos) << a;
    }
}

TEST_F(soap_test, credentials_never_reach_the_log) {
    struct masked {
        const char* body;
        const char* logged;
    } cases[] = {
        {"<password>pw1</password><Name>40</Name>", "<password>********</password><Name>40</Name>"},
        {"<sns:Web_Pass a=\"1\">x</sns:Web_Pass><pin/>", "<sns:Web_Pass a=\"1\">********</sns:Web_Pass><pin/>"},
        {"<Column><Name>mb_pin</Name><Value>1234</Value></Column><Column><Name>x</Name><Value>v</Value></Column>",
         "<Column><Name>mb_pin</Name><Value>********</Value></Column><Column><Name>x</Name><Value>v</Value></Column>"},
        {"<Parameter>password</Parameter><Value>s</Value>", "<Parameter>password</Parameter><Value>********</Value>"},
        {"<Parameter>dnd</Parameter><Value>true</Value>", "<Parameter>dnd</Parameter><Value>true</Value>"},
        {"<password>unfinished", "<password>********"},
        {"<Login pass=\"pw2\" user='40' pin='77'/>", "<Login pass=\"********\" user='40' pin='********'/>"},
        {"<a x:password = \"pw3\">t</a>", "<a x:password = \"********\">t</a>"},
        {"<a b=\"1\" c=\"unclosed>t</a>", "<a b=\"1\" c=\"unclosed>t</a>"},
        // Shapes in which the value of a named credential cannot be told
        // apart: all but the names is masked.
        {"<Column><Value>s1</Value><Name>password</Name></Column><Column><Name>x</Name><Value>v</Value></Column>",
         "<Column><Value>********</Value><Name>password</Name></Column><Column><Name>x</Name><Value>********</Value>"
         "</Column>"},
        {"<Column><Name>password</Name>s2<Value>v</Value></Column>",
         "<Column><Name>password</Name>********<Value>********</Value></Column>"},
        {"<Column><Name>password</Name><Value><![CDATA[s>3]]></Value></Column>",
         "<Column><Name>password</Name><Value><!********></Value></Column>"},
        {"<Column><Name>password</Name><Value>a</Value><Value>s4</Value></Column>",
         "<Column><Name>password</Name><Value>********</Value><Value>********</Value></Column>"},
        {"<Column Name=\"password\"><Value>s5</Value></Column>",
         "<Column Name=\"password\"><Value>********</Value></Column>"},
        {"<Column><Name>password</Name><Value>s6", "<Column><Name>password</Name><Value>********"},
    };
    for (const masked& c : cases) EXPECT_EQ(s(soap_text_for_log(str(c.body))), c.logged) << c.body;
    // Pieces of markup in every order: the masking never fails on broken
    // text, and a credential's own text never comes through.
    const char* pieces[] = {"<",   ">",       "/",       "<password>", "</password>", "Zq9",      "<Name>",
                            "pin", "</Name>", "<Value>", "</Value>",   "<?x?>",       "<!-- -->", "<a/>"};
    unsigned seed = 7;
    for (int round = 0; round < 3000; round++) {
        std::string text;
        int n = static_cast<int>(seed % 12);
        for (int i = 0; i < n; i++) {
            seed = seed * 1103515245u + 12345u;
            text += pieces[(seed >> 16) % (sizeof pieces / sizeof pieces[0])];
        }
        std::string out = s(soap_text_for_log(z(text)));
        EXPECT_EQ(out.find("<password>Zq9"), std::string::npos) << text;
        seed = seed * 1103515245u + 12345u;
    }
    call("CreateExtension", "<Extension>77</Extension><Domain>example.com</Domain><password>hidden-pw</password>");
    // Text that is no envelope: where a secret is in it nobody can tell.
    post("junk hidden-pw <password>x", "junk");
    call("CreateExtension", "<Domain>example.com</Domain><password>hidden-pw</password>");
    for (const std::string& line : log_capture::logged()) EXPECT_EQ(line.find("hidden-pw"), std::string::npos) << line;
    bool extra_shown = false;
    {
        mutex_hold hold(log_mutex, "soap_test", __LINE__);
        for (const log_entry& e : log_entries) {
            EXPECT_EQ(s(e.extra).find("hidden-pw"), std::string::npos) << s(e.extra);
            extra_shown |= s(e.extra).find("<password>********</password>") != std::string::npos;
        }
    }
    EXPECT_TRUE(extra_shown);
}

// ---- tables ----------------------------------------------------------------------------

TEST_F(soap_test, db_set_creates_writes_and_deletes_rows) {
    int before = extensions.next_id;
    std::string a = call("DBSet",
                         "<Table>extensions</Table><Column><Name>name</Name><Value>x</Value></Column>"
                         "<Column><Name>first_name</Name><Value>A</Value></Column>"
                         "<Column><Name>first_name</Name><Value>B &amp; C</Value></Column>");
    int row = index_of(a);
    EXPECT_GE(row, before);
    EXPECT_EQ(get(extensions, row, "first_name"), "B & C") << "the later Column wins";
    EXPECT_TRUE(std::filesystem::exists("extensions/" + std::to_string(row) + ".xml"));

    std::string g = call("DBGet", "<Table>extensions</Table><Index>" + std::to_string(row) +
                                      "</Index><Column><Name>name</Name><Name>first_name</Name></Column>"
                                      "<Column><Name>name</Name></Column>");
    EXPECT_NE(g.find("<Column><Name>first_name</Name><Value>B &amp; C</Value></Column><Column><Name>name</Name>"),
              std::string::npos)
        << g;

    EXPECT_EQ(index_of(call("DBSet", "<Table>extensions</Table><Index>" + std::to_string(row) + "</Index>")), row);
    EXPECT_FALSE(extensions.has_row(row));
    EXPECT_EQ(index_of(call("DBSet", "<Table>extensions</Table>")), 0) << "no Index, no Column: nothing";
}

TEST_F(soap_test, db_set_refuses_what_it_may_not_change) {
    int plan = dial_plan.new_row(false);
    put(dial_plan, plan, "name", "office");
    int leg = legs.new_row(false);
    legs.set(leg, "id", str("3"), db_table::in_memory, db_table::silently);
    int ext_row = users.get(ext40, "id").to_int();
    std::string p = std::to_string(plan);
    struct refusal {
        std::string content;
        const char* why;
    } cases[] = {
        {"<Table>Dial_plan</Table><Index>" + p + "</Index><Column><Name>name</Name><Value>y</Value></Column>",
         "a name in another case"},
        {"<Table>webpages</Table><Column><Name>name</Name><Value>y</Value></Column>", "stored pages"},
        {"<Table>dial_plan</Table><Index>" + p + "</Index><Column><Name></Name><Value>y</Value></Column>",
         "a Column without a Name is no deletion"},
        {"<Table>legs</Table><Index>" + std::to_string(leg) + "</Index>", "the call tables are read-only"},
        {"<Table>accesslist</Table><Column><Name>adr</Name><Value>1.2.3.4</Value></Column>", "read-only"},
        {"<Table>users</Table><Column><Name>type</Name><Value>extensions</Value></Column>", "accounts are made"},
        {"<Table>users</Table><Index>" + std::to_string(ext40) +
             "</Index><Column><Name>domain</Name><Value>9</Value></Column>",
         "an account's domain"},
        {"<Table>user_alias</Table><Index>1</Index><Column><Name>name</Name><Value>41</Value></Column>", "names"},
        {"<Table>extensions</Table><Index>" + std::to_string(ext_row) + "</Index>", "an account's settings row"},
        {"<Table>dial_plan</Table><Index>999</Index>", "a row that does not exist"},
    };
    for (const refusal& c : cases) EXPECT_EQ(index_of(call("DBSet", c.content)), 0) << c.why;
    EXPECT_EQ(get(dial_plan, plan, "name"), "office");
    EXPECT_TRUE(legs.has_row(leg));
    EXPECT_EQ(get(users, ext40, "domain"), std::to_string(domain));
    EXPECT_TRUE(extensions.has_row(ext_row));
    EXPECT_TRUE(logged("DBSet: Table Dial_plan cannot be reached"));
}

TEST_F(soap_test, an_accounts_settings_change_through_the_account_operations) {
    int ext_row = users.get(ext40, "id").to_int();
    std::string a = call("DBSet", "<Table>extensions</Table><Index>" + std::to_string(ext_row) +
                                      "</Index><Column><Name>mac</Name><Value>00:11:22:aa:bb:cc</Value></Column>");
    EXPECT_EQ(index_of(a), ext_row);
    EXPECT_EQ(get(extensions, ext_row, "mac"), "001122AABBCC") << "the extension writer's form";
    EXPECT_GT(macs.find("adr", str("001122AABBCC")), 0);

    add_registration(ext40, ext40, "", "reg-1", expiry_hex(3600));
    clear_bus_queues();
    call("DBSet", "<Table>extensions</Table><Index>" + std::to_string(ext_row) +
                      "</Index><Column><Name>password</Name><Value>new-pw</Value></Column>");
    bool told = false;
    for (const str& m : srv_queue_texts())
        told |= s(m).find("SetPassword") != std::string::npos && s(m).find("reg-1") != std::string::npos;
    EXPECT_TRUE(told) << "the phone's registration learns the new password";
    clear_bus_queues();
}

TEST_F(soap_test, secrets_are_never_read_nor_searched_for) {
    int ext_row = users.get(ext40, "id").to_int();
    put(extensions, ext_row, "password", "s3cret");
    put(extensions, ext_row, "first_name", "Ann");
    put(domains, domain, "prov_pass", "p");
    std::string g = call("DBGet", "<Table>extensions</Table><Index>" + std::to_string(ext_row) +
                                      "</Index><Column><Name>password</Name><Name>mb_pin</Name><Name>first_name</Name>"
                                      "</Column>");
    EXPECT_EQ(g.find("s3cret"), std::string::npos);
    EXPECT_EQ(g.find("password"), std::string::npos);
    EXPECT_NE(g.find("<Value>Ann</Value>"), std::string::npos);
    EXPECT_EQ(call("DBGet", "<Table>domains</Table><Index>" + std::to_string(domain) +
                                "</Index><Column><Name>prov_pass</Name></Column>")
                  .find("<Value>"),
              std::string::npos);
    std::string search = call("DBSearch",
                              "<Table>extensions</Table><Column><Name>password</Name><Value>s3cret</Value>"
                              "</Column>");
    EXPECT_EQ(search.find("<Index>"), std::string::npos) << "a search would tell the password";
}

TEST_F(soap_test, db_get_writes_nothing) {
    int plan = dial_plan.new_row(false);
    dial_plan.set(plan, "name", str("unsaved"), db_table::in_memory, db_table::silently);
    call("DBGet", "<Table>dial_plan</Table><Index>" + std::to_string(plan) + "</Index>");
    EXPECT_FALSE(std::filesystem::exists("dial_plan/" + std::to_string(plan) + ".xml"));
}

TEST_F(soap_test, db_search_walks_both_ways_and_answers_in_row_order) {
    for (int i = 0; i < 5; i++) put(dial_plan, dial_plan.new_row(false), "name", i % 2 ? "odd" : "even");
    struct search_case {
        const char* content;
        const char* rows;
    } cases[] = {
        {"<Back>true</Back><Max>2</Max>", "45"},
        {"<Back>true</Back><Max>2</Max><Skip>1</Skip>", "34"},
        {"<Max>2</Max>", "12"},
        {"<Max>0</Max>", ""},
        {"<Column><Name>name</Name><Value>even</Value></Column>", "135"},
        {"<Column><Name>name</Name><Value>even</Value></Column><Column><Name>domain</Name><Value></Value></Column>",
         "135"},
        {"<Column><Name>a</Name><Value>1</Value></Column><Column><Name>b</Name><Value>1</Value></Column>"
         "<Column><Name>c</Name><Value>1</Value></Column><Column><Name>d</Name><Value>1</Value></Column>",
         ""},
        {"<Column><Name>nosuch</Name><Value>1</Value></Column>", ""},
    };
    for (const search_case& c : cases) {
        std::string a = call("DBSearch", std::string("<Table>dial_plan</Table>") + c.content);
        std::string rows;
        for (size_t at = a.find("<Index>"); at != std::string::npos; at = a.find("<Index>", at + 1))
            rows += a.substr(at + 7, a.find("</Index>", at) - at - 7);
        EXPECT_EQ(rows, c.rows) << c.content;
    }
    EXPECT_NE(call("DBIndex", "<Table>nosuch</Table>").find("<sns:DBIndexResponse></sns:DBIndexResponse>"),
              std::string::npos);
}

// ---- one extension ------------------------------------------------------------------------

TEST_F(soap_test, extension_parameters) {
    put(users, ext40, "credit", "10.25");
    auto set = [this](const std::string& parameter, const std::string& v, const char* who = "40@example.com") {
        return value(call("SetExtensionParameterRequest", std::string("<Extension>") + who + "</Extension><Parameter>" +
                                                              parameter + "</Parameter><Value>" + v + "</Value>"),
                     "Ok");
    };
    EXPECT_EQ(set("add-credit", "2.5"), "true");
    EXPECT_EQ(get(users, ext40, "credit"), "12.75");
    put(users, ext40, "credit", "0.05");
    EXPECT_EQ(set("add-credit", "0.05"), "true");
    EXPECT_EQ(get(users, ext40, "credit"), "0.10");
    for (const char* bad : {"", "1e3", "abc", "1.", "--1", "1.2.3"}) {
        EXPECT_EQ(set("add-credit", bad), "false") << bad;
        EXPECT_EQ(get(users, ext40, "credit"), "0.10") << bad;
    }
    EXPECT_EQ(set("first_name", "Zoe"), "true");
    EXPECT_EQ(get(extensions, users.get(ext40, "id").to_int(), "first_name"), "Zoe");
    EXPECT_EQ(set("param1", "p"), "true");
    EXPECT_EQ(get(users, ext40, "param1"), "p");
    for (const char* name : {"type", "domain", "id", "DND"}) EXPECT_EQ(set(name, "x"), "false") << name;
    EXPECT_EQ(get(users, ext40, "type"), "extensions");
    EXPECT_TRUE(logged("Unknown parameter DND"));
    EXPECT_EQ(set("first_name", "Y", "40"), "false") << "no domain";
    EXPECT_EQ(set("first_name", "Y", "40@nowhere.example"), "false") << "no stand-in domain";
    int hunt = add_account(domain, "50", "hunts");
    (void)hunt;
    EXPECT_EQ(set("first_name", "Y", "50@example.com"), "false") << "not an extension";
}

TEST_F(soap_test, registrations_are_listed_and_counted) {
    int r1 = add_registration(ext40, ext40, "", "c1", expiry_hex(3600), "<sip:40@1.2.3.4>");
    put(registrations, r1, "user_agent", "Phone & Co");
    put(registrations, r1, "domain", std::to_string(domain));
    add_registration(0, ext40, "dialog", "c2", expiry_hex(3600));
    std::string a = call("GetRegistrations", "<Extension>40</Extension><Domain>example.com</Domain>");
    EXPECT_NE(a.find("<Registration><Type>REGISTER</Type><Target>40</Target><Contact>&lt;sip:40@1.2.3.4&gt;"
                     "</Contact><Device>Phone &amp; Co</Device></Registration><Registration><Type>dialog</Type>"),
              std::string::npos)
        << a;
    EXPECT_EQ(value(call("GetRegistrations", "<Extension>40</Extension><Domain>other</Domain>"), "Ok"), "false");
    EXPECT_TRUE(logged("Worng domain name (other)"));
    struct count_case {
        const char* content;
        const char* answer;
    } counts[] = {
        {"<User>40</User><Domain>example.com</Domain>", "<Result>1</Result>"},
        {"<Domain>example.com</Domain>", "<Result>1</Result>"},
        {"<User>40</User>", "<Result>1</Result>"},
        {"<Domain>nowhere</Domain>", ""},
    };
    for (const count_case& c : counts)
        EXPECT_EQ(call("CountRegistrations", c.content),
                  std::string("<sns:CountRegistrationsResponse>") + c.answer + "</sns:CountRegistrationsResponse>")
            << c.content;
}

// ---- provisioning ----------------------------------------------------------------------------------

TEST_F(soap_test, extensions_and_paging_groups_are_created_whole_or_not_at_all) {
    std::string a = call("CreateExtension",
                         "<Extension>200 anna</Extension><Domain>example.com</Domain>"
                         "<First_Name>Anna</First_Name><param2>q</param2>");
    int account = index_of(a);
    ASSERT_GT(account, 0) << a;
    EXPECT_EQ(get(users, account, "type"), "extensions");
    EXPECT_EQ(get(extensions, users.get(account, "id").to_int(), "first_name"), "Anna");
    EXPECT_EQ(get(users, account, "param2"), "q");
    EXPECT_GT(user_alias.find("name", str("anna")), 0);

    int users_before = users.size();
    const char* refused[] = {
        "<Extension>201</Extension><Domain>example.com</Domain><Colour>red</Colour>",
        "<Extension>201</Extension><Domain>example.com</Domain><type>hunts</type>",
        "<Extension>201</Extension><Domain>example.com</Domain><Domain>nowhere</Domain>",
        "<Extension>200</Extension><Domain>example.com</Domain>",
        "<Domain>example.com</Domain>",
    };
    for (const char* c : refused) EXPECT_EQ(index_of(call("CreateExtension", c)), 0) << c;
    EXPECT_EQ(users.size(), users_before) << "nothing half made";
    EXPECT_TRUE(logged("Unknown parameter colour"));
    EXPECT_TRUE(logged("User already exists 200"));

    int paging = index_of(call("CreatePaging", "<Name>90</Name><Domain>example.com</Domain><mode>multicast</mode>"));
    ASSERT_GT(paging, 0);
    EXPECT_EQ(get(hoots, users.get(paging, "id").to_int(), "mode"), "multicast");
    EXPECT_EQ(value(call("DeleteExtension", "<Extension>90</Extension><Domain>example.com</Domain>"), "Ok"), "false");
    EXPECT_EQ(value(call("DeletePaging", "<Name>90</Name><Domain>example.com</Domain>"), "Ok"), "true");
    EXPECT_FALSE(users.has_row(paging));
    EXPECT_EQ(value(call("DeleteExtension",
                         "<Extension>200</Extension><Domain>example.com</Domain>"
                         "<Extension>40</Extension>"),
                    "Ok"),
              "true");
    EXPECT_FALSE(users.has_row(account));
    EXPECT_TRUE(users.has_row(ext40)) << "children after both names are not read";
}

TEST_F(soap_test, domains_and_accounts) {
    int d = index_of(call("CreateDomain", "<Name>New.Example</Name><alias>alias.example</alias><display>N</display>"));
    ASSERT_GT(d, 0);
    EXPECT_EQ(get(domains, d, "display"), "N");
    EXPECT_GT(domain_alias.find("name", str("new.example")), 0);
    EXPECT_EQ(index_of(call("CreateDomain", "<Name>new.example</Name>")), 0);
    EXPECT_TRUE(logged("domain new.example creation failed"));
    EXPECT_EQ(index_of(call("CreateDomain", "<Name>other.example</Name><Colour>red</Colour>")), 0);
    EXPECT_EQ(find_domain_exact(str("other.example")), 0) << "validated before it is made";

    int hunt = index_of(call("CreateAccount",
                             "<Domain>new.example</Domain><Type>HUNTS</Type><Name>70 sales</Name>"
                             "<param1>x</param1>"));
    ASSERT_GT(hunt, 0);
    EXPECT_EQ(get(users, hunt, "type"), "hunts");
    EXPECT_GT(users.get(hunt, "id").to_int(), 0);
    EXPECT_EQ(index_of(call("CreateAccount", "<Domain>nowhere</Domain><Type>hunts</Type><Name>71</Name>")), 0)
        << "never the localhost stand-in";
    EXPECT_EQ(index_of(call("ModifyAccount",
                            "<Domain>new.example</Domain><Type>extensions</Type><Name>70</Name>"
                            "<param1>y</param1>")),
              0)
        << "the type must match";
    EXPECT_EQ(get(users, hunt, "param1"), "x");
    EXPECT_EQ(index_of(call("ModifyAccount",
                            "<Domain>new.example</Domain><Type>hunts</Type><Name>70</Name>"
                            "<param1>y</param1>")),
              hunt);
    EXPECT_EQ(get(users, hunt, "param1"), "y");
    EXPECT_EQ(index_of(call("ModifyAccount",
                            "<Domain>new.example</Domain><Type>hunts</Type><Name>70</Name>"
                            "<domain>1</domain>")),
              0);
    EXPECT_EQ(index_of(call("DeleteAccount", "<Domain>new.example</Domain><Type>hunts</Type><Name>sales</Name>")),
              hunt);
    EXPECT_TRUE(users.has_row(hunt)) << "only the alias went";

    EXPECT_EQ(index_of(call("DeleteDomain", "<Name>ALIAS.EXAMPLE</Name><alias>true</alias>")), 0);
    EXPECT_EQ(index_of(call("DeleteDomain", "<Name>alias.example</Name><alias>true</alias>")), d);
    EXPECT_TRUE(domains.has_row(d));
    EXPECT_EQ(index_of(call("DeleteDomain", "<Name>new.example</Name>")), d);
    EXPECT_FALSE(domains.has_row(d));
    EXPECT_FALSE(users.has_row(hunt));
}

TEST_F(soap_test, dial_plans_and_trunks) {
    int carrier = trunks.new_row(false);
    put(trunks, carrier, "name", "carrier");
    put(trunks, carrier, "domain", std::to_string(domain));
    int plan = index_of(call("CreateDialplan",
                             "<Name>office</Name><Domain>example.com</Domain>"
                             "<Entry><Pattern>9*</Pattern><PATTERN>0*</PATTERN><Trunk>carrier</Trunk>"
                             "</Entry>"));
    ASSERT_GT(plan, 0);
    int entry = dial_plan_entry.find("id", str(plan, 0));
    EXPECT_EQ(get(dial_plan_entry, entry, "pattern"), "0*");
    EXPECT_EQ(get(dial_plan_entry, entry, "trunk"), std::to_string(carrier));
    EXPECT_EQ(index_of(call("CreateDialplan",
                            "<Name>office</Name><Domain>example.com</Domain><Entry><pattern>0*"
                            "</pattern></Entry>")),
              0);
    EXPECT_TRUE(logged("dialplan pattern already exists 0*"));
    int entries = dial_plan_entry.size();
    EXPECT_EQ(index_of(call("CreateDialplan",
                            "<Name>office</Name><Domain>example.com</Domain><Entry><pattern>1*"
                            "</pattern><trunk>nosuch</trunk></Entry>")),
              0);
    EXPECT_EQ(dial_plan_entry.size(), entries) << "an unknown trunk refuses the entry";
    EXPECT_EQ(index_of(call("CreateDialplan",
                            "<Name>office</Name><Domain>example.com</Domain><Entry><pattern>1*"
                            "</pattern><trunk>+</trunk></Entry>")),
              0);
    EXPECT_EQ(dial_plan_entry.size(), entries + 1);
    // A pattern the evaluation could never match is refused with the reason,
    // for an existing plan and before a new plan is made.
    for (const char* wrong : {"1x*", "+1xxx", "9*1", "^(12"}) {
        EXPECT_EQ(index_of(call("CreateDialplan", std::string("<Name>office</Name><Domain>example.com</Domain>"
                                                              "<Entry><pattern>") +
                                                      wrong + "</pattern></Entry>")),
                  0)
            << wrong;
        EXPECT_TRUE(logged(std::string("Dialplan entry not created: The pattern \"") + wrong + "\" is neither"))
            << wrong;
    }
    EXPECT_EQ(dial_plan_entry.size(), entries + 1);
    int plans = dial_plan.size();
    EXPECT_EQ(index_of(call("CreateDialplan",
                            "<Name>home</Name><Domain>example.com</Domain><Entry><pattern>1x*</pattern></Entry>")),
              0);
    EXPECT_EQ(dial_plan.size(), plans) << "no plan without its entry";
    // Both notations and expressions are still taken.
    EXPECT_GT(index_of(call("CreateDialplan",
                            "<Name>home</Name><Domain>example.com</Domain>"
                            "<Entry><pattern>^00(.*)$</pattern></Entry>")),
              0);
    EXPECT_EQ(index_of(call("CreateDialplan",
                            "<Name>home</Name><Domain>example.com</Domain><Entry><pattern>[2-8]xx</pattern></Entry>")),
              0);
    EXPECT_EQ(dial_plan_entry.size(), entries + 3);

    std::string t = call("CreateTrunk",
                         "<Name>sip1</Name><Domain>example.com</Domain><reg_account>a b</reg_account>"
                         "<to>x</to>");
    int trunk = index_of(t);
    ASSERT_GT(trunk, 0) << t;
    EXPECT_EQ(get(trunks, trunk, "reg_account"), "a");
    EXPECT_EQ(get(trunks, trunk, "uuid").rfind("urn:uuid:", 0), 0u);
    EXPECT_EQ(index_of(call("CreateTrunk", "<Name>sip1</Name><Domain>example.com</Domain><Trunk>" +
                                               std::to_string(trunk) + "</Trunk><dir>in</dir>")),
              trunk);
    EXPECT_EQ(get(trunks, trunk, "to"), "x") << "an update changes only what it names";
    EXPECT_EQ(get(trunks, trunk, "dir"), "in");
    EXPECT_EQ(index_of(call("CreateTrunk", "<Name>carrier</Name><Domain>example.com</Domain>")), 0) << "name taken";
    EXPECT_EQ(value(call("CreateTrunk", "<Name>x</Name><Domain>nowhere</Domain>"), "Ok"), "false");

    put(dial_plan_entry, entry, "trunk", std::to_string(trunk));
    EXPECT_EQ(value(call("DeleteTrunk", "<Name>sip1</Name><Domain>example.com</Domain>"), "Ok"), "true");
    EXPECT_FALSE(trunks.has_row(trunk));
    EXPECT_FALSE(dial_plan_entry.has_row(entry));
    EXPECT_EQ(value(call("DeleteDialplan", "<Name>OFFICE</Name><Domain>example.com</Domain>"), "Ok"), "false");
    EXPECT_EQ(value(call("DeleteDialplan", "<Name>office</Name><Domain>example.com</Domain>"), "Ok"), "true");
    EXPECT_FALSE(dial_plan.has_row(plan));
}

TEST_F(soap_test, credit_and_agents) {
    auto add = [this](const std::string& content) { return call("AddCredit", content); };
    std::string a = add("<Domain>example.com</Domain><Amount>10</Amount>");
    EXPECT_EQ(value(a, "CreditBalance"), "10");
    EXPECT_EQ(value(add("<Domain>example.com</Domain><Amount>2.5</Amount>"), "CreditBalance"), "12.5");
    EXPECT_EQ(get(domains, domain, "credit"), "12.5");
    EXPECT_EQ(get(users, ext40, "credit"), "");
    EXPECT_EQ(value(add("<Domain>example.com</Domain><Extension>40</Extension><Amount>0.05</Amount>"), "CreditBalance"),
              "0.05");
    for (const char* bad : {"<Domain>example.com</Domain>", "<Domain>example.com</Domain><Amount>ten</Amount>",
                            "<Domain>example.com</Domain><Extension>41</Extension><Amount>1</Amount>",
                            "<Domain>nowhere</Domain><Amount>1</Amount>"})
        EXPECT_EQ(value(add(bad), "Ok"), "false") << bad;
    EXPECT_EQ(get(domains, domain, "credit"), "12.5");

    add_account(domain, "60", "acds");
    EXPECT_EQ(value(call("AgentLogin", "<Agent>40</Agent><Domain>example.com</Domain><Acd>40</Acd>"), "Ok"), "false");
    EXPECT_TRUE(logged("ACD (40) not found"));
    EXPECT_EQ(value(call("AgentLogout", "<Agent>40</Agent><Domain>example.com</Domain><Acd>60</Acd>"), "Ok"), "false");
}

TEST_F(soap_test, bookings_change_only_by_their_moderator) {
    int other = add_account(domain, "41");
    int room = add_account(domain, "800", "conferences");
    int booking = schedules.new_row(false);
    put(schedules, booking, "id", std::to_string(room));
    put(schedules, booking, "moderator", std::to_string(ext40));
    put(schedules, booking, "start", "2000000000");
    put(schedules, booking, "end", "2000003600");
    put(schedules, booking, "name", "old");
    (void)other;
    std::string id = std::to_string(booking);
    EXPECT_EQ(index_of(call("ModifyConference", "<Extension>41</Extension><Domain>example.com</Domain><Id>" + id +
                                                    "</Id><Name>new</Name>")),
              0);
    EXPECT_EQ(get(schedules, booking, "name"), "old");
    EXPECT_EQ(index_of(call("ModifyConference", "<Extension>40</Extension><Domain>example.com</Domain><Id>" + id +
                                                    "</Id><Name>new</Name><Date>1/2/30</Date>")),
              booking);
    EXPECT_EQ(get(schedules, booking, "name"), "new");
    EXPECT_EQ(get(schedules, booking, "start"), "2000000000");
    EXPECT_EQ(
        index_of(call("DeleteConference", "<Extension>41</Extension><Domain>example.com</Domain><Id>" + id + "</Id>")),
        0);
    EXPECT_TRUE(schedules.has_row(booking));
    EXPECT_EQ(index_of(call("DeleteConference", "<Extension>40</Extension><Domain>example.com</Domain><Id>x</Id>")), 0);
    EXPECT_TRUE(logged("Invalid SOAP message or wrong schedule id"));
    EXPECT_EQ(
        index_of(call("DeleteConference", "<Extension>40</Extension><Domain>example.com</Domain><Id>" + id + "</Id>")),
        booking);
    EXPECT_FALSE(schedules.has_row(booking));
    EXPECT_EQ(index_of(call("ScheduleConference",
                            "<Extension>40</Extension><Domain>example.com</Domain><Room>800"
                            "</Room><StartTime>10:00</StartTime><EndTime>11:00</EndTime>")),
              0);
    EXPECT_TRUE(logged("Invalid SOAP message"));
    EXPECT_EQ(index_of(call("ScheduleConference",
                            "<Extension>49</Extension><Domain>example.com</Domain><Room>800"
                            "</Room><StartTime>10:00</StartTime><EndTime>11:00</EndTime>"
                            "<Participants>a@b.c</Participants>")),
              0);
    EXPECT_TRUE(logged("Schedule Conf: Could not find 49@example.com"));
}

// ---- requests to application servers ------------------------------------------------------------

TEST_F(soap_test, acd_reports_escape_and_leave_out_what_is_not_there) {
    int call_object = cobjs.new_row(false);
    cobjs.set(call_object, "id", str("17"), db_table::in_memory, db_table::silently);
    cobjs.set(call_object, "from", str("\"A<&>\" <sip:1@x>"), db_table::in_memory, db_table::silently);
    std::string body =
        s(soap_acd_welcome_body(str("sip:60@example.com"), acd_queue_entry_of(call_object, str("waiting"), str())));
    EXPECT_NE(body.find("<sns:ACDWelcome><Queue>sip:60@example.com</Queue><Element><CallID>17</CallID>"
                        "<From>&quot;A&lt;&amp;&gt;&quot; &lt;sip:1@x&gt;</From><To></To><Duration>0</Duration>"
                        "<State>waiting</State></Element></sns:ACDWelcome>"),
              std::string::npos)
        << body;
    cobjs.set(call_object, "ia", str(ext40, 0), db_table::in_memory, db_table::silently);
    cobjs.set(call_object, "i3", str(ext40, 0), db_table::in_memory, db_table::silently);
    body = s(soap_acd_welcome_body(str("q"), acd_queue_entry_of(call_object, str("x"), str("hw"))));
    EXPECT_NE(body.find("<Extension>40@example.com</Extension><Agent>40</Agent><Reason>hw</Reason>"), std::string::npos)
        << body;
}

}  // namespace
