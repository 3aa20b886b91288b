// The in-process restart after a configuration restore: the calls of the
// moment are dropped, the settings file is read again, the web listeners
// follow their changed settings, and the restart is announced by e-mail
// (when the event switch allows it) and in the log. Runs in a temporary
// root with every port on loopback.
#include "server/startup.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bus/bus.h"
#include "core/file.h"
#include "core/side_locks.h"
#include "db/tables.h"
#include "email/email_client.h"
#include "server/listen_ports.h"
#include "server_test_util.h"
#include "sip/sip_ports.h"
#include "tests/email_recorder.h"

namespace {

class restart_test : public logging_test {
protected:
    void SetUp() override {
        logging_test::SetUp();
        char here[PATH_MAX];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        start_directory = here;
        char pattern[] = "/tmp/tarvelo_restart_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        ASSERT_EQ(chdir(root.c_str()), 0);
        ctrl_run_mutex.lock("test", __LINE__);
    }
    void TearDown() override {
        {
            mutex_hold hold(srv_run_mutex, "test", __LINE__);
            sip_close_ports();
        }
        reset_listen_ports();
        ctrl_run_mutex.unlock("test", __LINE__);
        EXPECT_EQ(s(load_file(str("mutex.txt"), 1)), "") << "no lock problem was reported";
        EXPECT_EQ(chdir(start_directory.c_str()), 0);
        std::string command = "rm -rf " + root;
        EXPECT_EQ(system(command.c_str()), 0);
        logging_test::TearDown();
    }
    // The settings file with every port on loopback and the web port given.
    void write_settings(int http_port, bool restart_mail) {
        int sip = free_loopback_port(), tls = free_loopback_port();
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>";
        auto add = [&](const std::string& name, const std::string& value) {
            text += "<" + name + ">" + value + "</" + name + ">";
        };
        add("ip_http_port", "127.0.0.1:" + std::to_string(http_port));
        add("ip_https_port", "");
        add("ip_ldap_port", "");
        add("ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip));
        add("ip_sip_tcp_port", "127.0.0.1:" + std::to_string(sip));
        add("ip_sip_tls_port", "127.0.0.1:" + std::to_string(tls));
        add("email_restart_system", restart_mail ? "true" : "false");
        text += "</pbx-config>";
        ASSERT_TRUE(write_file(str(text.c_str()), str("pbx.xml")));
    }
    static int restart_mails() {
        mutex_hold hold(admin_event_emails_mutex, "test", __LINE__);
        int n = 0;
        for (const admin_event_email& e : admin_event_emails)
            if (s(e.subject) == "Restart" && s(e.body) == "System restart") n++;
        return n;
    }
    std::string start_directory, root;
};

TEST_F(restart_test, calls_dropped_settings_reloaded_listeners_follow) {
    int first_port = free_loopback_port();
    write_settings(first_port, true);
    load_global_settings();
    http_set_port();
    ASSERT_EQ(web_listeners.size(), 1u) << log_text();
    EXPECT_EQ(web_listeners.front().get_port(), first_port);

    int call = cobjs.new_row(false);
    cobjs.set(call, "type", str("attendant"), db_table::in_memory, db_table::silently);
    int leg = legs.new_row(false);
    legs.set(leg, "ref", str(call, 0), db_table::in_memory, db_table::silently);
    ASSERT_EQ(legs.size(), 1);

    int second_port = free_loopback_port();
    write_settings(second_port, true);
    int mails_before = restart_mails();
    restart_system();
    EXPECT_EQ(legs.size(), 0) << "calls do not survive a restart";
    EXPECT_EQ(cobjs.size(), 0);
    ASSERT_EQ(web_listeners.size(), 1u) << log_text();
    EXPECT_EQ(web_listeners.front().get_port(), second_port) << "the changed web port is opened";
    EXPECT_TRUE(sip_ports_init) << "the SIP ports are opened again";
    EXPECT_EQ(restart_mails(), mails_before + 1);
    EXPECT_TRUE(was_logged("0 Restart")) << log_text();
}

TEST_F(restart_test, trunks_are_set_up_again_behind_the_reset) {
    write_settings(free_loopback_port(), false);
    load_global_settings();
    int trunk = trunks.new_row(false);
    trunks.set(trunk, "name", str("carrier"), db_table::to_file, db_table::notify);
    clear_bus_queues();
    restart_system();
    std::vector<str> texts = srv_queue_texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_NE(s(texts[0]).find("<sns:Reset>"), std::string::npos) << s(texts[0]);
    bool set_up = false;
    for (size_t i = 1; i < texts.size(); i++)
        if (s(texts[i]).find("<sns:SetupTrunk>") != std::string::npos) set_up = true;
    EXPECT_TRUE(set_up) << "the trunk registers again after the Reset";
    clear_bus_queues();
}

TEST_F(restart_test, the_event_switch_keeps_the_restart_mail_back) {
    write_settings(free_loopback_port(), false);
    load_global_settings();
    int mails_before = restart_mails();
    restart_system();
    EXPECT_EQ(restart_mails(), mails_before);
    EXPECT_TRUE(was_logged("0 Restart"));
}

}  // namespace
