// The extended status report: 65 CRLF-terminated "label: value" lines in a
// fixed order, zero counts at rest and the table summaries of calls and legs.
#include "server/meminfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/side_locks.h"
#include "server_test_util.h"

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

}  // namespace
