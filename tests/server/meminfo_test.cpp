// The extended status report: 65 CRLF-terminated "label: value" lines in a
// fixed order, zero counts at rest, the table summaries of calls and legs,
// and the sizes of the registration records, ring tones, web client and
// web sessions.
#include "server/meminfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/side_locks.h"
#include "provisioning/definitions.h"
#include "provisioning/web_client.h"
#include "registrar/reg_in.h"
#include "server_test_util.h"
#include "web/server/web_sessions.h"

namespace {

TEST(meminfo, sixty_five_lines_at_rest) {
    ctrl_run_mutex.lock("meminfo_test", __LINE__);
    std::string text = s(get_meminfo());
    ctrl_run_mutex.unlock("meminfo_test", __LINE__);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "every line ends with CRLF";
    ASSERT_EQ(lines.size(), 65u);
    EXPECT_EQ(lines[0], "call_port_index: 0");
    EXPECT_EQ(lines[18].rfind("ctrl_queue: ", 0), 0u);
    EXPECT_EQ(lines[30].rfind("timeout_objects: ", 0), 0u);
    EXPECT_EQ(lines[31].rfind("domains: idx=", 0), 0u);
    EXPECT_EQ(lines[51].rfind("calls: idx=", 0), 0u);
    EXPECT_NE(lines[51].find("size=0"), std::string::npos);
    EXPECT_EQ(lines[52].rfind("legs: idx=", 0), 0u);
    EXPECT_EQ(lines[64].rfind("pnp_parms: idx=", 0), 0u);
    for (const std::string& l : lines) EXPECT_NE(l.find(": "), std::string::npos) << l;
}

std::string line_of(const std::string& text, const std::string& label) {
    size_t at = text.find("\r\n" + label + ": ");
    if (at == std::string::npos) return std::string();
    at += 2;
    return text.substr(at, text.find("\r\n", at) - at);
}

TEST(meminfo, counts_registrations_ring_tones_web_client_queues_and_sessions) {
    reg_ins[str("a@192.0.2.1")];
    reg_ins[str("b@192.0.2.1")];
    ipadr2regs.add(str("udp:192.0.2.1:5060"), str("a@192.0.2.1"));
    ipadr2regs.add(str("udp:192.0.2.1:5060"), str("b@192.0.2.1"));
    ipadr2regs.add(str("tcp:192.0.2.1:5062"), str("b@192.0.2.1"));
    ringtone_entries[str("internal")].push_back(ringtone_entry());
    ringtone_entries[str("internal")].push_back(ringtone_entry());
    ringtone_entries[str("external")];
    web_requests.push_back(web_request());
    web_requests.push_back(web_request());
    web_responses[7] = web_response();
    sessions[str("aaaaaaaaaaaaaaaaaaaa")];
    sessions[str("bbbbbbbbbbbbbbbbbbbb")];
    sessions[str("cccccccccccccccccccc")];
    ctrl_run_mutex.lock("meminfo_test", __LINE__);
    std::string text = s(get_meminfo());
    ctrl_run_mutex.unlock("meminfo_test", __LINE__);
    EXPECT_EQ(line_of(text, "reg_ins"), "reg_ins: 2");
    EXPECT_EQ(line_of(text, "ipadr2regs"), "ipadr2regs: 3");
    EXPECT_EQ(line_of(text, "ringtone_entries"), "ringtone_entries: 2") << "tones, not their phone variants";
    EXPECT_EQ(line_of(text, "web_requests"), "web_requests: 2");
    EXPECT_EQ(line_of(text, "web_responses"), "web_responses: 1");
    EXPECT_EQ(line_of(text, "sessions"), "sessions: 3");
    sessions.clear();
    reg_ins.clear();
    ipadr2regs.clear();
    ringtone_entries.clear();
    web_requests.clear();
    web_responses.clear();
}

}  // namespace
