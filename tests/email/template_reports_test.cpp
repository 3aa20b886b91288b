// The report mails made from templates: the performance report with its
// four graphs, the call-record reports in their three delivery modes, the
// extension's and the internal reports, and the queue report from the
// agent group's statistics.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "email/email_hooks.h"
#include "email/report_emails.h"
#include "net/bytes.h"
#include "settings/settings_registry.h"
#include "tests/email/mail_templates.h"
#include "tests/email/spool_files.h"

namespace {

using db_test::add_account;
using db_test::add_domain;
using db_test::put;
using spool_test::spooled;

// The parts of a multipart body: each part's header block and content.
struct mime_part {
    std::string headers;
    std::string content;
};
std::vector<mime_part> parts_of(const std::string& body, const std::string& type) {
    std::string boundary = type.substr(type.find("boundary=\"") + 10);
    boundary = "--" + boundary.substr(0, boundary.find('"'));
    std::vector<mime_part> out;
    size_t at = body.find(boundary);
    while (at != std::string::npos) {
        at += boundary.size();
        if (body.compare(at, 2, "--") == 0) break;
        at += 2;
        size_t next = body.find(boundary, at);
        std::string part = body.substr(at, next - at - 2);
        size_t split = part.find("\r\n\r\n");
        out.push_back({part.substr(0, split), part.substr(split + 4)});
        at = next;
    }
    return out;
}

std::string ms_text(uint64_t ms) { return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000); }

class template_reports : public mail_test::template_fixture {
protected:
    int domain = 0;
    uint64_t now = 0;
    void SetUp() override {
        mail_test::template_fixture::SetUp();
        declare_cdr_tables();
        load_cdr_tables();
        domain = add_domain("office.example");
        put(domains, domain, "email_from", "pbx@office.example");
        ctrl_write_registry(setting::email_from, str("PBX <pbx@example.com>"), false);
        now = ms_timestamp().value;
    }
    void TearDown() override {
        email_hooks = email_hook_table();
        mail_test::template_fixture::TearDown();
    }
};

TEST_F(template_reports, performance_report_carries_the_page_and_four_graphs) {
    email_hooks.performance = [](performance_figures& f) {
        f.uptime_seconds = 86400 + 2 * 3600 + 3 * 60 + 4;
        f.audio_stat = str("WAV cache: 3");
        f.http_sessions = 5;
        f.pac_sessions = 2;
    };
    ctrl_write_registry(setting::sys_name, str("Office"), false);
    send_performance_email(str("ops@example.com;;Ann <ann@example.com>"), str("BM-cpu"), str("BM-calls"),
                           str("BM-regs"), str("BM-mos"));
    std::vector<spool_message> m = spooled();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(s(m[1].to), "Ann<ann@example.com>");
    EXPECT_EQ(s(m[0].from), "PBX<pbx@example.com>");
    EXPECT_EQ(s(m[0].body), s(m[1].body));
    EXPECT_EQ(s(m[0].subject).rfind("Office: Performance report of ", 0), 0u) << s(m[0].subject);
    std::string type = s(m[0].content_type);
    ASSERT_EQ(type.rfind("multipart/related;boundary=\"b-", 0), 0u) << type;
    std::vector<mime_part> p = parts_of(s(m[0].body), type);
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[0].headers, "Content-Transfer-Encoding: base64\r\nContent-Type: text/html;charset=\"utf-8\"");
    std::string html = s(base64_decode(z(p[0].content)));
    for (const char* text : {"1 02:03:04", "WAV cache: 3", "Sessions: PAC=2, HTTP=3; Threads: SIP=0, HTTP=0",
                             "cid:performance.bmp", "cid:mos.bmp"})
        EXPECT_NE(html.find(text), std::string::npos) << text;
    const char* ids[] = {"performance.bmp", "calls.bmp", "registrations.bmp", "mos.bmp"};
    const char* images[] = {"BM-cpu", "BM-calls", "BM-regs", "BM-mos"};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(p[i + 1].headers, std::string("Content-Transfer-Encoding: base64\r\nContent-Id: <") + ids[i] +
                                        ">\r\nContent-Type: image/bmp");
        EXPECT_EQ(s(base64_decode(z(p[i + 1].content))), images[i]);
    }
    ctrl_write_registry(setting::email_from, str("<>"), false);
    send_performance_email(str("ops@example.com"), str(), str(), str(), str());
    EXPECT_EQ(spooled().size(), 2u) << "no sender, no report";
}

TEST_F(template_reports, domain_report_in_each_delivery_mode) {
    int connected = cdrt.new_row(false);
    put(cdrt, connected, "s", ms_text(now - 600000));
    put(cdrt, connected, "c", ms_text(now - 590000));
    put(cdrt, connected, "e", ms_text(now - 500000));
    put(cdrt, connected, "o", "O");
    put(cdrt, connected, "f", "\"<Ann>\" <sip:41@office.example>");
    put(cdrt, connected, "t", "<sip:+4930123@office.example>");
    put(cdrt, connected, "u", "0.12");
    put(cdrt, connected, "d", std::to_string(domain));
    int unconnected = cdrt.new_row(false);
    put(cdrt, unconnected, "s", ms_text(now - 400000));
    put(cdrt, unconnected, "d", std::to_string(domain));
    int foreign = cdrt.new_row(false);
    put(cdrt, foreign, "s", ms_text(now - 300000));
    put(cdrt, foreign, "d", "999");
    put(domains, domain, "display", "Our Office");

    EXPECT_EQ(collect_trunk_cdr_rows(now, domain), (std::set<int>{connected, unconnected}));
    send_cdr_report_email(domain, str(" a@example.com ; b@example.com"), str());
    std::vector<spool_message> m = spooled();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(s(m[0].content_type), "text/html;charset=\"utf-8\"");
    EXPECT_EQ(s(m[0].transfer_encoding), "base64");
    EXPECT_EQ(s(m[0].subject).rfind("Our Office (office.example): Trunk call records of ", 0), 0u) << s(m[0].subject);
    std::string html = s(base64_decode(m[0].body));
    EXPECT_NE(html.find("&#60;Ann&#62;"), std::string::npos) << "parties escaped";
    EXPECT_NE(html.find("<td>01:30</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td></td><td></td></tr>"), std::string::npos) << "no duration for an unconnected call";
    EXPECT_EQ(html.find("999"), std::string::npos);

    // A mode this system does not know goes inline, like the empty one.
    for (const std::string& path : spool_test::message_files()) std::filesystem::remove(path);
    send_cdr_report_email(domain, str("a@example.com"), str("pdf"));
    ASSERT_EQ(spooled().size(), 1u);
    EXPECT_EQ(s(base64_decode(spooled()[0].body)), html);

    for (const char* mode : {"html", "txt"}) {
        for (const std::string& path : spool_test::message_files()) std::filesystem::remove(path);
        send_cdr_report_email(domain, str("a@example.com"), str(mode));
        m = spooled();
        ASSERT_EQ(m.size(), 1u) << mode;
        EXPECT_EQ(s(m[0].from), "PBX<pbx@example.com>") << "attached: the system's sender";
        std::vector<mime_part> p = parts_of(s(m[0].body), s(m[0].content_type));
        ASSERT_EQ(p.size(), 2u) << mode;
        EXPECT_EQ(s(base64_decode(z(p[0].content))), "Please find the attachment for the trunk call records");
        EXPECT_NE(p[1].headers.find(std::string(mode) == "html" ? "text/html" : "text/plain"), std::string::npos);
        EXPECT_EQ(s(base64_decode(z(p[1].content))), html) << "the report itself, unconverted";
    }
}

TEST_F(template_reports, extension_and_internal_reports_list_the_day) {
    int ext = add_account(domain, "41");
    int ivr = add_account(domain, "80", "ivrnodes");
    auto record = [&](db_table& t, int account, uint64_t start, bool connected) {
        int row = t.new_row(false);
        put(t, row, "u", std::to_string(account));
        put(t, row, "s", ms_text(start));
        if (connected) put(t, row, "c", ms_text(start + 1000));
        put(t, row, "e", ms_text(start + 66000));
        put(t, row, "dt", "65000");
        put(t, row, "f", "\"Bob\" <sip:40@office.example>");
        put(t, row, "t", "<sip:41@other.example>");
        return row;
    };
    // Twelve hours back is the reference day (GMT here); records of it are
    // listed. They are put at its noon, so that one that ends a minute later
    // still ends on it whatever the time of the test.
    auto reference_day = [] { return (ms_timestamp().value / 1000 - 43200) / 86400; };
    uint64_t reference = reference_day();
    uint64_t day = (reference * 86400 + 43200) * 1000;
    record(cdre, ext, day, true);
    record(cdre, ext, day, false);  // never connected: left out
    record(cdri, ivr, day, true);
    send_user_cdr_email(domain, ext, str("ann@example.com"), false, str());
    send_user_cdr_email(domain, ivr, str("ivr@example.com"), false, str());
    std::vector<spool_message> m = spooled();
    ASSERT_EQ(m.size(), 2u);
    if (reference_day() != reference) GTEST_SKIP() << "the reference day changed at noon GMT during the test";
    EXPECT_EQ(s(m[0].subject).rfind("41@office.example: ", 0), 0u) << s(m[0].subject);
    std::string html = s(base64_decode(m[0].body));
    EXPECT_NE(html.find("<td>Bob (40)</td><td>41@other.example</td><td>01:05</td></tr>"), std::string::npos) << html;
    EXPECT_EQ(html.find("Bob", html.find("Bob") + 4), std::string::npos) << "one row";
    std::string internal = s(base64_decode(m[1].body));
    EXPECT_NE(internal.find("<td>01:05</td></tr>"), std::string::npos) << internal;
    put(users, ext, "cdr_time", "8:05");
    send_user_cdr_email(domain, ext, str("ann@example.com"), true, str());
    EXPECT_EQ(spooled().size(), 2u) << "an own time: nothing at midnight";
}

// Until the agent groups keep their statistics, a stand-in fills the rows.
TEST_F(template_reports, queue_report_from_the_groups_statistics) {
    int acd = add_account(domain, "70", "acds");
    put(acds, users.get(acd, "id").to_int(), "display", "Sales <queue>");
    email_hooks.acd_statistics_report = [](int, std::map<str, str>& v, bool previous_day, bool call_rows) {
        EXPECT_TRUE(previous_day);
        EXPECT_TRUE(call_rows);
        v[str("date")] = str("2026/12/16");
        v[str("total_calls")] = str("7");
        v[str("avg_talk")] = str("01:10");
        v[str("calls")] = str("<tr><td>call one</td></tr>");
        v[str("agents")] = str("<td>Agent 41</td>");
    };
    send_user_cdr_email(domain, acd, str("boss@example.com"), true, str());
    std::vector<spool_message> m = spooled();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(s(m[0].subject), "Queue report of Sales <queue> 2026/12/16");
    std::string html = s(base64_decode(m[0].body));
    for (const char* text :
         {"<tr><td>call one</td></tr>", "<td>Agent 41</td>", ">7<", ">01:10<", "Sales &#60;queue&#62;"})
        EXPECT_NE(html.find(text), std::string::npos) << text << "\n" << html;
    send_queue_email(acd, str(), str());
    EXPECT_EQ(spooled().size(), 1u) << "no recipients";
    email_hooks.acd_statistics_report = nullptr;
    send_queue_email(acd, str("boss@example.com"), str());
    ASSERT_EQ(spooled().size(), 2u) << "without statistics the report still names its day";
    EXPECT_EQ(s(spooled()[1].subject).size(), std::string("Queue report of Sales <queue> 2026/12/16").size());
}

TEST_F(template_reports, small_formatters) {
    EXPECT_EQ(s(format_seconds_hms(65)), "01:05");
    EXPECT_EQ(s(format_seconds_hms(3725)), "1:02:05");
    EXPECT_EQ(report_window_start(uint64_t(90000) * 1000 + 1234), uint64_t(3600) * 1000);
    EXPECT_EQ(s(cdr_party_display(domain, str("\"40\" <sip:40@office.example>"))), "40");
    EXPECT_EQ(s(cdr_party_display(domain, str("<sip:+4930@carrier.example;user=phone>"))), "+4930");
    EXPECT_EQ(s(cdr_party_display(domain, str("Bob <sip:b@Other.Example>"))), "Bob (b@other.example)");
}

}  // namespace
