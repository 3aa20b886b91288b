// The login form through the dispatcher, on the edge cases of its table:
// the console type, an extension whose administrator flag is "system",
// the type that selects no level, the extension chosen by a phone number,
// credentials in the address and the failure pause.
#include "web/server/web_login.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "db/account_settings.h"
#include "db/tables.h"
#include "email/email_template.h"
#include "net/access_list.h"
#include "security/password_hash.h"
#include "settings/settings_registry.h"
#include "tests/web/server/web_fixture.h"
#include "web/actions/console_login.h"
#include "web/server/http_answers.h"
#include "web/server/request_auth.h"
#include "web/server/request_dispatcher.h"
#include "web/server/web_routes.h"
#include "webfiles/embedded_files.h"

namespace {

using namespace web_test;

class web_login : public web_fixture {
protected:
    int saved_pause = 0;
    int domain = 0, ann = 0, boss = 0;

    void SetUp() override {
        web_fixture::SetUp();
        register_embedded_files();  // the login page
        saved_pause = credential_failure_pause_ms;
        credential_failure_pause_ms = 100;
        web_routes = web_route_table();
        web_routes.start_login_session = start_login_session;
        web_routes.handle_login_page = handle_login_page;
        web_routes.restore_session_from_cookie = restore_session_from_cookie;
        web_routes.handle_logout = handle_logout;
        domain = add_domain("a.example");
        ann = add_account(domain, "40");
        boss = add_account(domain, "42");
        // Boss's phone number, by which the extension field picks an account.
        int alias = user_alias.new_row(false);
        put(user_alias, alias, "user", std::to_string(boss));
        put(user_alias, alias, "domain", std::to_string(domain));
        put(user_alias, alias, "name", "+15551234567");
        put(extensions, users.get(ann, "id").to_int(), "web_pass", "ann-pw");
        put(extensions, users.get(boss, "id").to_int(), "web_pass", "boss-pw");
        put(extensions, users.get(boss, "id").to_int(), "admin", "system");
    }
    void TearDown() override {
        credential_failure_pause_ms = saved_pause;
        web_routes = web_route_table();
        web_fixture::TearDown();
    }

    std::string send_request(const std::string& text) {
        handle_http_request(*connection, z(text));
        return received();
    }
    // A fresh login session's id.
    std::string login_session() {
        std::string answer = send_request("GET / HTTP/1.1\r\nHost: a.example\r\n\r\n");
        size_t at = answer.find("Set-Cookie: session=");
        EXPECT_NE(at, std::string::npos) << answer;
        return at == std::string::npos ? std::string() : answer.substr(at + 20, 20);
    }
    // The answer to the login form posted with these fields.
    std::string post(const std::string& id, const std::string& body, const std::string& query = "") {
        return send_request("POST /login.htm" + query + " HTTP/1.1\r\nHost: a.example\r\nCookie: session=" + id +
                            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    static std::string location(const std::string& answer) {
        size_t at = answer.find("\r\nLocation: ");
        if (answer.rfind("HTTP/1.1 302 ", 0) != 0 || at == std::string::npos) return std::string();
        return answer.substr(at + 12, answer.find("\r\n", at + 12) - at - 12);
    }
    static std::string new_id(const std::string& answer) {
        size_t at = answer.find("Set-Cookie: session=");
        return at == std::string::npos ? std::string() : answer.substr(at + 20, 20);
    }
};

TEST_F(web_login, the_type_and_the_flag_choose_the_level) {
    struct login_case {
        const char* body;
        const char* page;  // empty: the login page again
        int level;
    };
    const login_case cases[] = {
        {"login=1&login_type=auto&login_account=40@a.example&login_password=ann-pw", "usr_index.htm", level_user},
        {"login=1&login_type=console&login_account=40@a.example&login_password=ann-pw", "usr_monitor.htm",
         level_console},
        {"login=1&login_type=domain&login_account=40@a.example&login_password=ann-pw", "", level_login},
        // A system administrator by the flag; "auto" with the one domain
        // starts on that domain's page.
        {"login=1&login_type=auto&login_account=42@a.example&login_password=boss-pw", "dom_index.htm",
         level_administrator},
        {"login=1&login_type=system&login_account=42@a.example&login_password=boss-pw", "reg_index.htm",
         level_administrator},
        // The flag "system" is not "true": no domain administrator.
        {"login=1&login_type=domain&login_account=42@a.example&login_password=boss-pw", "", level_login},
        // The phone number with the extension field: the account of that number.
        {"login=1&login_type=system&login_account=(555)+123-4567&login_extension=42&login_password=boss-pw",
         "reg_index.htm", level_administrator},
        {"login=1&login_type=auto&login_account=40@a.example&login_password=", "", level_login},
        {"login=1&login_type=auto&login_account=40@a.example&login_password=ANN-PW", "", level_login},
    };
    for (const login_case& c : cases) {
        std::string id = login_session();
        std::string answer = post(id, c.body);
        SCOPED_TRACE(c.body);
        EXPECT_EQ(location(answer), c.page) << answer.substr(0, 300);
        if (*c.page) {
            std::string fresh = new_id(answer);
            ASSERT_EQ(fresh.size(), 20u) << answer;
            EXPECT_NE(fresh, id) << "a login hands out a new id";
            EXPECT_EQ(sessions.count(z(id)), 0u) << "the old id is worth nothing";
            ASSERT_EQ(sessions.count(z(fresh)), 1u);
            EXPECT_EQ(sessions[z(fresh)].level, c.level);
        } else {
            EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer.substr(0, 300);
            ASSERT_EQ(sessions.count(z(id)), 1u);
            EXPECT_EQ(sessions[z(id)].level, level_login);
            EXPECT_EQ(s(sessions[z(id)].get(str("error_password"))), "true");
        }
    }
}

// The language of the login page and of a login that chose none: the
// browser's (its Accept-Language, or "?lang="), else the domain's of the
// Host, else the system's; after the login an account's own language comes
// first and a language chosen on the form before everything.
TEST_F(web_login, languages_of_the_login_and_the_session) {
    ctrl_write_registry(setting::languages_web, str("en de"), false);
    auto session_after = [&](const std::string& head, const std::string& body, const std::string& query) {
        std::string answer = send_request("GET /" + query + " HTTP/1.1\r\nHost: a.example\r\n" + head + "\r\n");
        std::string id = new_id(answer);
        EXPECT_EQ(id.size(), 20u) << answer;
        std::string language = s(sessions[z(id)].get(str("langsel")));
        if (body.empty()) return std::make_pair(language, std::string());
        answer = send_request("POST /login.htm HTTP/1.1\r\nHost: a.example\r\n" + head + "Cookie: session=" + id +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body);
        std::string fresh = new_id(answer);
        EXPECT_EQ(sessions.count(z(fresh)), 1u) << answer.substr(0, 300);
        return std::make_pair(language, s(sessions[z(fresh)].get(str("langsel"))));
    };
    const std::string ann_form = "login=1&login_type=auto&login_account=40@a.example&login_password=ann-pw";
    struct language_case {
        const char *head, *query, *domain, *own, *form, *login_page, *after;
    } cases[] = {
        {"", "", "", "", "", "en", "en"},
        {"Accept-Language: de-DE,de;q=0.9,en;q=0.8\r\n", "", "", "", "", "de", "de"},
        {"Accept-Language: fr-FR, en;q=0.5\r\n", "", "", "", "", "en", "en"},
        {"", "", "de", "", "", "de", "de"},
        {"Accept-Language: en\r\n", "", "de", "", "", "en", "en"},
        {"", "?lang=de", "", "", "", "de", "en"},
        {"Accept-Language: de\r\n", "", "", "en", "", "de", "en"},
        {"Accept-Language: de\r\n", "", "", "", "&lang=en", "de", "en"},
        {"", "", "", "", "&lang=de", "en", "de"},
    };
    int ann_extension = users.get(ann, "id").to_int();
    for (const language_case& t : cases) {
        SCOPED_TRACE(std::string(t.head) + t.query + " domain " + t.domain + " own " + t.own + t.form);
        put(domains, domain, "lang_web", t.domain);
        put(extensions, ann_extension, "lang_web", t.own);
        auto [login_page, after] = session_after(t.head, ann_form + t.form, t.query);
        EXPECT_EQ(login_page, t.login_page);
        EXPECT_EQ(after, t.after);
    }
}

TEST_F(web_login, credentials_in_the_address_are_not_taken) {
    std::string id = login_session();
    std::string answer = post(id, "login=1&login_type=auto", "?login_account=40@a.example&login_password=ann-pw");
    EXPECT_EQ(location(answer), "") << "only the form body carries credentials";
    EXPECT_EQ(sessions[z(id)].level, level_login);
}

TEST_F(web_login, a_wrong_password_pauses_and_is_counted) {
    std::string id = login_session();
    rtimestamp before = rtimestamp::current();
    std::string answer = post(id, "login=1&login_type=auto&login_account=40@a.example&login_password=wrong");
    EXPECT_GE(rtimestamp::current().ms_since(before), 100);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u);
    EXPECT_EQ(s(sessions[z(id)].get(str("wrong_password"))), "true");
    EXPECT_GE(authentication_failures_size(), 1) << "counted for the account at the access lists";
    // The return to the login page keeps the mark of the wrong attempt.
    sessions[z(id)].set(str("other"), "x");
    send_request("GET /login.htm HTTP/1.1\r\nCookie: session=" + id + "\r\n\r\n");
    EXPECT_EQ(s(sessions[z(id)].get(str("wrong_password"))), "true");
    EXPECT_FALSE(sessions[z(id)].has(str("other")));
}

TEST_F(web_login, logout_empties_the_session_and_hands_out_a_new_id) {
    std::string id = login_session();
    std::string fresh = new_id(post(id, "login=1&login_type=auto&login_account=40@a.example&login_password=ann-pw"));
    ASSERT_EQ(fresh.size(), 20u);
    std::string answer = send_request("GET /logout.htm HTTP/1.1\r\nCookie: session=" + fresh + "\r\n\r\n");
    EXPECT_EQ(location(answer), "login.htm");
    std::string next = new_id(answer);
    EXPECT_EQ(next.size(), 20u);
    EXPECT_NE(next, fresh);
    ASSERT_EQ(sessions.count(z(fresh)), 1u) << "the old id finds the emptied session for a few seconds";
    EXPECT_EQ(sessions[z(fresh)].level, level_login);
    EXPECT_TRUE(sessions[z(fresh)].variables.empty());
}

// The credentials a phone gives with its request: the "user" argument, ":"
// and the web password; a name without its domain counts only while the
// system has one domain.
TEST_F(web_login, credentials_given_with_a_request) {
    struct credentials_case {
        const char* credentials;
        const char* user;
        const char* web_pass;
        bool match;
    };
    const credentials_case cases[] = {
        {"40@a.example:pw", "40@a.example", "pw", true},   {"40:pw", "40@a.example", "pw", true},
        {"40@a.example:pw", "40@a.example", "", false},    {":", "", "", false},
        {"41@a.example:pw", "40@a.example", "pw", false},  {"40@a.example:pw2", "40@a.example", "pw", false},
        {"40@a.example:p:w", "40@a.example", "p:w", true}, {"40@a.example", "40@a.example", "pw", false},
    };
    for (const credentials_case& c : cases)
        EXPECT_EQ(request_credentials_match(z(c.credentials), z(c.user), z(c.web_pass)), c.match)
            << c.credentials << " / " << c.user;
    add_domain("b.example");
    EXPECT_FALSE(request_credentials_match(str("40:pw"), str("40@a.example"), str("pw"))) << "two domains";
}

// A script's one action: the administrator's credentials, over TLS or
// from loopback only, the action's session gone with the request.
TEST_F(web_login, a_script_runs_one_action_with_the_administrators_credentials) {
    static std::string seen;
    seen.clear();
    web_routes.handle_post_command = handle_post_command;
    web_routes.handle_form_action = [](http_connection& c, http_request& r) {
        http_session* session = bound_session(c);
        seen += s(r.page) + (r.may_change_state ? " post" : " get") +
                (session && session->level == level_administrator ? " admin" : " none") +
                (r.arguments.count("pass") ? " pass" : "") + ";";
        send_answer(c, 200, str("Ok"), str("text/plain"), str("done"));
        return true;
    };
    ctrl_write_registry(setting::pw_user, str("admin"), false);
    ctrl_write_registry(setting::pw_pass, password_hash(str("secret")), false);
    auto script = [&](const std::string& method, const std::string& fields) {
        std::string body = method == "POST" ? fields : "";
        std::string query = method == "POST" ? "" : "?" + fields;
        return send_request(method + " /post.htm" + query +
                            " HTTP/1.1\r\nHost: a.example\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    // From another machine over plain HTTP the password is not taken.
    EXPECT_EQ(script("POST", "user=admin&pass=secret&file=x.htm&dump=1").rfind("HTTP/1.1 404 ", 0), 0u);
    connection = open_connection(address_bytes(127, 0, 0, 1));
    EXPECT_EQ(body_of(script("POST", "user=admin&pass=secret&file=x.htm&dump=1")), "done");
    EXPECT_EQ(body_of(script("GET", "user=admin&pass=secret&file=y.htm")), "done");
    EXPECT_EQ(script("POST", "user=admin&pass=secret&file=").rfind("HTTP/1.1 404 ", 0), 0u);
    EXPECT_EQ(script("POST", "user=admin&pass=wrong&file=x.htm").rfind("HTTP/1.1 404 ", 0), 0u);
    EXPECT_EQ(script("POST", "user=admin&pass=secret&file=../etc/passwd").rfind("HTTP/1.1 404 ", 0), 0u);
    EXPECT_EQ(seen, "x.htm post admin;y.htm get admin;");
    EXPECT_TRUE(sessions.empty());
}

// A logged-in user's own phone dials only on purpose: a POST with the
// session's token or a link signed for the user and the number; a plain
// link from elsewhere, a forged signature or another user's name in it
// places no call.
std::vector<std::string> dialled;

TEST_F(web_login, a_session_dials_by_its_token_or_a_signed_link_only) {
    web_routes.handle_remote_call = handle_remote_call;
    web_routes.click_to_dial = [](int account, const str& source, const str& destination, bool) {
        dialled.push_back(std::to_string(account) + " " + s(source) + " " + s(destination));
        return true;
    };
    dialled.clear();
    std::string id =
        new_id(post(login_session(), "login=1&login_type=auto&login_account=40@a.example&login_password=ann-pw"));
    ASSERT_EQ(id.size(), 20u);
    std::string token = s(sessions[z(id)].get(str("token")));
    ASSERT_FALSE(token.empty());
    auto get = [&](const std::string& query) {
        return send_request("GET /remote_call.htm?" + query + " HTTP/1.1\r\nHost: a.example\r\nCookie: session=" + id +
                            "\r\n\r\n");
    };
    std::string signature = s(click_to_dial_signature(ann, str("41"), static_cast<int64_t>(std::time(nullptr))));
    get("dest=41");
    get("dest=41&sig=00&exp=9999999999");
    get("dest=42" + signature);  // signed for another number
    get("user=42@a.example&dest=41" + signature);
    EXPECT_TRUE(dialled.empty()) << dialled[0];
    get("dest=41" + signature);
    get("user=40@a.example&src=999&dest=41" + signature);
    std::string body = "dest=43&src=45&token=" + token;
    send_request("POST /remote_call.htm HTTP/1.1\r\nHost: a.example\r\nCookie: session=" + id +
                 "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string me = std::to_string(ann);
    EXPECT_EQ(dialled, (std::vector<std::string>{me + " 40 41", me + " 40 41", me + " 45 43"}));
}

}  // namespace
