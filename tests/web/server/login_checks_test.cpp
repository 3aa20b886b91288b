// The request checks and login choices: which row ids a session may
// remember, the remembered arguments' defaults, the completion of login
// names, the administrator's first page; and the store of remembered logins.
#include "web/server/login_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "db/http_session.h"
#include "db/tables.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"
#include "tests/test_text.h"
#include "web/server/remembered_logins.h"
#include "web/server/web_login.h"

namespace {

void login_put(db_table& table, int row, const char* column, const char* value) {
    table.set(row, z(column), z(value), db_table::in_memory, db_table::silently);
}

std::string read_text(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class login_checks : public db_test::root_fixture {
protected:
    int own_entry = 0, other_entry = 0;  // address book rows of users 10 and 12
    void SetUp() override {
        db_test::root_fixture::SetUp();
        login_put(domains, 3, "name", "three.example");
        login_put(domain_alias, 1, "domain", "3");
        login_put(domain_alias, 1, "name", "three.example");
        login_put(domains, 5, "name", "five.example");
        login_put(domain_alias, 2, "domain", "5");
        login_put(domain_alias, 2, "name", "five.example");
        login_put(users, 10, "domain", "3");
        login_put(users, 11, "domain", "5");
        login_put(trunks, 4, "domain", "3");
        login_put(trunks, 6, "domain", "5");
        login_put(dial_plan, 2, "domain", "5");
        login_put(user_alias, 7, "domain", "3");
        login_put(user_alias, 8, "domain", "5");
        login_put(button_lists, 1, "domain", "5");
        own_entry = adrbook.new_row(false);
        login_put(adrbook, own_entry, "domain", "3");
        login_put(adrbook, own_entry, "user", "10");
        other_entry = adrbook.new_row(false);
        login_put(adrbook, other_entry, "domain", "3");
        login_put(adrbook, other_entry, "user", "12");
    }
    static http_session session_of(int level, const char* domain, const char* id = nullptr) {
        http_session session;
        session.level = level;
        if (domain) session.set(str("domain"), z(domain));
        if (id) session.set(str("id"), z(id));
        return session;
    }
    static bool allowed(const http_session& session, const char* name, const std::string& value) {
        std::map<str, str> arguments;
        arguments[z(name)] = z(value);
        return check_session_domain(arguments, session, z(name));
    }
};

TEST_F(login_checks, row_ids_must_belong_to_the_sessions_domain) {
    http_session admin = session_of(level_administrator, nullptr);
    http_session domain3 = session_of(level_domain, "3");
    http_session no_domain = session_of(level_domain, nullptr);
    http_session user10 = session_of(level_user, "3", "10");
    struct row_case {
        const http_session* session;
        const char* name;
        std::string value;
        bool allowed;
    };
    const row_case cases[] = {
        {&admin, "id", "11", true},
        {&admin, "trunk", "999", true},  // any row, even a missing one
        {&domain3, "id", "10", true},
        {&domain3, "id", "11", false},  // another domain's user
        {&domain3, "id", "0", false},
        {&domain3, "id", "x", false},
        {&domain3, "id", "99", false},
        {&domain3, "id", "10x", false},
        {&domain3, "id", "-10", false},
        {&domain3, "trunk", "4", true},
        {&domain3, "trunk", "6", false},
        {&domain3, "dialplan", "2", false},
        {&domain3, "delalias", "7", true},
        {&domain3, "delalias", "8", false},
        {&domain3, "button", "1", false},
        {&domain3, "adrbook", std::to_string(other_entry), true},
        {&no_domain, "id", "10", false},
        {&no_domain, "trunk", "4", false},
        {&user10, "adrbook", std::to_string(own_entry), true},
        {&user10, "adrbook", std::to_string(other_entry), false},  // another user's entry
        {&user10, "id", "10", false},                              // a user never picks accounts
        {&domain3, "skip", "20", true},
        {&domain3, "skip", "0", true},
        {&domain3, "skip", "2;x", false},
        {&domain3, "registered", "all", true},
        {&domain3, "view_type", "<script>", false},
        {&domain3, "unknown", "1", false},
    };
    for (const row_case& c : cases)
        EXPECT_EQ(allowed(*c.session, c.name, c.value), c.allowed) << c.name << "=" << c.value;
    std::map<str, str> none;
    EXPECT_FALSE(check_session_domain(none, domain3, str("id"))) << "no argument of the name";
}

TEST_F(login_checks, remembered_arguments_and_their_defaults) {
    http_session domain3 = session_of(level_domain, "3");
    domain3.set(str("id"), "10");
    domain3.set(str("button"), "1");
    domain3.set(str("skip"), "40");
    std::map<str, str> arguments;
    arguments[str("id")] = str("11");  // another domain's: refused, the old value stays
    arguments[str("trunk")] = str("4");
    remember_request_arguments(arguments, domain3);
    EXPECT_EQ(s(domain3.get(str("id"))), "10");
    EXPECT_EQ(s(domain3.get(str("trunk"))), "4");
    EXPECT_EQ(s(domain3.get(str("skip"))), "0");
    EXPECT_EQ(s(domain3.get(str("registered"))), "all");
    EXPECT_EQ(s(domain3.get(str("button"))), "1") << "an absent button keeps its value";

    http_session user10 = session_of(level_user, "3", "10");
    arguments.clear();
    arguments[str("adrbook")] = z(std::to_string(other_entry));
    arguments[str("trunk")] = str("4");
    remember_request_arguments(arguments, user10);
    EXPECT_FALSE(user10.has(str("adrbook")));
    EXPECT_FALSE(user10.has(str("trunk"))) << "a user's session remembers the address book only";
    arguments[str("adrbook")] = z(std::to_string(own_entry));
    remember_request_arguments(arguments, user10);
    EXPECT_EQ(s(user10.get(str("adrbook"))), std::to_string(own_entry));
}

TEST_F(login_checks, login_names_and_the_administrators_first_page) {
    EXPECT_EQ(s(complete_login_name(str(), str("pbx.example"))), "");
    EXPECT_EQ(s(complete_login_name(str("40@a.example"), str("pbx.example"))), "40@a.example");
    EXPECT_EQ(s(complete_login_name(str("12345"), str("pbx.example"))), "12345@pbx.example");
    EXPECT_EQ(s(complete_login_name(str("alice"), str("pbx.example"))), "alice@pbx.example");

    http_session session;
    str page = admin_login_page(session, str(), str("auto"));
    EXPECT_EQ(s(page), "reg_index.htm") << "two domains";
    EXPECT_FALSE(session.has(str("domain")));
    EXPECT_EQ(session.level, level_administrator);
    EXPECT_EQ(s(session.get(str("lang"))), "en");

    domains.delete_row(5);
    http_session one;
    EXPECT_EQ(s(admin_login_page(one, str("de"), str("system"))), "reg_index.htm");
    EXPECT_EQ(s(one.get(str("lang"))), "de");
    EXPECT_EQ(s(admin_login_page(one, str(), str("auto"))), "dom_index.htm");
    EXPECT_EQ(s(one.get(str("domain"))), "3");

    EXPECT_EQ(s(if_modified_since(str("Host: a\r\nif-modified-since: \t Thu, 17 Dec 2026 \r\n"))), "Thu, 17 Dec 2026");
    EXPECT_EQ(s(if_modified_since(str("Host: a\r\n"))), "");
}

TEST_F(login_checks, remembered_logins_are_hashed_and_revocable) {
    str fingerprint = password_fingerprint(str("secret"));
    str token = remember_login(str("40@three.example"), str("user"), fingerprint, 3600);
    ASSERT_EQ(token.length(), 32);
    std::string file = read_text("remembered_logins.txt");
    EXPECT_EQ(file.find(s(token)), std::string::npos) << "only the token's hash is stored";
    struct stat st;
    ASSERT_EQ(stat("remembered_logins.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_TRUE(remembered_login_valid(token, str("40@three.example"), str("user"), fingerprint));
    EXPECT_FALSE(remembered_login_valid(token, str("41@three.example"), str("user"), fingerprint));
    EXPECT_FALSE(remembered_login_valid(token, str("40@three.example"), str("domain"), fingerprint));
    load_remembered_logins();  // a restart reads the file again
    EXPECT_TRUE(remembered_login_valid(token, str("40@three.example"), str("user"), fingerprint));

    // A changed password revokes it for good.
    EXPECT_FALSE(
        remembered_login_valid(token, str("40@three.example"), str("user"), password_fingerprint(str("changed"))));
    EXPECT_FALSE(remembered_login_valid(token, str("40@three.example"), str("user"), fingerprint));

    str other = remember_login(str("40@three.example"), str("user"), fingerprint, 3600);
    forget_remembered_login(other);  // the logout
    EXPECT_FALSE(remembered_login_valid(other, str("40@three.example"), str("user"), fingerprint));
    EXPECT_EQ(s(remember_login(str("a b"), str("user"), fingerprint, 3600)), "") << "no blank enters the store";
}

// The trusted addresses: one a line, the whole line compared.
TEST_F(login_checks, trusted_addresses_are_whole_lines) {
    struct trust_case {
        const char* setting;
        const char* address;
        bool trusted;
    };
    const trust_case cases[] = {
        {"10.0.0.5\r\n[fe80::1]", "10.0.0.5", true},
        {"10.0.0.5\r\n[fe80::1]", "[fe80::1]", true},
        {"10.0.0.5\n[fe80::1]", "[fe80::1]", true},
        {"10.0.0.5\n\r[fe80::1]", "[fe80::1]", true},
        {"10.0.0.5 \r\n[fe80::1]", "10.0.0.5", false},
        {"127.0.0.1 [::1]", "127.0.0.1", false},
        {"127.0.0.1 [::1]", "[::1]", false},
        {"127.0.0.1\n[::1]", "[::1]", true},
        {"", "127.0.0.1", false},
        {"10.0.0.5", "10.0.0.50", false},
    };
    for (const trust_case& c : cases) {
        ctrl_write_registry(setting::pw_trusted, z(c.setting), false);
        EXPECT_EQ(is_trusted_web_address(z(c.address)), c.trusted) << c.setting << " / " << c.address;
    }
    // The default, both loopback addresses on one line, trusts nobody: a
    // local program or a reverse proxy of the same host is no administrator.
    ctrl_write_registry(setting::pw_trusted, setting_default(setting::pw_trusted), false);
    for (const char* address : {"127.0.0.1", "[::1]", "127.0.0.2"})
        EXPECT_FALSE(is_trusted_web_address(str(address))) << address;
}

}  // namespace
