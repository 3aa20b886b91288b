// CSTA application sessions: the login with an extension's web password
// (refused for a wrong or empty one and an unknown domain), the duration
// bounded by nat_tcp, reset and stop of one's own session only, the end
// with the connection, and the fixed capability answers.
#include <gtest/gtest.h>

#include <string>

#include "net/credential_guard.h"
#include "presence/csta_frames.h"
#include "presence/csta_sessions.h"
#include "settings/settings_registry.h"
#include "tests/db/db_fixture.h"

namespace {

using db_test::add_account;
using db_test::add_domain;
using db_test::put;

const str header(
    "\0\0\0\0"
    "0007",
    8);

std::string start_body(const std::string& user, const std::string& password, const std::string& domain,
                       const std::string& duration) {
    std::string body =
        "<applicationInfo><applicationID>crm</applicationID><applicationSpecificInfo>"
        "<csta:SessionLoginInfo xmlns:csta=\"urn:x\"><USERNAME>" +
        user + "</USERNAME><password>" + password + "</password><domain>" + domain +
        "</domain></csta:SessionLoginInfo></applicationSpecificInfo></applicationInfo>";
    if (!duration.empty()) body += "<requestedSessionDuration>" + duration + "</requestedSessionDuration>";
    return body;
}

// The text of the first element of that name in the answer's XML.
std::string value_of(const str& answer, const std::string& name) {
    std::string text = s(answer);
    size_t from = text.find("<" + name + ">");
    if (from == std::string::npos) return "";
    from += name.size() + 2;
    return text.substr(from, text.find("</" + name + ">") - from);
}

class csta_sessions_test : public db_test::root_fixture {
protected:
    int saved_pause = 0;
    csta_connection_info connection{12, 34, str("\x7f\0\0\x01", 4)};
    log_capture log;

    void SetUp() override {
        db_test::root_fixture::SetUp();
        saved_pause = credential_failure_pause_ms;
        credential_failure_pause_ms = 0;
        int domain = add_domain("example.test");
        int user = add_account(domain, "40");
        put(extensions, users.get(user, "id").to_int(), "web_pass", "cti-Pass&40");
        int other = add_account(domain, "41");
        (void)other;
    }
    void TearDown() override {
        while (!csta_sessions.empty()) csta_remove_session(csta_sessions.begin()->first);
        credential_failure_pause_ms = saved_pause;
        db_test::root_fixture::TearDown();
    }
    str start(const std::string& user, const std::string& password, const std::string& domain,
              const std::string& duration, str& session_id) {
        str answer;
        csta_start_application_session(header, z(start_body(user, password, domain, duration)), session_id, answer,
                                       connection);
        return answer;
    }
};

TEST_F(csta_sessions_test, login_table) {
    const struct {
        const char* name;
        std::string user, password, domain, duration;
        bool accepted;
        std::string actual;
    } cases[] = {
        {"web password, no duration", "40", "cti-Pass&amp;40", "example.test", "", true, "180"},
        {"shorter duration", "40", "cti-Pass&amp;40", "example.test", "60", true, "60"},
        {"longer duration capped", "40", "cti-Pass&amp;40", "example.test", "600", true, "180"},
        {"wrong password", "40", "cti-Pass", "example.test", "", false, ""},
        {"empty web password", "41", "", "example.test", "", false, ""},
        {"unknown domain", "40", "cti-Pass&amp;40", "nowhere.test", "", false, ""},
        {"empty domain", "40", "cti-Pass&amp;40", "", "", false, ""},
    };
    for (const auto& c : cases) {
        str session_id;
        str answer = start(c.user, c.password, c.domain, c.duration, session_id);
        ASSERT_GT(answer.length(), 8) << c.name;
        EXPECT_EQ(s(answer).substr(4, 4), "0007") << c.name;
        if (!c.accepted) {
            EXPECT_EQ(s(answer).substr(8), s(csta_error_code("serverResourcesBusy"))) << c.name;
            EXPECT_TRUE(session_id.empty()) << c.name;
            continue;
        }
        std::string id = value_of(answer, "sessionID");
        EXPECT_EQ(id.size(), 20u) << c.name;
        for (char ch : id) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z')) << id;
        EXPECT_EQ(s(session_id), id);
        EXPECT_EQ(value_of(answer, "actualSessionDuration"), c.actual) << c.name;
        EXPECT_TRUE(csta_session_valid(session_id, str("MonitorStart")));
    }
    for (const std::string& line : log.logged()) EXPECT_EQ(line.find("cti-Pass"), std::string::npos) << line;
}

TEST_F(csta_sessions_test, reset_and_stop_only_ones_own_session) {
    str mine, theirs;
    start("40", "cti-Pass&amp;40", "example.test", "60", mine);
    start("40", "cti-Pass&amp;40", "example.test", "60", theirs);
    ASSERT_EQ(csta_sessions.size(), 2u);
    str answer;
    csta_reset_session_timer(header, z("<sessionID>" + s(theirs) + "</sessionID>"), mine, answer);
    EXPECT_EQ(s(answer).substr(8), s(csta_error_code("invalidSessionID")));
    csta_reset_session_timer(header,
                             z("<sessionID>" + s(mine) +
                               "</sessionID><requestedSessionDuration>30"
                               "</requestedSessionDuration>"),
                             mine, answer);
    EXPECT_EQ(value_of(answer, "actualSessionDuration"), "30");
    EXPECT_LE(csta_sessions[mine].expiry.seconds_left(), 30);
    // Stopping another connection's session answers and changes nothing.
    csta_stop_application_session(header, z("<sessionID>" + s(theirs) + "</sessionID>"), mine, answer);
    EXPECT_NE(s(answer).find("<StopApplicationSessionPosResponse "), std::string::npos);
    EXPECT_NE(s(answer).find(" />"), std::string::npos);
    EXPECT_EQ(csta_sessions.size(), 2u);
    csta_stop_application_session(header, z("<sessionID>" + s(mine) + "</sessionID>"), mine, answer);
    EXPECT_FALSE(csta_session_valid(mine, str("MonitorStart")));
    EXPECT_TRUE(csta_session_valid(theirs, str("MonitorStart")));
    // The other session ends with its connection.
    csta_connection_closed(theirs);
    EXPECT_TRUE(csta_sessions.empty());
}

TEST_F(csta_sessions_test, a_new_login_replaces_the_connections_session) {
    str id;
    start("40", "cti-Pass&amp;40", "example.test", "", id);
    str first = id;
    start("40", "cti-Pass&amp;40", "example.test", "", id);
    EXPECT_NE(s(first), s(id));
    EXPECT_EQ(csta_sessions.size(), 1u);
    EXPECT_EQ(csta_sessions.begin()->second.socket, 12);
    EXPECT_EQ(csta_sessions.begin()->second.connection, 34);
}

TEST_F(csta_sessions_test, capability_answers) {
    str answer;
    csta_get_switching_function_caps(header, answer);
    EXPECT_EQ(s(answer).substr(4, 4), "0007");
    EXPECT_NE(s(answer).find("<GetSwitchingFunctionCapsResponse xmlns=\"http://www.ecma-international.org/standards/"
                             "ecma-323/csta/ed4\"><switchingSubDomainName>"),
              std::string::npos);
    EXPECT_NE(s(answer).find("</maxLengthParameters></GetSwitchingFunctionCapsResponse>"), std::string::npos);
    csta_get_csta_features(header, answer);
    EXPECT_NE(s(answer).find("<GetCSTAFeaturesResponse xmlns=\"http://www.ecma-international.org/standards/ecma-354/"
                             "appl_session\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"),
              std::string::npos);
    EXPECT_NE(s(answer).find("<transferred/></callControlEvtsList></supportedEvents></GetCSTAFeaturesResponse>"),
              std::string::npos);
}

}  // namespace
