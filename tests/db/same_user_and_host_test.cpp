// Tests of same_user_and_host: texts alike up to the end of the first one's
// URI are taken as one account without being taken apart, and every other
// pair is compared by its user part and host; both ways give the answer of
// a comparison of the parts, in either order of the texts.
#include <gtest/gtest.h>

#include "db/account_lookup.h"

namespace {

struct user_host_case {
    const char* first;
    const char* second;
    bool same;
};

TEST(same_user_and_host, table_of_cases) {
    const user_host_case cases[] = {
        // Alike up to the ">", the From's tag after it.
        {"<sip:100@a.com>;tag=1", "<sip:100@a.com>", true},
        {"\"Desk\" <sip:100@a.com>;tag=1", "\"Desk\" <sip:100@a.com>", true},
        {"<sip:100@a.com>", "<sip:100@a.com>", true},
        // The parts compared: host in any letter case, user unescaped,
        // parameters and display names left out.
        {"<sip:100@A.Com>;tag=1", "<sip:100@a.com>", true},
        {"<sip:100%31@a.com>;tag=1", "<sip:1001@a.com>", true},
        {"\"Desk\" <sip:100@a.com>;tag=1", "\"Other\" <sip:100@a.com;transport=udp>", true},
        {"sip:100@a.com", "sip:100@a.com;transport=udp", true},
        {"<sip:100@a.com", "<sip:100@a.com", true},
        {"<sip:100@a.com>;tag=1", "<sip:100@a.com", true},
        {"<sip:100@a.com>;tag=1", "<sip:101@a.com>", false},
        {"<sip:100@a.com>;tag=1", "<sip:100@b.com>", false},
        {"<sip:100@a.com>", "<sip:100@a.co>", false},
        {"<sip:100@a.com>", "<sip:1000@a.com>", false},
        // A "<" inside the quoted name does not open the URI: the texts
        // agree up to the first ">" but their URIs differ.
        {"\"a<b>\" <sip:1@h.com>;tag=1", "\"a<b>\" <sip:2@h.com>", false},
        {"\"a<b>\" <sip:1@h.com>;tag=1", "\"a<b>\" <sip:1@h.com>", true},
        {"<sip:100@a.com>", "", false},
        {"", "", true},
    };
    for (const user_host_case& c : cases) {
        EXPECT_EQ(same_user_and_host(str(c.first), str(c.second)), c.same) << c.first << " | " << c.second;
        EXPECT_EQ(same_user_and_host(str(c.second), str(c.first)), c.same) << c.second << " | " << c.first;
    }
}

}  // namespace
