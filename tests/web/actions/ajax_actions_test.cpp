// The AJAX entry: its arguments, the routing of actions to responders,
// who may ask, and the checks of names in the domain.
#include "web/actions/ajax_actions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "settings/settings_registry.h"
#include "tests/web/server/web_fixture.h"
#include "web/server/web_routes.h"

namespace {

using namespace web_test;

std::string text_of(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

TEST(ajax_arguments, cuts_the_query_of_the_uri) {
    struct argument_case {
        const char* uri;
        std::map<std::string, std::string> expected;
    };
    const argument_case cases[] = {
        {"ajax.htm", {}},
        {"ajax.htm??action=x&&=lead&user=a%3Db+c", {{"action", "x"}, {"lead", ""}, {"user", "a=b c"}}},
        {"ajax.htm?action=search_suggest&extension=&autoattendant=ma",
         {{"action", "search_suggest"}, {"extension", ""}, {"autoattendant", "ma"}}},
        {"ajax.htm?==a==b&a=c&flag", {{"a", "c"}, {"flag", ""}}},
        {"ajax.htm?action=get_user_id&user=a=b", {{"action", "get_user_id"}, {"user", "a=b"}}},
    };
    for (const argument_case& c : cases) {
        std::map<std::string, std::string> got;
        for (auto& entry : ajax_arguments(str(c.uri))) got[text_of(entry.first)] = text_of(entry.second);
        EXPECT_EQ(got, c.expected) << c.uri;
    }
}

class ajax_request : public web_fixture {
protected:
    int office = 0, alice = 0, bob = 0;
    ajax_responder_table saved;
    static inline std::string last_call;

    static str echo_responder(const ajax_call& call) {
        last_call =
            text_of(call.domain) + "|" + std::to_string(call.account) + "|" + text_of(call.get("autoattendant"));
        return str("<r/>");
    }

    void SetUp() override {
        web_fixture::SetUp();
        saved = ajax_responders;
        last_call.clear();
        office = add_domain("office.example");
        alice = add_account(office, "alice");
        add_account(office, "flags", "srvflags");
        bob = add_account(add_domain("other.example"), "bob");
        connection->version = str("HTTP/1.1");
    }
    void TearDown() override {
        ajax_responders = saved;
        web_fixture::TearDown();
    }
    void log_in(int level) {
        http_session session;
        session.level = level;
        session.set(str("domain"), str(office, 0));
        session.set(str("id"), users.get(alice, "id"));
        session.set(str("token"), "tok");
        store_http_session(*connection, session, str("s1234567890123456789"));
    }
    // As a live login does it: "id" is the account's user id.
    void log_in_as_user(int level, const std::set<int>& watched = {}) {
        http_session session;
        session.level = level;
        session.set(str("domain"), str(office, 0));
        session.set(str("id"), str(alice, 0));
        session.set(str("token"), "tok");
        session.watched_accounts = watched;
        store_http_session(*connection, session, str("s1234567890123456789"));
    }
    std::string ask(const std::string& uri, const char* method = "GET", const std::string& headers = "") {
        http_request r;
        r.method = str(method);
        r.uri = str(uri.c_str());
        r.headers = str(("GET /" + uri + " HTTP/1.1\r\n" + headers + "\r\n").c_str());
        EXPECT_TRUE(handle_ajax_request(*connection, r)) << uri;
        return received();
    }
};

TEST_F(ajax_request, answers_a_responder_text_as_xml) {
    log_in(level_user);
    std::string answer = ask("ajax.htm?action=verify_extension&extension=%20alice%20");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 Ok\r\nContent-Type: text/xml\r\n", 0), 0u) << answer;
    EXPECT_EQ(
        body_of(answer),
        "<?xml version=\"1.0\"?>\r\n<params><code>200</code><explanation>Already Exists</explanation></params>\r\n");
}

TEST_F(ajax_request, checks_names_in_the_session_domain_only) {
    log_in(level_domain);
    struct verify_case {
        const char* query;
        const char* body;
    };
    const verify_case cases[] = {
        {"verify_extension&extension=bob", "<code>404</code><explanation>Not Found</explanation></params>"},
        {"verify_agents&accounts=", "<code>200</code><explanation>Ok</explanation></params>"},
        {"verify_agents&accounts=alice++bob++Alice",
         "<code>404</code><explanation>Not Found</explanation><extension>bob</extension></params>"},
        {"verify_agents&accounts=alice%3Cx", "<extension>alice&lt;x</extension>"},
        {"verify_service_flag&service_flag=flags", "<code>200</code><explanation>Ok</explanation>"},
        {"verify_service_flag&service_flag=alice", "<code>404</code>"},
    };
    for (const verify_case& c : cases) {
        std::string answer = ask(std::string("ajax.htm?action=") + c.query);
        EXPECT_NE(body_of(answer).find(c.body), std::string::npos) << c.query << "\n" << answer;
    }
}

TEST_F(ajax_request, routes_a_suggestion_by_its_first_typed_argument) {
    ajax_responders.suggest_attendants = echo_responder;
    log_in(level_user);
    std::string answer = ask("ajax.htm?action=search_suggest&extension=&autoattendant=ma");
    EXPECT_EQ(body_of(answer), "<r/>");
    EXPECT_EQ(last_call, std::to_string(office) + "|" + text_of(users.get(alice, "id")) + "|ma");
}

TEST_F(ajax_request, refuses_what_it_cannot_answer) {
    log_in(level_user);
    struct refusal_case {
        const char* uri;
        const char* method;
        const char* headers;
        const char* status;
    };
    const refusal_case cases[] = {
        {"ajax.htm?action=no_such_thing", "GET", "", "400 Bad Request"},
        {"ajax.htm?action=Verify_extension", "GET", "", "400 Bad Request"},
        {"ajax.htm", "GET", "", "400 Bad Request"},
        {"ajax.htm?action=load_translation&area=x", "GET", "", "501 Not Implemented"},
        {"ajax.htm?action=acd_agents", "GET", "", "404 Not Found"},
        // A state change by GET, or by POST without the session's token.
        {"ajax.htm?action=pacdnd", "GET", "", "403 Forbidden"},
        {"ajax.htm?action=sendim&im_dest=alice&im_msg=hi", "POST", "X-Tarvelo-Token: wrong\r\n", "403 Forbidden"},
        {"ajax.htm?action=sendim&im_dest=nobody", "POST", "X-Tarvelo-Token: tok\r\n", "404 Not Found"},
        {"ajax.htm?action=csta&cmd=Reboot", "POST", "X-Tarvelo-Token: tok\r\n", "400 Bad Request"},
    };
    for (const refusal_case& c : cases) {
        std::string answer = ask(c.uri, c.method, c.headers);
        EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status + "\r\nContent-Type: text/xml\r\n", 0), 0u)
            << c.uri << "\n"
            << answer;
        EXPECT_NE(body_of(answer).find("<explanation>"), std::string::npos) << c.uri;
    }
    EXPECT_NE(body_of(ask("ajax.htm?action=bogus")).find("Unknown action"), std::string::npos);
}

// The web client's call control reaches only the CSTA request its "cmd"
// names, never the rest of the SOAP API.
TEST_F(ajax_request, csta_carries_out_only_the_named_request) {
    static std::string only;
    static bool whole_api = false;
    only.clear();
    whole_api = false;
    web_route_table saved_routes = web_routes;
    web_routes.handle_soap_request = [](http_session&, const str&, int&, str&, str&) { whole_api = true; };
    web_routes.handle_csta_request = [](http_session&, const str&, int& status, str& reason, str& answer,
                                        const str& named) {
        only = text_of(named);
        status = 200, reason = str("OK"), answer = str("<ok/>");
    };
    log_in_as_user(level_user);
    http_request r;
    r.method = str("POST");
    r.uri = str("ajax.htm?action=csta&cmd=MakeCall");
    r.headers = str("POST /ajax.htm HTTP/1.1\r\nX-Tarvelo-Token: tok\r\n\r\n");
    r.body =
        str("<Envelope><Body><DeleteDomain/><MakeCall><callingDevice>alice@office.example</callingDevice>"
            "<calledDirectoryNumber>9</calledDirectoryNumber></MakeCall></Body></Envelope>");
    EXPECT_TRUE(handle_ajax_request(*connection, r));
    std::string answer = received();
    web_routes = saved_routes;
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n", 0), 0u) << answer;
    EXPECT_EQ(only, "MakeCall");
    EXPECT_FALSE(whole_api);
}

// A user's web client acts only for its own phone and for calls of its
// own or its watched accounts.
TEST_F(ajax_request, csta_acts_only_for_the_sessions_own_phone_and_calls) {
    static int carried_out = 0;
    web_route_table saved_routes = web_routes;
    web_routes.handle_csta_request = [](http_session&, const str&, int& status, str& reason, str& answer, const str&) {
        carried_out++;
        status = 200, reason = str("OK"), answer = str("<ok/>");
    };
    int carol = add_account(office, "carol");
    auto leg_of = [](int account, const char* cid, const char* ref) {
        int leg = legs.new_row(false);
        put(legs, leg, "cid", cid);
        put(legs, leg, "ref", ref);
        put(legs, leg, "ext", std::to_string(account));
    };
    leg_of(alice, "own-call", "7");
    leg_of(bob, "own-call-peer", "7");
    leg_of(bob, "bobs-call", "8");
    leg_of(carol, "watched-call", "9");
    log_in_as_user(level_user, {alice, carol});
    struct csta_case {
        const char* command;
        const char* request;
        bool allowed;
    };
    const csta_case cases[] = {
        {"MakeCall",
         "<callingDevice>alice@office.example</callingDevice><calledDirectoryNumber>9</calledDirectoryNumber>", true},
        {"MakeCall",
         "<callingDevice>carol@office.example</callingDevice><calledDirectoryNumber>9</calledDirectoryNumber>", false},
        {"MakeCall", "<callingDevice>bob@other.example</callingDevice><calledDirectoryNumber>9</calledDirectoryNumber>",
         false},
        {"DirectedPickup", "<requestingDevice>alice@office.example</requestingDevice><ringingUser>carol</ringingUser>",
         true},
        {"DirectedPickup", "<requestingDevice>bob@other.example</requestingDevice><ringingUser>carol</ringingUser>",
         false},
        {"ClearCall", "<callToBeCleared>own-call-peer</callToBeCleared>", true},
        {"ClearCall", "<callToBeCleared>watched-call</callToBeCleared>", true},
        {"ClearCall", "<callToBeCleared>bobs-call</callToBeCleared>", false},
    };
    for (const csta_case& c : cases) {
        carried_out = 0;
        http_request r;
        r.method = str("POST");
        r.uri = str((std::string("ajax.htm?action=csta&cmd=") + c.command).c_str());
        r.headers = str("POST /ajax.htm HTTP/1.1\r\nX-Tarvelo-Token: tok\r\n\r\n");
        r.body = str((std::string("<soap:Envelope><soap:Body><") + c.command + ">" + c.request + "</" + c.command +
                      "></soap:Body></soap:Envelope>")
                         .c_str());
        EXPECT_TRUE(handle_ajax_request(*connection, r));
        std::string answer = received();
        EXPECT_EQ(carried_out, c.allowed ? 1 : 0) << c.request;
        EXPECT_EQ(answer.rfind(c.allowed ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 403 Forbidden\r\n", 0), 0u)
            << c.request << "\n"
            << answer;
    }
    web_routes = saved_routes;
}

TEST_F(ajax_request, the_console_feed_needs_the_console_enabled) {
    log_in(level_console);
    ctrl_write_registry(setting::web_console_disabled, str(""), false);
    std::string answer = ask("ajax.htm?action=paccalls");
    EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer;
}

TEST_F(ajax_request, a_session_that_is_not_logged_in_gets_nothing_but_a_refusal) {
    log_in(level_login);
    std::string answer = ask("ajax.htm?action=verify_extension&extension=alice");
    EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
    EXPECT_EQ(body_of(answer).find("Already"), std::string::npos);
}

TEST(ajax_frames, result_set_and_params) {
    EXPECT_EQ(text_of(ajax_result_set(str())), "<?xml version=\"1.0\"?>\r\n<ResultSet></ResultSet>\r\n");
    EXPECT_EQ(text_of(ajax_result_set(str("<a>1</a><b/>"))),
              "<?xml version=\"1.0\"?>\r\n<ResultSet><a>1</a><b/></ResultSet>\r\n");
    str name("<x&y>");
    EXPECT_EQ(text_of(ajax_params_answer(404, str("Not Found"), &name)),
              "<?xml version=\"1.0\"?>\r\n<params><code>404</code><explanation>Not Found</explanation>"
              "<extension>&lt;x&amp;y&gt;</extension></params>\r\n");
}

}  // namespace
