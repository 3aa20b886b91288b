// The system information and statistics commands: the free-space share
// (a file system without blocks divides nothing), the date and uptime
// text with its extended status, the counters of calls, records and mails,
// the administrator's DID list, and the figures the server process gives
// through its hooks.
#include <gtest/gtest.h>

#include <regex>

#include "callcontrol/call_lifecycle.h"
#include "email/email_hooks.h"
#include "email/smtp_client.h"
#include "template_fixture.h"
#include "web/templates/system_commands.h"

namespace template_test {
namespace {

class system_commands_test : public template_fixture {
protected:
    void TearDown() override {
        email_hooks = email_hook_table();
        system_info_hooks = system_info_hook_table();
        template_fixture::TearDown();
    }
};

TEST(free_space_text, share_of_the_blocks) {
    struct {
        uint64_t available, total;
        const char* text;
    } cases[] = {
        {333, 1000, "33%"}, {1000, 1000, "100%"}, {0, 1000, "0%"},
        {0, 0, ""},         {7, 0, ""},           {uint64_t(1) << 60, uint64_t(1) << 61, "50%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(free_space_text(c.available, c.total)), c.text) << c.available << "/" << c.total;
}

TEST(uptime_text, date_in_the_pages_form_times_padded) {
    local_time now;
    now.year = 2026, now.month = 3, now.day = 3, now.hour = 9, now.minute = 5, now.second = 7;
    struct {
        long long up;
        const char* text;
    } cases[] = {
        {90061, "2026/03/03 09:05:07 (uptime: 1 days 01:01:01)"},
        {0, "2026/03/03 09:05:07 (uptime: 0 days 00:00:00)"},
        {86400LL * 400 + 59, "2026/03/03 09:05:07 (uptime: 400 days 00:00:59)"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(uptime_text(now, c.up)), c.text) << c.up;
    EXPECT_EQ(s(uptime_text(now, 61, str("Laufzeit"), str("Tage"), str("de"))),
              "03.03.2026 09:05:07 (Laufzeit: 0 Tage 00:01:01)");
    EXPECT_EQ(s(uptime_text(now, 61, str("uptime"), str("days"), str("en"), true)),
              "2026/03/03  9:05:07A (uptime: 0 days 00:01:01)");
}

TEST_F(system_commands_test, uptime_with_its_extended_status) {
    bind_session(level_administrator);
    email_hooks.performance = [](performance_figures& f) { f.uptime_seconds = 90061; };
    system_info_hooks.meminfo = [] { return str("acds: <1>\r\n"); };
    std::regex plain(
        R"(\d+/\d+/\d+ \d\d:\d\d:\d\d \(uptime: 1 days 01:01:01\) \(memory in KiB: strings \d+, requested \d+, returned \d+\) WAV cache: \d+)");
    std::string page = fill("{ssi uptime}");
    EXPECT_TRUE(std::regex_match(page, plain)) << page;

    ctrl_write_setting(setting::extended_status, str("reg_ins"));
    page = fill("{ssi uptime}");
    EXPECT_NE(page.find("WAV cache: "), std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 2), "\r\n");
    EXPECT_NE(page.find("<br>"), std::string::npos) << page;

    ctrl_write_setting(setting::extended_status, str("true"));
    page = fill("{ssi uptime}");
    EXPECT_NE(page.find("<br><pre>acds: &#60;1&#62;\r\n</pre>\r\n"), std::string::npos) << page;

    ctrl_write_setting(setting::extended_status, str("pending_packets"));
    page = fill("{ssi uptime}");
    EXPECT_NE(page.find("<br>"), std::string::npos) << page;
}

TEST_F(system_commands_test, counters_and_fixed_texts) {
    bind_session(level_administrator);
    email_hooks.max_of_key_graph = [](const str& key) { return key == "3" ? 7 : 2; };
    email_hooks.max_of_registration_graph = [] { return 11; };
    email_hooks.performance = [](performance_figures& f) {
        f.pac_sessions = 1, f.http_sessions = 4, f.sip_threads = 2, f.http_threads = 3;
    };
    calls_ended_answered = 2, calls_ended_unanswered = 1;
    emails_sent = 5, email_failures = 1, last_email_failed = 0;
    add_domain("example.test");
    for (const char* item : {"sent", "failed", "_last_failed"})
        set_dictionary_item(str("page.htm"), str(item), str("en"), str(item));
    struct {
        const char *text, *page;
    } cases[] = {
        {"{ssi max_calls}|{ssi max_registrations}", "2|11"},
        {"{ssi http_sessions}", "Sessions: PAC=1, HTTP=3; Threads: SIP=2, HTTP=3"},
        {"{ssi callstat}", "Total 2/1, Active 0/0 Calls"},
        {"{ssi dom_statistics}", "Total Domains: 1, Total Accounts: 0"},
        {"{ssi cdrstat}", "Duration(7d): trunk = 0, extension = 0, ivr = 0"},
        {"{ssi emailstat sent failed last_failed}", "sent 5 failed 1"},
        {"{ssi version}", "4.5.1.1107 Amber Quillon (Tarvelo mini)"},
        {"{ssi did_list}", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fill(c.text), c.page) << c.text;
    session().set(str("trunk"), "3");
    EXPECT_EQ(fill("{ssi max_calls}"), "7");

    // The last attempt's failure shows until a later mail goes out.
    last_email_failed = 1;
    EXPECT_EQ(fill("{ssi emailstat sent failed _last_failed}"), "sent 5 failed 1_last_failed");
    last_email_failed = 0;
    EXPECT_EQ(fill("{ssi emailstat sent failed _last_failed}"), "sent 5 failed 1");

    EXPECT_TRUE(
        std::regex_match(fill("{ssi build_date}"), std::regex(R"([A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d)")));
    EXPECT_TRUE(std::regex_match(fill("{ssi date}"), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)")));
    EXPECT_TRUE(std::regex_match(fill("{ssi fsstat}"), std::regex(R"(\d{1,3}%)")));
    EXPECT_EQ(fill("{ssi cwd}"), s(str(root.c_str())));
    EXPECT_EQ(count_logged("Unknown SSI command"), 0);
    calls_ended_answered = 0, calls_ended_unanswered = 0;
    emails_sent = 0, email_failures = 0;
}

// The texts come from the dictionary's shared area in the session's
// language, the figures put in for {0}, {1}, ... in the translation's order.
TEST_F(system_commands_test, status_texts_in_the_session_language) {
    bind_session(level_administrator);
    session().set(str("langsel"), "de");
    email_hooks.performance = [](performance_figures& f) {
        f.pac_sessions = 1, f.http_sessions = 4, f.sip_threads = 2, f.http_threads = 3, f.uptime_seconds = 90061;
    };
    add_domain("example.test");
    set_dictionary_item(str(), str("status_domains"), str("de"), str("Konten: {1}, Domänen: {0}"));
    set_dictionary_item(str(), str("status_sessions"), str("de"), str("Sitzungen {0}/{1}/{2}/{3}"));
    set_dictionary_item(str(), str("status_uptime"), str("de"), str("Laufzeit"));
    set_dictionary_item(str(), str("status_days"), str("de"), str("Tage"));
    set_dictionary_item(str(), str("status_cdrs"), str("de"), str("Aufbewahrung ({0})"));
    str keep = ctrl_read_registry(setting::cdr_keep);
    ctrl_write_registry(setting::cdr_keep, str("<7d>"), false);
    EXPECT_EQ(fill("{ssi dom_statistics}"), "Konten: 0, Domänen: 1");
    EXPECT_EQ(fill("{ssi http_sessions}"), "Sitzungen 1/3/2/3");
    EXPECT_EQ(fill("{ssi cdrstat}"), "Aufbewahrung (&#60;7d&#62;)") << "a value is escaped";
    EXPECT_NE(fill("{ssi uptime}").find("(Laufzeit: 1 Tage 01:01:01)"), std::string::npos) << fill("{ssi uptime}");
    // No German text: the English one.
    EXPECT_EQ(fill("{ssi callstat}"), "Total 0/0, Active 0/0 Calls");
    for (const char* item : {"status_domains", "status_sessions", "status_uptime", "status_days", "status_cdrs"})
        set_dictionary_item(str(), str(item), str("de"), str());
    ctrl_write_registry(setting::cdr_keep, keep, false);
}

TEST_F(system_commands_test, did_list_is_no_command_below_the_administrator) {
    bind_session(level_domain, 1);
    EXPECT_EQ(fill("a{ssi did_list}b"), "ab");
    EXPECT_EQ(count_logged("Unknown SSI command did_list"), 1);
}

}  // namespace
}  // namespace template_test
