// The diagnostics and miscellaneous commands: the six that only the system
// administrator's session knows, do-not-disturb, the weak marks, the
// commands passed on unchanged and the small counters.
#include <gtest/gtest.h>

#include "sip/sip_receive.h"
#include "template_fixture.h"

namespace template_test {
namespace {

class diagnostic_commands_test : public template_fixture {
protected:
    int home = 0, ann = 0, bob = 0;
    void SetUp() override {
        template_fixture::SetUp();
        home = add_domain("home<1>.example");
        ann = add_account(home, "40");
        bob = add_account(home, "41");
        put(extensions, users.get(ann, "id").to_int(), "dnd", "true");
        put(extensions, users.get(ann, "id").to_int(), "mac", "0004f2aabbcc");
    }
};

TEST_F(diagnostic_commands_test, account_texts) {
    ctrl_write_setting(setting::password_policy, str("medium"));
    put(extensions, users.get(ann, "id").to_int(), "password", "aaaaaaaaaa");
    put(extensions, users.get(ann, "id").to_int(), "mb_pin", "1357");
    put(extensions, users.get(bob, "id").to_int(), "password", "Ab1;Xy7!Qz");
    put(extensions, users.get(bob, "id").to_int(), "mb_pin", "1234");
    const std::string weak = "<img title=\"Weak\" src=\"img/urgent.gif\"> ";
    struct {
        int account;
        const char *text, *page;
    } cases[] = {
        {ann, "{ssi dnd Busy Free}", "Busy"},
        {bob, "{ssi dnd Busy Free}", "Free"},
        {0, "{ssi dnd Busy Free}", ""},
        {ann, "{ssi pw_strength password}|{ssi pin_strength mb_pin}", "<img title=\"Weak\" src=\"img/urgent.gif\"> |"},
        {bob, "{ssi pw_strength password}|{ssi pin_strength mb_pin}", "|<img title=\"Weak\" src=\"img/urgent.gif\"> "},
        {0, "{ssi pw_strength password}|{ssi pin_strength mb_pin}", "|"},
        {ann, "{ssi domain}", "home&#60;1&#62;.example"},
        {ann, "{ssi  variable  x   y }|{ssi htmvar a}", "{ssi variable  x   y}|{ssi htmvar a}"},
    };
    for (const auto& c : cases) {
        fresh_session(level_user, home, c.account);
        EXPECT_EQ(fill(c.text), c.page) << c.account << " " << c.text;
    }
    (void)weak;
}

TEST_F(diagnostic_commands_test, administrator_commands) {
    const char* commands[] = {
        "mac_list",  "custom_templates_list", "csta_session_list", "get_column users type", "reg_list",
        "dns_cache", "pending_phones"};
    fresh_session(level_domain, home);
    for (const char* command : commands) {
        clear_log();
        EXPECT_EQ(fill(std::string("{ssi ") + command + "}"), "") << command;
        std::string word = std::string(command).substr(0, std::string(command).find(' '));
        EXPECT_EQ(count_logged("Unknown SSI command " + word), 1) << command;
    }
    fresh_session(level_administrator, home);
    clear_log();
    EXPECT_EQ(fill("{ssi mac_list}"), "<tr><td>40</td><td>0004f2aabbcc</td></tr>");
    EXPECT_EQ(fill("{ssi get_column users type 2 1}"), "<tr><td></td><td class=\"cText\">extensions</td></tr>");
    std::string cache = fill("{ssi dns_cache}");
    EXPECT_NE(cache.find("Number of DNS entries in the cache"), std::string::npos);
    add_registration(ann, ann, "", "call<1>", expiry_hex(600), "<sip:40@10.0.0.9>");
    put(registrations, registrations.last_row(), "domain", std::to_string(home));
    put(registrations, registrations.last_row(), "user_agent", "<script>");
    EXPECT_EQ(fill("{ssi reg_list}"),
              "<tr class=\"normal\" onMouseOver=\"this.className='highlight'\" onMouseOut=\"this.className='normal'\">"
              "<td>home&#60;1&#62;.example</td><td>40</td><td>&#60;sip:40@10.0.0.9&#62;</td><td>&#60;script&#62;</td>"
              "<td>call&#60;1&#62;</td></tr>\r\n");
    EXPECT_EQ(count_logged("Unknown SSI command"), 0) << log_text();
}

TEST_F(diagnostic_commands_test, counters_and_servers) {
    fresh_session(level_administrator, home);
    uint64_t sent = sip_transmit, received = sip_receive;
    sip_transmit = (uint64_t(1) << 32) + 7;
    sip_receive = 0xffffffffu;
    EXPECT_EQ(fill("{ssi packet_stat}"), "Tx: 7 Rx: -1");
    sip_transmit = sent;
    sip_receive = received;
    EXPECT_EQ(fill("{ssi reset_ip_cache}"), "");
    // The resolver's list of the host: addresses between single blanks, or
    // the fixed text without any.
    std::string servers = fill("{ssi dns_servers}");
    EXPECT_TRUE(servers == "No DNS Servers available" ||
                (!servers.empty() && servers.find("  ") == std::string::npos && servers.back() != ' '))
        << servers;
}

}  // namespace
}  // namespace template_test
