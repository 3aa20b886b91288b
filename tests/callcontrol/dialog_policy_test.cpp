// The dialog policy and password messages: the exact texts of every
// builder, the road from GetDialogPolicy through the control side's
// decision to the port's policy, the flags and credentials, a late answer
// for a port that serves another call, the password requests, and that no
// password ever reaches the log.
#include <gtest/gtest.h>

#include "dialog_fixture.h"
#include "registrar/reg_in.h"
#include "sip/sip_message.h"

namespace {

class dialog_policy : public dialog_test {};

TEST_F(dialog_policy, builder_texts) {
    open_port(5, "c5@h");
    builder_case cases[] = {
        {"GetDialogPolicy",
         [] {
             on_server([] {
                 post_get_dialog_policy(5, str("udp:1.2.3.4:5060"), str("\"A<&\" <sip:100@a.com>"),
                                        str("<sip:200@a.com>"), str());
             });
         },
         false,
         "<sns:GetDialogPolicy><Call-ID>5</Call-ID><From>&quot;A&lt;&amp;&quot; &lt;sip:100@a.com&gt;</From>"
         "<To>&lt;sip:200@a.com&gt;</To><Transport>udp:1.2.3.4:5060</Transport><Trunk></Trunk>"
         "<SIP-ID>c5@h</SIP-ID></sns:GetDialogPolicy>"},
        {"SetDialogPolicy found",
         [] {
             post_set_dialog_policy({.call_id = str("5"),
                                     .found = true,
                                     .trusted = str("10.0.0.0/8"),
                                     .realm = str("a.com"),
                                     .username = str("100"),
                                     .password = str("pw"),
                                     .sip_id = str("c5@h")});
         },
         true,
         "<sns:SetDialogPolicy><CallID>5</CallID><Found>true</Found><Trusted>10.0.0.0/8</Trusted>"
         "<Realm>a.com</Realm><Username>100</Username><Password>pw</Password><Trunk>false</Trunk>"
         "<SIP-ID>c5@h</SIP-ID></sns:SetDialogPolicy>"},
        {"SetDialogPolicy not found",
         [] {
             post_set_dialog_policy({.call_id = str("5"),
                                     .trusted = str("x"),
                                     .realm = str("y"),
                                     .username = str("z"),
                                     .password = str("w"),
                                     .trunk = true});
         },
         true, "<sns:SetDialogPolicy><CallID>5</CallID><Found>false</Found></sns:SetDialogPolicy>"},
        {"SetDialogCredentials", [] { post_set_dialog_credentials(str("5"), str("u"), str("p&")); }, true,
         "<sns:SetDialogCredentials><CallID>5</CallID><Username>u</Username><Password>p&amp;</Password>"
         "</sns:SetDialogCredentials>"},
        {"RequestPassword", [] { on_server([] { post_request_password(str("i1"), str("100"), str("a.com")); }); },
         false, "<sns:RequestPassword><Index>i1</Index><User>100</User><Domain>a.com</Domain></sns:RequestPassword>"},
        {"SendPassword empty", [] { post_send_password(str("i1"), str(), str()); }, true,
         "<sns:SendPassword><Index>i1</Index></sns:SendPassword>"},
        {"SendPassword", [] { post_send_password(str("i1"), str("u"), str("p")); }, true,
         "<sns:SendPassword><Index>i1</Index><Username>u</Username><Password>p</Password></sns:SendPassword>"},
        {"SetPassword", [] { post_set_password(str("reg1@h"), str("pw")); }, true,
         "<sns:SetPassword><ID>reg1@h</ID><Password>pw</Password></sns:SetPassword>"},
    };
    expect_builder_texts(cases, true);
}

// GetDialogPolicy to the control side, its one answer back to the port.
TEST_F(dialog_policy, the_control_side_decides_and_the_port_takes_the_policy) {
    int domain = add_domain("a.com");
    make_extension(domain, "100", "secret");
    make_extension(domain, "101", "other", "192.168.0.0/16");
    make_extension(domain, "102", "");
    make_extension(domain, "103", "", "10.1.0.0/16");
    add_account(domain, "800", "attendants");
    int plain = trunks.new_row(false);
    put(trunks, plain, "name", "plain");
    int trusted = trunks.new_row(false);
    put(trunks, trusted, "name", "trusted");
    put(trunks, trusted, "trusted", "true");
    int fixed = trunks.new_row(false);
    put(trunks, fixed, "name", "fixed");
    put(trunks, fixed, "aadr", "1.2.3.4");
    put(trunks, fixed, "trusted", "true");
    int fixed_untrusted = trunks.new_row(false);
    put(trunks, fixed_untrusted, "name", "fixed_untrusted");
    put(trunks, fixed_untrusted, "aadr", "1.2.3.5");
    // The column of call redirection is no trust.
    int redirecting = trunks.new_row(false);
    put(trunks, redirecting, "name", "redirecting");
    put(trunks, redirecting, "aadr", "1.2.3.6");
    put(trunks, redirecting, "redirect", "true");
    std::string t_plain = std::to_string(plain), t_trusted = std::to_string(trusted), t_fixed = std::to_string(fixed),
                t_fixed_untrusted = std::to_string(fixed_untrusted), t_redirecting = std::to_string(redirecting);
    const std::string challenge_100 =
        "<Found>true</Found><Trusted></Trusted><Realm>a.com</Realm><Username>100</Username>"
        "<Password>secret</Password><Trunk>false</Trunk>";
    // A caller that cannot prove itself is challenged by a password nobody
    // has (32 random hexadecimal digits, shown here as "?").
    auto unprovable = [](const char* realm, const char* user) {
        return std::string("<Found>true</Found><Trusted></Trusted><Realm>") + realm + "</Realm><Username>" + user +
               "</Username><Password>?</Password><Trunk>false</Trunk>";
    };
    const std::string pass_trunk =
        "<Found>true</Found><Trusted></Trusted><Realm></Realm><Username></Username>"
        "<Password></Password><Trunk>true</Trunk>";

    struct {
        const char* from;
        std::string trunk;
        std::string answer;  // the SetDialogPolicy's children after CallID
        const char* log_line;
        bool stays_on_trunk;
    } cases[] = {
        {"<sip:100@A.com>", "", challenge_100, nullptr, false},
        {"\"B\" <sip:101@a.com;user=phone>", "",
         "<Found>true</Found><Trusted>192.168.0.0/16</Trusted>"
         "<Realm>a.com</Realm><Username>101</Username><Password>other</Password><Trunk>false</Trunk>",
         nullptr, false},
        {"<sip:100@a.com>", "lo", pass_trunk, "7 No authentication of user because call comes from loopback trunk",
         true},
        {"<sip:999@nowhere.org>", "", unprovable("nowhere.org", "999"), nullptr, false},
        {"<sip:999@nowhere.org>", t_plain, pass_trunk, nullptr, true},
        // Without addresses of its own a trunk vouches for nobody: the
        // account proves itself, trusted trunk or not.
        {"<sip:100@a.com>", t_trusted, challenge_100, nullptr, false},
        {"<sip:100@a.com>", t_plain, challenge_100, nullptr, false},
        // A trunk known by its addresses wins over the account.
        {"<sip:100@a.com>", t_fixed, pass_trunk, "7 No authentication of user because call comes from trusted trunk",
         true},
        {"<sip:100@a.com>", t_fixed_untrusted, "<Found>false</Found>", nullptr, false},
        {"<sip:100@a.com>", t_redirecting, "<Found>false</Found>", nullptr, false},
        // Not an extension, or an extension that cannot prove itself.
        {"<sip:800@a.com>", "", unprovable("a.com", "800"), nullptr, false},
        {"<sip:102@a.com>", "", unprovable("a.com", "102"),
         "4 Call from account 102: no password and no trusted address", false},
        {"<sip:103@a.com>", "",
         "<Found>true</Found><Trusted>10.1.0.0/16</Trusted><Realm>a.com</Realm><Username>103</Username>"
         "<Password></Password><Trunk>false</Trunk>",
         nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " trunk " + c.trunk);
        // The replayed requests of the case before went on to the port's
        // dialog engine; what that sent is not this case's answer.
        clear_bus_queues();
        open_port(7, "c7@h");
        set_trunk(7, z(c.trunk));
        call_port_dialog& d = port_dialog(7);
        d.held_requests.emplace_back();
        d.held_requests.back().method = m_invite;
        clear_log();
        on_server([&] {
            post_get_dialog_policy(7, str("udp:1.2.3.4:5060"), str(c.from), str("<sip:200@a.com>"), z(c.trunk));
        });
        deliver_to_control();
        std::vector<std::string> answer = to_server();
        ASSERT_EQ(answer.size(), 1u);
        std::string got = answer[0];
        size_t secret = got.find("<Password>");
        if (c.answer.find("<Password>?</Password>") != std::string::npos && secret != std::string::npos) {
            size_t end = got.find("</Password>", secret);
            std::string password = got.substr(secret + 10, end - secret - 10);
            EXPECT_EQ(password.size(), 32u);
            EXPECT_EQ(password.find_first_not_of("0123456789abcdef"), std::string::npos);
            got = got.substr(0, secret + 10) + "?" + got.substr(end);
        }
        EXPECT_EQ(got,
                  "<sns:SetDialogPolicy><CallID>7</CallID>" + c.answer + "<SIP-ID>c7@h</SIP-ID></sns:SetDialogPolicy>");
        if (c.log_line) {
            EXPECT_TRUE(was_logged(c.log_line)) << log_text();
        }
        deliver_to_server();
        EXPECT_TRUE(d.policy_received);
        EXPECT_EQ(d.trunk == z(c.trunk), c.stays_on_trunk || c.trunk.empty());
        if (!c.stays_on_trunk) {
            EXPECT_TRUE(d.trunk.empty());
        }
        EXPECT_TRUE(d.held_requests.empty()) << "held requests are replayed once";
        EXPECT_EQ(call_ports[7].requests_processed, 1);
        EXPECT_EQ(log_text().find("secret"), std::string::npos) << "no password in the log";
        clear_call_port_dialog(7);
        call_ports[7].requests_processed = 0;
        call_port_map.clear();
    }
    // Where the administrator allows empty passwords, the extension is
    // challenged like any other.
    ctrl_write_registry(setting::allow_empty_passwords, str("true"), false);
    clear_bus_queues();
    dialog_policy_args args;
    args.callid = str("8");
    args.from = str("<sip:102@a.com>");
    decide_dialog_policy(args);
    ctrl_write_registry(setting::allow_empty_passwords, str("false"), false);
    std::vector<std::string> answer = to_server();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0],
              "<sns:SetDialogPolicy><CallID>8</CallID><Found>true</Found><Trusted></Trusted><Realm>a.com</Realm>"
              "<Username>102</Username><Password></Password><Trunk>false</Trunk></sns:SetDialogPolicy>");
}

// A policy question is answered from memory: the SIP thread may answer it
// in the control thread's stead, whatever it asks; the other dialog
// messages stay with the control thread.
TEST_F(dialog_policy, the_sip_thread_may_answer_a_policy_question) {
    bus_values question("GetDialogPolicy");
    question.add("Call-ID", str("5"));
    question.add("From", str("<sip:100@a.com>"));
    EXPECT_TRUE(server_thread_may_take(question));
    EXPECT_TRUE(server_thread_may_take(bus_values("GetDialogPolicy")));
    for (const char* name : {"GetDialogState", "DialogResponse", "DialogHangup"}) {
        bus_values other(name);
        other.add("Call-ID", str("5"));
        EXPECT_FALSE(server_thread_may_take(other)) << name;
    }
}

TEST_F(dialog_policy, flags_are_read_without_regard_to_case_and_unknown_ports_are_left_alone) {
    open_port(3, "c3@h");
    tarvsrv_post(wrap_soap_envelope(
        str("<sns:SetDialogPolicy><CallID>3</CallID><Found>true</Found><ChallengeBye>TRUE</ChallengeBye>"
            "<ChallengeCancel>yes</ChallengeCancel><ChallengeOther>true</ChallengeOther><Trunk>True</Trunk>"
            "<Realm>first</Realm><Realm>second</Realm><x:Username>u</x:Username></sns:SetDialogPolicy>")));
    deliver_to_server();
    const call_port_dialog& d = port_dialog(3);
    EXPECT_TRUE(d.challenge_bye);
    EXPECT_FALSE(d.challenge_cancel);
    EXPECT_TRUE(d.challenge_other);
    EXPECT_TRUE(d.policy_trunk);
    EXPECT_EQ(s(d.realm), "second") << "the later of two equal elements";
    EXPECT_EQ(s(d.username), "u") << "local names are compared";

    clear_log();
    post_set_dialog_policy(
        {.call_id = str("600"), .found = true, .realm = str("r"), .username = str("u"), .password = str("p")});
    deliver_to_server();
    EXPECT_TRUE(was_logged("3 lookup_index error: Call port index is 600"));
    clear_log();
    post_set_dialog_credentials(str("600"), str("u"), str("p"));
    deliver_to_server();
    EXPECT_TRUE(was_logged("3 lookup_index error: Call port index is 600"));
}

// What call control answers reaches the port's policy as it was sent, as
// text and as values handed across; a Challenge flag that call control
// leaves unset does not go across.
TEST_F(dialog_policy, an_answer_reaches_the_port_whole) {
    set_dialog_policy_args sent{.call_id = str(),
                                .found = true,
                                .trusted = str("10.0.0.0/8"),
                                .realm = str("a.com"),
                                .username = str("100"),
                                .password = str("pw"),
                                .challenge_bye = true,
                                .trunk = true,
                                .sip_id = str()};
    for (bool as_values : {false, true}) {
        SCOPED_TRACE(as_values ? "values" : "text");
        // A port of its own for each road.
        int port = as_values ? 4 : 3;
        const char* sip_id = as_values ? "c4@h" : "c3@h";
        open_port(port, sip_id);
        sent.call_id = number_text(port);
        sent.sip_id = str(sip_id);
        const call_port_dialog& d = port_dialog(port);
        if (as_values) {
            // The values post_set_dialog_policy hands across.
            const set_dialog_policy_args& args = sent;
            on_server([&] {
                dispatch_srv_values(BUS_ENCODE("SetDialogPolicy", SET_DIALOG_POLICY_FIELDS, BUS_SEND_IN_found));
            });
        } else {
            post_set_dialog_policy(sent);
            EXPECT_EQ(to_server(), std::vector<std::string>{
                                       "<sns:SetDialogPolicy><CallID>3</CallID><Found>true</Found>"
                                       "<Trusted>10.0.0.0/8</Trusted><Realm>a.com</Realm><Username>100</Username>"
                                       "<Password>pw</Password><ChallengeBye>true</ChallengeBye><Trunk>true</Trunk>"
                                       "<SIP-ID>c3@h</SIP-ID></sns:SetDialogPolicy>"});
            deliver_to_server();
        }
        EXPECT_TRUE(d.policy_received);
        EXPECT_EQ(s(d.trusted), "10.0.0.0/8");
        EXPECT_EQ(s(d.realm), "a.com");
        EXPECT_EQ(s(d.username), "100");
        EXPECT_EQ(s(d.password), "pw");
        EXPECT_TRUE(d.challenge_bye);
        EXPECT_FALSE(d.challenge_cancel);
        EXPECT_FALSE(d.challenge_other);
        EXPECT_TRUE(d.policy_trunk);
    }
}

// A port released and taken by a new call must not get the old call's answer.
TEST_F(dialog_policy, a_late_answer_for_a_reused_port_is_ignored) {
    open_port(4, "new-call@h");
    post_set_dialog_policy({.call_id = str("4"), .found = true, .trunk = true, .sip_id = str("old-call@h")});
    deliver_to_server();
    EXPECT_FALSE(port_dialog(4).policy_received);
    EXPECT_TRUE(was_logged("4 Ignoring SetDialogPolicy for call port 4: the port now serves another call"));

    int leg = make_leg("4", "old-call@h");
    post_set_dialog_credentials(str("4"), str("trunkuser"), str("trunkpass"));
    deliver_to_server();
    EXPECT_TRUE(port_dialog(4).username.empty());
    put(legs, leg, "cid", "new-call@h");
    post_set_dialog_credentials(str("4"), str("trunkuser"), str("trunkpass"));
    deliver_to_server();
    EXPECT_EQ(s(port_dialog(4).username), "trunkuser");
    EXPECT_EQ(s(port_dialog(4).password), "trunkpass");
    EXPECT_EQ(log_text().find("trunkpass"), std::string::npos);
}

TEST_F(dialog_policy, credentials_of_an_accepted_trunk_call_change_only_user_and_password) {
    open_port(6, "c6@h");
    call_port_dialog& d = port_dialog(6);
    d.trusted = str("1.2.3.4");
    d.realm = str("realm");
    d.challenge_bye = true;
    d.policy_received = true;
    int trunk = trunks.new_row(false);
    put(trunks, trunk, "name", "t");
    put(trunks, trunk, "reg_account", "account");
    put(trunks, trunk, "reg_pass", "tp");
    send_trunk_credentials(str("6"), str("0"));
    send_trunk_credentials(str("6"), str());
    EXPECT_TRUE(to_server().empty()) << "no trunk, no credentials";
    send_trunk_credentials(str("6"), z(std::to_string(trunk)));
    deliver_to_server();
    EXPECT_EQ(s(d.username), "account") << "reg_account stands in for an empty reg_user";
    EXPECT_EQ(s(d.password), "tp");
    EXPECT_EQ(s(d.trusted), "1.2.3.4");
    EXPECT_EQ(s(d.realm), "realm");
    EXPECT_TRUE(d.challenge_bye);
    put(trunks, trunk, "reg_user", "user");
    send_trunk_credentials(str("6"), z(std::to_string(trunk)));
    deliver_to_server();
    EXPECT_EQ(s(d.username), "user");
}

TEST_F(dialog_policy, password_requests_are_answered_for_enabled_accounts_only) {
    int domain = add_domain("a.com");
    make_extension(domain, "100", "secret");
    int disabled = make_extension(domain, "102", "hidden");
    put(users, disabled, "disabled", "true");
    struct {
        const char* user;
        const char* domain;
        const char* answer;
    } cases[] = {
        {"100", "a.com",
         "<sns:SendPassword><Index>k</Index><Username>100</Username><Password>secret</Password>"
         "</sns:SendPassword>"},
        {"102", "a.com", "<sns:SendPassword><Index>k</Index></sns:SendPassword>"},
        {"100", "", "<sns:SendPassword><Index>k</Index></sns:SendPassword>"},
        {"555", "a.com", "<sns:SendPassword><Index>k</Index></sns:SendPassword>"},
    };
    for (const auto& c : cases) {
        on_server([&] { post_request_password(str("k"), str(c.user), str(c.domain)); });
        deliver_to_control();
        EXPECT_EQ(to_server(), std::vector<std::string>{c.answer}) << c.user << "@" << c.domain;
        deliver_to_server();  // no published state waits: nothing happens
    }
    EXPECT_EQ(log_text().find("secret"), std::string::npos);
    EXPECT_EQ(log_text().find("hidden"), std::string::npos);
}

TEST_F(dialog_policy, a_new_password_makes_the_next_request_of_the_registration_prove_it) {
    srv_run_mutex.lock("test", __LINE__);
    reg_in& r = reg_ins[str("reg1@h")];
    r.password = str("old");
    r.unchallenged_left = 3;
    size_t records = reg_ins.size();
    srv_run_mutex.unlock("test", __LINE__);
    post_set_password(str("reg1@h"), str("n3w<pw"));
    post_set_password(str("unknown@h"), str("x"));
    clear_log();
    deliver_to_server();
    srv_run_mutex.lock("test", __LINE__);
    EXPECT_EQ(s(reg_ins[str("reg1@h")].password), "n3w<pw");
    EXPECT_EQ(reg_ins[str("reg1@h")].unchallenged_left, 0);
    EXPECT_EQ(reg_ins.size(), records) << "no record is made for an unknown ID";
    reg_ins.erase(str("reg1@h"));
    srv_run_mutex.unlock("test", __LINE__);
    EXPECT_TRUE(logged().empty()) << log_text();
}

}  // namespace
