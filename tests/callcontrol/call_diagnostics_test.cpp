// Call diagnostics: the administrator's table lists every live call object
// with its legs (escaped), and the sweep run by each ended call removes and
// dumps the legs older than the limit, but never one whose call port still
// serves its dialog; a sweep that walks only the legs made since the last
// full one finds the same legs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "call_fixture.h"
#include "callcontrol/call_diagnostics.h"

namespace {

class call_diagnostics : public call_test {
protected:
    void TearDown() override {
        ctrl_write_registry(setting::max_call_duration, str("7200"), false);
        call_test::TearDown();
    }
    // A leg of the call that started that many seconds ago.
    int aged_leg(int c, const char* port, int seconds) {
        int leg = make_leg(port, (std::string("sip-") + port).c_str(), "connected", true, c);
        ms_timestamp start;
        start.value -= static_cast<uint64_t>(seconds) * 1000;
        legs.set(leg, "start", start.to_text(), db_table::to_file, db_table::notify);
        return leg;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static int lines_of(const std::string& text) {
        int n = 0;
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) n++;
        return n;
    }
};

TEST_F(call_diagnostics, the_table_lists_live_calls_and_their_legs) {
    EXPECT_EQ(s(write_call_debug_table()), "") << "no call objects";
    int domain = add_domain("pbx.example");
    int c = make_call(domain, "attendant", "\"<A&B>\" <sip:100@pbx.example>");
    put(cobjs, c, "id", "call-1@h");
    std::string bare = s(write_call_debug_table());
    EXPECT_EQ(lines_of(bare), 15) << "a call object without legs";
    EXPECT_EQ(bare.find("<tr><td colspan=\"2\">cobj=" + std::to_string(c) + " domain=" + std::to_string(domain) +
                        " cid=call-1@h</td></tr>\r\n"),
              0u);
    EXPECT_NE(bare.find("from=&#34;&#60;A&#38;B&#62;&#34; &#60;sip:100@pbx.example&#62; to="), std::string::npos)
        << bare;
    EXPECT_NE(bare.find("<tr><td colspan=\"2\">state=idle primary_leg=</td></tr>\r\n"), std::string::npos);

    int leg = make_leg("7", "sip-7", "connected", true, c);
    put(legs, leg, "source", "udp:127.0.0.2:5060");
    int orphan = make_leg("8", "sip-8", "", true, 999);
    std::string full = s(write_call_debug_table());
    EXPECT_EQ(lines_of(full), 30);
    EXPECT_NE(full.find("<tr><td width=\"50\"></td><td>leg=" + std::to_string(leg) + " reference=" + std::to_string(c) +
                        " call port=7 call id=sip-7</td></tr>\r\n"),
              std::string::npos);
    EXPECT_NE(full.find("<tr><td></td><td>state=connected</td></tr>\r\n"), std::string::npos);
    EXPECT_NE(full.find("<tr><td></td><td>source=udp:127.0.0.2:5060</td></tr>\r\n"), std::string::npos);
    EXPECT_EQ(full.find("sip-8"), std::string::npos) << "a leg of no call object is not shown";
    (void)orphan;
}

TEST_F(call_diagnostics, expired_legs_are_swept_and_dumped) {
    int domain = add_domain("pbx.example");
    ctrl_write_registry(setting::max_call_duration, str("7200"), false);
    int c = make_call(domain);
    int old = aged_leg(c, "20", 7801);
    int young = aged_leg(c, "21", 7799);
    int no_start = make_leg("22", "sip-22", "", true, c);
    // A leg as old whose port still serves it is left to its port.
    int live = aged_leg(c, "23", 9000);
    open_port(23, "sip-23");
    put(legs, old, "from", "<sip:100@pbx.example>");

    int ended = make_call(domain);
    end_cobj(ended);
    EXPECT_FALSE(legs.has_row(old));
    EXPECT_TRUE(legs.has_row(young));
    EXPECT_TRUE(legs.has_row(no_start));
    EXPECT_TRUE(legs.has_row(live));
    EXPECT_TRUE(was_logged("0 Removing expired call"));
    EXPECT_TRUE(was_logged("4 Expired leg " + std::to_string(live) + ": its call port still serves the dialog"));
    std::string dump = read("expired-" + std::to_string(old) + ".txt");
    EXPECT_EQ(lines_of(dump), 26);
    EXPECT_EQ(dump.find("reference: " + std::to_string(c) + "\r\ncall_id: 20\r\nextension: \r\n"), 0u) << dump;
    EXPECT_NE(dump.find("\r\nfrom: <sip:100@pbx.example>\r\n"), std::string::npos);
    EXPECT_NE(dump.find("\r\ntapi: \r\n"), std::string::npos);
    EXPECT_EQ(call_test_hooks::starting("write_cdr").size(), 1u) << "the removed leg leaves its record";
    std::filesystem::remove("expired-" + std::to_string(old) + ".txt");

    // Without a limit the age is eight hours.
    ctrl_write_registry(setting::max_call_duration, str("0"), false);
    int eight = aged_leg(c, "24", 28790);
    int over = aged_leg(c, "25", 28810);
    end_cobj(make_call(domain));
    EXPECT_TRUE(legs.has_row(eight));
    EXPECT_TRUE(legs.has_row(young));
    EXPECT_FALSE(legs.has_row(over));
    std::filesystem::remove("expired-" + std::to_string(over) + ".txt");

    // A sweep after one that left no expired leg looks only at the legs
    // made since; one left to its port is looked at again by every sweep
    // and goes once the port no longer serves it.
    ctrl_write_registry(setting::max_call_duration, str("7200"), false);
    end_cobj(make_call(domain));
    EXPECT_TRUE(legs.has_row(live));
    EXPECT_FALSE(legs.has_row(eight));
    int late = aged_leg(c, "26", 9000);
    call_ports[23].in_use = false;
    end_cobj(make_call(domain));
    EXPECT_FALSE(legs.has_row(late)) << "made after the last sweep";
    EXPECT_FALSE(legs.has_row(live)) << "its port was released";
    for (int leg : {late, live, eight, young}) std::filesystem::remove("expired-" + std::to_string(leg) + ".txt");
}

// The legs' numbering started again (every leg removed): the rows below the
// last sweep's next number are new legs and are looked at.
TEST_F(call_diagnostics, a_sweep_after_the_numbering_restarted_sees_every_leg) {
    int domain = add_domain("pbx.example");
    ctrl_write_registry(setting::max_call_duration, str("7200"), false);
    int c = make_call(domain);
    for (int port = 30; port < 36; port++) aged_leg(c, std::to_string(port).c_str(), 60);
    end_cobj(make_call(domain));
    EXPECT_EQ(legs.size(), 6);
    legs.delete_all();
    int old = aged_leg(c, "40", 7900);
    end_cobj(make_call(domain));
    EXPECT_FALSE(legs.has_row(old));
    std::filesystem::remove("expired-" + std::to_string(old) + ".txt");
}

}  // namespace
