// The account list of a domain: rows in name order with their cells, the
// views and skip positions, hidden aliases, disabled accounts, the index
// and navigation links, the XML of the same selection; the lists of
// recordings, outbound calls and numbers; the bulk selection.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>

#include "db/account_order.h"
#include "db/http_session.h"
#include "db/registrations.h"
#include "db/session_level.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"
#include "tests/log_capture.h"
#include "tests/waiting_thread.h"
#include "web/pages/account_cells.h"
#include "web/pages/account_lists.h"
#include "web/pages/account_selection.h"
#include "webfiles/dictionary.h"

namespace {

using namespace db_test;

class account_table : public root_fixture_on<logging_test> {
protected:
    int home = 0;
    http_session admin;

    void SetUp() override {
        root_fixture_on<logging_test>::SetUp();
        home = add_domain("home.example");
        admin.level = level_administrator;
        admin.set(str("domain"), str(home, 0));
    }
    int alias_of(int account) { return users.get(account, "alias").to_int(); }
    int add_alias(int account, const char* name) {
        int alias = user_alias.new_row(false);
        put(user_alias, alias, "user", std::to_string(account));
        put(user_alias, alias, "domain", std::to_string(home));
        put(user_alias, alias, "name", name);
        put(user_alias, alias, "display", name);
        return alias;
    }
    int account(const char* name, const char* type = "extensions") {
        int user = add_account(home, name, type);
        put(user_alias, alias_of(user), "display", name);
        return user;
    }
    std::string list(const char* view = "", int skip = 0) {
        admin.set(str("skip"), str(skip, 0));
        return list_for(admin, view);
    }
    static std::string list_for(const http_session& session, const char* view = "") {
        std::map<str, str> pages, labels;
        for (const char* type : {"extensions", "hunts", "srvflags", "colines"}) {
            pages[str(type)] = str("edit.htm");
            labels[str(type)] = str("Label");
        }
        return s(html_account_list(session, str("acc.htm"), pages, labels, str(view)));
    }
    // The first cell of each row, the account names in page order.
    static std::vector<std::string> names(const std::string& rows) {
        std::vector<std::string> out;
        std::regex cell("<td class=\"account\">([^<*#&]*)");
        for (auto it = std::sregex_iterator(rows.begin(), rows.end(), cell); it != std::sregex_iterator(); ++it)
            out.push_back((*it)[1]);
        return out;
    }
};

TEST_F(account_table, rows_in_byte_order_with_views_and_skip) {
    int e10 = account("10"), e9 = account("9");
    account("100");
    int hunt = account("300", "hunts");
    add_registration(e9, e9, "", "c1", expiry_hex(600));
    rebuild_domain_caches();
    EXPECT_EQ(names(list()), (std::vector<std::string>{"10", "100", "300", "9"}));
    EXPECT_EQ(names(list("all", 2)), (std::vector<std::string>{"300", "9"}));
    EXPECT_EQ(names(list("a_extensions", 1)), (std::vector<std::string>{"100", "9"}));
    EXPECT_EQ(names(list("r_extensions")), (std::vector<std::string>{"9"}));
    EXPECT_EQ(names(list("u_extensions", 1)), (std::vector<std::string>{"100"}));
    EXPECT_EQ(names(list("hunts")), (std::vector<std::string>{"300"}));
    EXPECT_EQ(names(list("extensions")), (std::vector<std::string>{}));
    EXPECT_EQ(names(list("", 4)), (std::vector<std::string>{}));
    EXPECT_EQ(names(list("", -25)).size(), 4u) << "a negative skip lists from the start";
    EXPECT_EQ(count_listed_accounts(home, str("extensions")), 3);
    EXPECT_EQ(count_listed_accounts(home, str("r_extensions")), 1);
    EXPECT_EQ(count_listed_accounts(home, str("")), 4);
    EXPECT_EQ(s(html_account_list(admin, str("p"), {}, {}, str())).find("<tr"), std::string::npos)
        << "no link page: no row";
    std::string rows = list();
    EXPECT_NE(rows.find("<td><input type=\"checkbox\" name=hunts_" + std::to_string(alias_of(hunt)) + " /></td>"),
              std::string::npos);
    EXPECT_NE(rows.find("1 Regs"), std::string::npos);
    EXPECT_NE(rows.find("<a href=\"edit.htm?id=" + std::to_string(e10) + "\">Label (10)</a>"), std::string::npos);
    admin.set(str("domain"), "77");
    EXPECT_EQ(list(), "") << "a domain without account order";
}

TEST_F(account_table, hidden_aliases_disabled_accounts_and_escaping) {
    int e = account("201");
    add_alias(e, "202");
    add_alias(e, "203");
    int off = account("500");
    put(users, off, "disabled", "true");
    int weird = account("600");
    put(user_alias, alias_of(weird), "display", "6<0>\"0");
    put(extensions, users.get(weird, "id").to_int(), "display_name", "A&B <x>");
    put(extensions, users.get(weird, "id").to_int(), "mac", "00\"><script>");
    rebuild_domain_caches();
    std::string rows = list();
    // A further name offers its own removal, after a question.
    EXPECT_NE(rows.find("<td class=\"account\">202 &#60;201&#62; <a class=\"cRemoveName\" href=\""), std::string::npos)
        << rows;
    EXPECT_NE(rows.find("?delalias=" + std::to_string(user_alias.find("name", str("202"))) +
                        "\" onclick=\"return confirm_delete()\">remove this name</a></td>"),
              std::string::npos)
        << rows;
    EXPECT_EQ(rows.find("?delalias=" + std::to_string(alias_of(e)) + "\""), std::string::npos)
        << "the main name is removed with the account";
    EXPECT_NE(rows.find("<strike><a href=\"edit.htm?id=" + std::to_string(off) + "\">Label (500)</a></strike>"),
              std::string::npos);
    EXPECT_NE(rows.find("6&#60;0&#62;&#34;0"), std::string::npos);
    EXPECT_NE(rows.find("(A&#38;B &#60;x&#62;)"), std::string::npos);
    EXPECT_EQ(rows.find("<script>"), std::string::npos);
    put(domains, home, "hyper_link", "false");
    put(domains, home, "hide_user_alias", "true");
    rows = list();
    EXPECT_NE(rows.find("<strike>Label (500)</strike>"), std::string::npos) << "no link for a disabled account";
    // (the escaped display of 600 ends the name at its "&")
    EXPECT_EQ(names(rows), (std::vector<std::string>{"201", "500", "6"}));
    EXPECT_EQ(names(list("all", 3)), (std::vector<std::string>{"500", "6"})) << "hidden aliases hold positions";
}

TEST_F(account_table, cells_of_an_extension) {
    load_dictionary_text(str("area\titem\ten\n\tyes\tYes\n\tno\tNo\n"));
    int e = account("40");
    int x = users.get(e, "id").to_int();
    put(extensions, x, "cfr", "41");
    put(extensions, x, "cfa", "0301<b>");
    put(extensions, x, "dnd", "true");
    put(extensions, x, "profile", "99");
    add_registration(e, e, "", "c1", expiry_hex(600));
    int second = add_registration(e, e, "", "c2", expiry_hex(600));
    int third = add_registration(e, e, "", "c3", expiry_hex(600));
    put(registrations, second, "www", "http://192.0.2.9/\"x");
    put(registrations, third, "www", "javascript:alert(1)");
    put(registrations, third, "user_agent", "Phone <1>");
    account_cell_values v =
        account_cells(e, str("extensions"), admin, home, str("en"), registrations_of_user(e, str()));
    EXPECT_EQ(s(v.status),
              "<img src=\"img/urgent.gif\"> 3 Regs (<a href=\"http://192.0.2.9/&#34;x\" target=\"_blank\">2</a>)"
              " @:41 R:0301&#60;b&#62; <img src=\"img/dnd.gif\">");
    EXPECT_EQ(s(v.device).find("<1>"), std::string::npos);
    EXPECT_EQ(s(v.bpname), "custom");
    EXPECT_EQ(s(v.dpname), "none");
    EXPECT_EQ(s(v.codec), "No");
    EXPECT_EQ(s(v.rec), "");
}

TEST_F(account_table, index_and_navigation) {
    load_dictionary_text(str("area\titem\ten\nbutton\tnext\tNext\n\tprev\tPrevious\n"));
    for (int i = 0; i < 30; i++) account(std::to_string(1000 + i).c_str());
    rebuild_domain_caches();
    EXPECT_EQ(s(html_user_index(admin, str("acc.htm"))), "<a href=acc.htm?skip=0>1000...1029</a>");
    admin.set(str("skip"), "0");
    std::string first = s(html_accounts_nav(admin, str("acc.htm"), str()));
    EXPECT_EQ(first, "<a href=acc.htm?skip=25>Next<img class=\"arrow_n\" src=\"img/next.gif\"></a>");
    for (const char* size : {"10", "6000"}) {
        put(domains, home, "acct_list_size", size);
        admin.set(str("skip"), "25");
        EXPECT_EQ(s(html_accounts_nav(admin, str("acc.htm"), str())),
                  "<a href=acc.htm?skip=0><img class=\"arrow_p\" src=\"img/prev.gif\">Previous</a>")
            << size;
    }
    put(domains, home, "acct_list_size", "30");
    admin.set(str("skip"), "0");
    EXPECT_EQ(s(html_accounts_nav(admin, str("acc.htm"), str())), "") << "one step holds the list";
}

TEST_F(account_table, accounts_xml) {
    int e = account("a&b");
    put(extensions, users.get(e, "id").to_int(), "cfr", "7");
    account("h<1", "hunts");
    account("cc", "callingcards");
    rebuild_domain_caches();
    std::string xml = s(accounts_xml(admin, str(), str()));
    EXPECT_EQ(xml.rfind("<Accounts><Account><Type>extensions</Type>", 0), 0u) << xml;
    EXPECT_NE(xml.find("<User>a&amp;b</User>"), std::string::npos);
    EXPECT_NE(xml.find("<Forward><HotDesk>7</HotDesk></Forward><DND>false</DND>"), std::string::npos);
    EXPECT_EQ(xml.find("<Registrations>"), std::string::npos);
    EXPECT_NE(xml.find("<Dialplan>none</Dialplan><Buttons>none</Buttons></Extension>"), std::string::npos);
    EXPECT_NE(xml.find("<User>cc</User></Account>"), std::string::npos) << "calling cards have no element";
    EXPECT_NE(xml.find("<User>h&lt;1</User><Hunt><Id>"), std::string::npos);
    admin.set(str("skip"), "9");
    EXPECT_EQ(s(accounts_xml(admin, str(), str())), "<Accounts></Accounts>");
    admin.set(str("domain"), "55");
    EXPECT_EQ(s(accounts_xml(admin, str(), str())), "");
}

// A long list lends the control lock to a thread that waits for it; what
// that thread changed is met as it then is: a removed account is left out,
// the ended session is not read again (the sanitizer build would report
// it), a domain without its order ends the walk.
TEST_F(account_table, a_waiting_thread_gets_the_lock_during_the_walk) {
    account("10");
    int hunt = account("300", "hunts");
    account("9");
    rebuild_domain_caches();
    auto session = std::make_unique<http_session>(admin);
    int hunt_alias = alias_of(hunt);
    std::string rows = with_waiting_change(
        [&] {
            user_alias.delete_row(hunt_alias);
            users.delete_row(hunt);
            session.reset();
        },
        [&] { return list_for(*session); });
    EXPECT_EQ(names(rows), (std::vector<std::string>{"10", "9"}));
    EXPECT_EQ(log_text().find("Unknown account type"), std::string::npos);
    std::string xml =
        with_waiting_change([&] { forget_account_order(home); }, [&] { return s(accounts_xml(admin, str(), str())); });
    EXPECT_EQ(xml, "<Accounts></Accounts>");
}

TEST_F(account_table, bulk_selection) {
    for (const char* n : {"100", "101", "103", "105"}) account(n);
    int hunt = account("102", "hunts");
    int off = account("104");
    put(users, off, "disabled", "true");
    rebuild_domain_caches();
    struct {
        const char* selection;
        size_t count;
    } cases[] = {{"*", 5}, {"100-105", 4}, {"105-100", 0}, {"  101 103", 1}, {"102", 0}, {"", 0}, {"1-99999999", 0}};
    for (const auto& c : cases) {
        std::set<int> selected;
        select_accounts_by_spec(selected, str(c.selection), home, str("extensions"));
        EXPECT_EQ(selected.size(), c.count) << c.selection;
    }
    std::set<int> hunts_selected;
    select_accounts_by_spec(hunts_selected, str("102"), home, str("hunts"));
    EXPECT_EQ(hunts_selected, std::set<int>{hunt});
}

TEST_F(account_table, recordings_outbounds_and_numbers) {
    int e = account("40");
    int old = messages.new_row(false), newer = messages.new_row(false);
    for (int row : {old, newer}) {
        put(messages, row, "type", "record");
        put(messages, row, "user", std::to_string(e));
    }
    put(messages, newer, "filename", "rec/a<b>.wav");
    std::string rows = s(html_recording_list(str("messages"), e, str("en")));
    EXPECT_LT(rows.find("name=rec_" + std::to_string(newer)), rows.find("name=rec_" + std::to_string(old)));
    EXPECT_NE(rows.find("rec/a&#60;b&#62;.wav"), std::string::npos);
    EXPECT_EQ(rows.find("<b>"), std::string::npos);
    EXPECT_EQ(s(html_recording_list(str("nosuch"), e, str("en"))), "");
    EXPECT_GT(count_logged("Table nosuch does not exist"), 0);

    declare_outbounds_table();
    int call = outbounds.new_row(false);
    put(outbounds, call, "user", std::to_string(e));
    put(outbounds, call, "number", "+4930123");
    std::string calls = s(html_outbound_list(str("outbounds"), e, home));
    EXPECT_NE(calls.find("<td>+4930123</td><td></td><td></td>"), std::string::npos) << calls;

    add_alias(e, "4930123456");
    add_alias(e, "+1234567");
    add_alias(e, "123456");
    add_alias(e, "123-456");
    std::string numbers = s(html_did_list(str()));
    EXPECT_NE(numbers.find("<td>1</td><td>+1234567</td>"), std::string::npos) << numbers;
    EXPECT_NE(numbers.find("<td>2</td><td>4930123456</td>"), std::string::npos);
    EXPECT_EQ(numbers.find("<td>123456</td>"), std::string::npos);
    EXPECT_EQ(numbers.find("123-456"), std::string::npos);
}

TEST(device_links, only_web_addresses) {
    EXPECT_EQ(s(device_link(str("HTTPS://phone/"))), "HTTPS://phone/");
    EXPECT_EQ(s(device_link(str("http://10.0.0.2"))), "http://10.0.0.2");
    EXPECT_EQ(s(device_link(str("javascript:alert(1)"))), "");
    EXPECT_EQ(s(device_link(str("data:text/html,x"))), "");
}

}  // namespace
