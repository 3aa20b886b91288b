// The media routing, mute and fax messages: the exact builder texts, and
// through the server's dispatcher what each handler does to the ports'
// destination and listener sets, leg slots, pass-through mode, mute and fax
// flags, including disconnected, repeated and out-of-range ports.
#include <gtest/gtest.h>

#include <set>

#include "callcontrol/call_media_routing.h"
#include "callport/call_port_media.h"
#include "callport/port_media_routing_handlers.h"
#include "dialog_fixture.h"
#include "net/interfaces.h"

namespace {

class media_routing : public dialog_test {
protected:
    void SetUp() override {
        dialog_test::SetUp();
        install_media_routing_handlers();
        for (int p : {1, 2, 3, 4}) open_port(p, ("m" + std::to_string(p) + "@h").c_str());
    }
    void TearDown() override {
        for (int p = 0; p < call_port_count; p++) clear_call_port_media(p);
        confmixs.clear();
        dialog_test::TearDown();
    }
    static std::set<int> dests(int p) { return port_media(p).rtp_destinations; }
    static int slots_for(int d, int p) {
        int n = 0;
        for (const leg_slot& s : port_media(d).slots)
            if (s.port == p) n++;
        return n;
    }
};

TEST_F(media_routing, builder_texts) {
    struct {
        const char* name;
        void (*build)();
        const char* body;
    } cases[] = {
        {"ConnectCalls", [] { post_connect_calls(str("1"), str("a&b@h")); },
         "<sns:ConnectCalls><CallID>1</CallID><CallID>a&amp;b@h</CallID></sns:ConnectCalls>"},
        {"ChangeRTPDest with empty add", [] { post_change_rtp_dest(str("1"), str()); },
         "<sns:ChangeRTPDest><CallID>1</CallID><Add></Add></sns:ChangeRTPDest>"},
        {"ClearRTPDest", [] { post_clear_rtp_dest(str("1")); },
         "<sns:ClearRTPDest><CallID>1</CallID></sns:ClearRTPDest>"},
        {"SetListener both", [] { post_set_listener(str("1"), str("2"), str("3")); },
         "<sns:SetListener><CallID>1</CallID><Add>2</Add><Sub>3</Sub></sns:SetListener>"},
        {"SetListener neither", [] { post_set_listener(str("1"), str(), str()); },
         "<sns:SetListener><CallID>1</CallID></sns:SetListener>"},
        {"MoveIVR", [] { post_move_ivr(str("1"), str("2")); }, "<sns:MoveIVR><From>1</From><To>2</To></sns:MoveIVR>"},
        {"CallMute", [] { post_call_mute(str("1"), true); },
         "<sns:CallMute><CallID>1</CallID><Mute>true</Mute></sns:CallMute>"},
        {"ConfMute", [] { post_conf_mute(str("7"), false); },
         "<sns:ConfMute><Conference>7</Conference><Mute>false</Mute></sns:ConfMute>"},
        {"FaxDetection", [] { post_fax_detection(str("1"), true); },
         "<sns:FaxDetection><CallID>1</CallID><Fax>true</Fax></sns:FaxDetection>"},
        {"StartT38", [] { post_start_t38(str("1")); }, "<sns:StartT38><CallID>1</CallID></sns:StartT38>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_bus_queues();
        c.build();
        ASSERT_EQ(to_server().size(), 1u);
        EXPECT_EQ(to_server()[0], c.body);
    }
}

TEST_F(media_routing, connect_calls) {
    // Two ports, named by number and by SIP Call-ID: each sends to the other.
    post_connect_calls(str("1"), str("m2@h"));
    deliver_to_server();
    EXPECT_EQ(dests(1), std::set<int>{2});
    EXPECT_EQ(dests(2), std::set<int>{1});
    EXPECT_EQ(slots_for(2, 1), 1);
    EXPECT_TRUE(port_media(1).passthrough);
    EXPECT_TRUE(call_ports[1].media_started);

    // Three ports: everybody sends to all the others; no pass-through.
    post_server_message(
        str("<sns:ConnectCalls><CallID>1</CallID><CallID>2</CallID><CallID>3</CallID></sns:ConnectCalls>"));
    deliver_to_server();
    EXPECT_EQ(dests(1), (std::set<int>{2, 3}));
    EXPECT_EQ(dests(3), (std::set<int>{1, 2}));
    EXPECT_FALSE(port_media(1).passthrough);

    // The same port twice counts once: its set becomes empty, and the
    // ports it left free their slots.
    post_connect_calls(str("3"), str("3"));
    deliver_to_server();
    EXPECT_TRUE(dests(3).empty());
    EXPECT_EQ(slots_for(1, 3), 0);

    // A port number that is no port: the first port's set becomes empty.
    post_connect_calls(str("1"), str("900"));
    deliver_to_server();
    EXPECT_TRUE(dests(1).empty());
}

TEST_F(media_routing, connect_calls_stops_at_a_disconnected_port) {
    post_connect_calls(str("1"), str("2"));
    deliver_to_server();
    call_ports[4].in_use = false;
    post_connect_calls(str("1"), str("4"));
    deliver_to_server();
    EXPECT_TRUE(was_logged("5 Connect calls: Call 4 already disconnected"));
    EXPECT_EQ(dests(1), std::set<int>{2});
}

TEST_F(media_routing, change_and_clear_destinations) {
    post_server_message(
        str("<sns:ChangeRTPDest><CallID>1</CallID><Add>2</Add><Add>m3@h</Add><Sub>2</Sub>"
            "<Add>600</Add></sns:ChangeRTPDest>"));
    deliver_to_server();
    EXPECT_EQ(dests(1), std::set<int>{3});
    EXPECT_EQ(slots_for(2, 1), 0);
    EXPECT_EQ(slots_for(3, 1), 1);
    int checks = port_media(1).passthrough_checks;
    // An Add already present changes nothing but still re-evaluates.
    post_change_rtp_dest(str("1"), str("3"));
    deliver_to_server();
    EXPECT_EQ(dests(1), std::set<int>{3});
    EXPECT_EQ(port_media(1).passthrough_checks, checks + 1);
    EXPECT_TRUE(call_ports[1].media_started);

    post_change_rtp_dest(str("1"), str("2"));
    deliver_to_server();
    post_clear_rtp_dest(str("1"));
    deliver_to_server();
    EXPECT_TRUE(dests(1).empty());
    EXPECT_EQ(slots_for(2, 1) + slots_for(3, 1), 0);
    // Clearing an empty set changes nothing.
    post_clear_rtp_dest(str("1"));
    deliver_to_server();
    EXPECT_TRUE(dests(1).empty());
}

TEST_F(media_routing, a_port_gives_at_most_two_slots) {
    for (const char* p : {"1", "2", "3"}) post_change_rtp_dest(str(p), str("4"));
    deliver_to_server();
    EXPECT_EQ(slots_for(4, 1) + slots_for(4, 2) + slots_for(4, 3), 2);
}

TEST_F(media_routing, listeners) {
    post_server_message(
        str("<sns:SetListener><CallID>1</CallID><Add>2</Add><Add>2</Add><Add>512</Add>"
            "</sns:SetListener>"));
    deliver_to_server();
    EXPECT_EQ(call_ports[1].listeners, std::set<int>{2});
    EXPECT_EQ(slots_for(2, 1), 1);
    EXPECT_EQ(port_media(2).slots[0].kind, leg_slot::kind_listener);
    // Add and Sub are plain numbers here: a SIP Call-ID adds nothing.
    post_set_listener(str("1"), str("m3@h"), str());
    post_set_listener(str("1"), str(), str());
    deliver_to_server();
    EXPECT_EQ(call_ports[1].listeners, std::set<int>{2});
    post_set_listener(str("1"), str(), str("2"));
    deliver_to_server();
    EXPECT_TRUE(call_ports[1].listeners.empty());
    EXPECT_EQ(slots_for(2, 1), 0);
}

TEST_F(media_routing, move_ivr) {
    on_server([] {
        set_play_files(1, str("a.wav b.wav"), true);
        port_dialog(1).play_loop = true;
        set_conference(1, 9);
        add_rtp_destination(2, 3);
    });
    post_move_ivr(str("1"), str("2"));
    post_move_ivr(str("1"), str("512"));
    deliver_to_server();
    const call_port_dialog& d = port_dialog(2);
    EXPECT_EQ(s(d.play_list), "a.wav b.wav");
    EXPECT_EQ(s(d.play_current), "a.wav");
    ASSERT_EQ(d.play_waiting.size(), 1u);
    EXPECT_TRUE(d.play_loop);
    EXPECT_EQ(d.conference, 9);
    EXPECT_TRUE(dests(2).empty());
    EXPECT_EQ(slots_for(3, 2), 0);
}

TEST_F(media_routing, mute_fax_and_t38) {
    confmixs[7] = conference_mixer();
    struct {
        const char* body;
        bool call_mute, conf_mute, fax;
    } steps[] = {
        {"<sns:CallMute><CallID>1</CallID><Mute>true</Mute></sns:CallMute>", true, false, false},
        {"<sns:ConfMute><Conference>7</Conference><Mute>true</Mute></sns:ConfMute>", true, true, false},
        {"<sns:FaxDetection><CallID>m1@h</CallID><Fax>true</Fax></sns:FaxDetection>", true, true, true},
        {"<sns:CallMute><CallID>1</CallID><Mute>yes</Mute></sns:CallMute>", false, true, true},
        {"<sns:ConfMute><Conference>7</Conference></sns:ConfMute>", false, false, true},
        {"<sns:ConfMute><Conference>8</Conference><Mute>true</Mute></sns:ConfMute>", false, false, true},
        {"<sns:FaxDetection><CallID>1</CallID><Fax>false</Fax></sns:FaxDetection>", false, false, false},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.body);
        post_server_message(str(st.body));
        deliver_to_server();
        EXPECT_EQ(port_media(1).conference_mute, st.call_mute);
        EXPECT_EQ(confmixs[7].mute, st.conf_mute);
        EXPECT_EQ(port_media(1).fax_detection, st.fax);
    }
    EXPECT_EQ(confmixs.count(8), 0u);
    // StartT38 switches the named port to fax once its UDPTL socket is
    // bound; an unknown port is ignored.
    bool had4 = system_ipv4, had6 = system_ipv6;
    system_ipv4 = true;
    system_ipv6 = false;
    post_start_t38(str("1"));
    post_start_t38(str("999"));
    deliver_to_server();
    system_ipv4 = had4;
    system_ipv6 = had6;
    EXPECT_TRUE(port_media(1).t38_started);
    EXPECT_FALSE(call_ports[1].t30.is_idle());
}

// A command the control side posted for a leg names the leg's dialog by its
// SIP-ID; when it arrives after the port was released and taken by another
// call, the new call is left as it is. The same command for the dialog the
// port still serves is carried out.
TEST_F(media_routing, late_commands_for_a_reused_port_leave_the_new_call_alone) {
    make_leg("4", "m4@h");
    make_leg("2", "m2@h");
    // The fax switch binds its UDPTL socket on IPv4.
    bool had4 = system_ipv4, had6 = system_ipv6;
    system_ipv4 = true;
    system_ipv6 = false;
    struct {
        const char* name;
        void (*post)();
        bool (*done)();
    } cases[] = {
        {"ChangeRTPDest", [] { post_change_rtp_dest(str("4"), str("3")); }, [] { return dests(4).count(3) == 1; }},
        {"SetListener", [] { post_set_listener(str("4"), str("3"), str()); },
         [] { return call_ports[4].listeners.count(3) == 1; }},
        {"CallMute", [] { post_call_mute(str("4"), true); }, [] { return port_media(4).conference_mute; }},
        {"FaxDetection", [] { post_fax_detection(str("4"), true); }, [] { return port_media(4).fax_detection; }},
        {"StartT38", [] { post_start_t38(str("4")); }, [] { return port_media(4).t38_started; }},
        {"ConnectCalls", [] { post_connect_calls(str("2"), str("4")); }, [] { return dests(4).count(2) == 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_bus_queues();
        c.post();
        ASSERT_EQ(to_server().size(), 1u);
        EXPECT_NE(to_server()[0].find("<SIP-ID>m4@h</SIP-ID>"), std::string::npos) << to_server()[0];
        // Port 4 is released and handed to another call before the command
        // is carried out.
        call_ports[4].call_id = str("new-call@h");
        clear_log();
        deliver_to_server();
        EXPECT_FALSE(c.done());
        EXPECT_TRUE(
            was_logged(std::string("4 Ignoring ") + c.name + " for call port 4: the port now serves another call"))
            << log_text();
        // The same command while the port still serves the leg's dialog.
        call_ports[4].call_id = str("m4@h");
        c.post();
        deliver_to_server();
        EXPECT_TRUE(c.done());
    }
    // ClearRTPDest empties only the set of the dialog it was meant for.
    post_clear_rtp_dest(str("4"));
    call_ports[4].call_id = str("new-call@h");
    deliver_to_server();
    EXPECT_FALSE(dests(4).empty());
    call_ports[4].call_id = str("m4@h");
    post_clear_rtp_dest(str("4"));
    deliver_to_server();
    EXPECT_TRUE(dests(4).empty());
    system_ipv4 = had4;
    system_ipv6 = had6;
}

}  // namespace
