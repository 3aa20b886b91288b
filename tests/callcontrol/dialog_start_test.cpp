// The outgoing dialog start messages: the exact StartDialog and UpdateCID
// texts, the port StartDialog prepares in its SIP and media forms (tags,
// identities, trunk relation, multicast stream, media time-out), the
// round-robin allocation, a StartDialog without a free port ending its leg,
// and UpdateCID writing the port number into the leg.
#include <gtest/gtest.h>

#include "bus/dialog_start_messages.h"
#include "callcontrol/call_dialog_start_handlers.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "callport/port_dialog_start_handlers.h"
#include "dialog_fixture.h"
#include "media/codecs.h"

namespace {

// A StartDialog of the media form, as the paging group sends it.
start_dialog_args media_form(const char* call_id, const char* destination, const char* to, const char* codecs) {
    start_dialog_args a;
    a.call_id = str(call_id);
    a.media_destination = str(destination);
    a.to = str(to);
    a.codecs = str(codecs);
    return a;
}

class dialog_start : public dialog_test {
protected:
    void SetUp() override {
        dialog_test::SetUp();
        install_dialog_start_handlers();
        install_port_start_handlers();
    }
    void TearDown() override {
        for (int p = 0; p < call_port_count; p++) {
            if (call_ports[p].in_use || !call_ports[p].call_id.empty()) use_port(p);
            clear_call_port_media(p);
            call_ports[p].local_tag = str();
        }
        dialog_test::TearDown();
    }
    // The port numbers reported by the UpdateCIDs queued for the control side.
    static std::vector<int> reported_ports() {
        std::vector<int> out;
        for (const std::string& b : to_control()) {
            size_t at = b.find("<New>");
            if (at != std::string::npos) out.push_back(std::stoi(b.substr(at + 5)));
        }
        return out;
    }
};

TEST_F(dialog_start, builder_texts) {
    start_dialog_args full;
    full.call_id = str("c&1@h");
    full.trunk = str("3");
    full.registration = str("reg@h");
    full.other_side = str("7");
    full.secure = true;
    full.username = str("u");
    full.password = str("p<w");
    full.uri = str("<sip:1@a>");
    full.from = str("\"A\" <sip:2@a>;tag=x");
    full.to = str("<sip:1@a>");
    full.outbound_proxy = str("sip:proxy");
    full.ppi = str("<sip:ppi@a>");
    full.pai = str("<sip:pai@a>");
    full.rpi = str("rpi");
    full.privacy = str("id");
    full.pcv = str("icid=1");
    full.alert_info = str("<http://r>");
    full.picture = str("http://pic");
    full.diversion = str("<sip:d@a>");
    full.accept_redirect = true;
    full.codecs = str("0 8");
    full.codec_lock = true;
    full.dtmf_mode = str("rfc2833");
    full.user_header = str("X-A: b");
    start_dialog_args bare;
    bare.call_id = str("c2@h");
    struct {
        const char* name;
        void (*build)(const start_dialog_args&, const start_dialog_args&);
        bool to_server;
        const char* body;
    } cases[] = {
        {"StartDialog with every element",
         [](const start_dialog_args& f, const start_dialog_args&) { post_start_dialog(f); }, true,
         "<sns:StartDialog><CallID>c&amp;1@h</CallID><Trunk>3</Trunk><Registration>reg@h</Registration>"
         "<OtherSide>7</OtherSide><Secure>true</Secure><Username>u</Username><Password>p&lt;w</Password>"
         "<URI>&lt;sip:1@a&gt;</URI><From>&quot;A&quot; &lt;sip:2@a&gt;;tag=x</From><To>&lt;sip:1@a&gt;</To>"
         "<OutboundProxy>sip:proxy</OutboundProxy><PPI>&lt;sip:ppi@a&gt;</PPI><PAI>&lt;sip:pai@a&gt;</PAI>"
         "<RPI>rpi</RPI><Privacy>id</Privacy><PCV>icid=1</PCV><AlertInfo>&lt;http://r&gt;</AlertInfo>"
         "<Picture>http://pic</Picture><Diversion>&lt;sip:d@a&gt;</Diversion><AcceptRedirect>true</AcceptRedirect>"
         "<Codec>0 8</Codec><CodecLock>true</CodecLock><DtmfMode>rfc2833</DtmfMode><UserHdr>X-A: b</UserHdr>"
         "</sns:StartDialog>"},
        {"StartDialog with only the elements always written",
         [](const start_dialog_args&, const start_dialog_args& b) { post_start_dialog(b); }, true,
         "<sns:StartDialog><CallID>c2@h</CallID><URI></URI><From></From><To></To><OutboundProxy></OutboundProxy>"
         "<CodecLock>false</CodecLock></sns:StartDialog>"},
        {"StartDialog media form",
         [](const start_dialog_args&, const start_dialog_args&) {
             post_start_media_dialog(media_form("m@h", "ip:239.1.2.3:5000:0", "PA", "PCMU"));
         },
         true,
         "<sns:StartDialog><CallID>m@h</CallID><MediaDestination>ip:239.1.2.3:5000:0</MediaDestination>"
         "<To>PA</To><Codec>PCMU</Codec></sns:StartDialog>"},
        {"StartDialog media form without codec",
         [](const start_dialog_args&, const start_dialog_args&) {
             post_start_media_dialog(media_form("m@h", "ip:239.1.2.3:5000", "A&B", ""));
         },
         true,
         "<sns:StartDialog><CallID>m@h</CallID><MediaDestination>ip:239.1.2.3:5000</MediaDestination>"
         "<To>A&amp;B</To></sns:StartDialog>"},
        {"StartDialog media form of a struct that has every field: only its own and the common ones",
         [](const start_dialog_args& f, const start_dialog_args&) {
             start_dialog_args both = f;
             both.media_destination = str("ip:239.1.2.3:5000:0");
             post_start_media_dialog(both);
         },
         true,
         "<sns:StartDialog><CallID>c&amp;1@h</CallID><MediaDestination>ip:239.1.2.3:5000:0</MediaDestination>"
         "<To>&lt;sip:1@a&gt;</To><Codec>0 8</Codec></sns:StartDialog>"},
        {"StartDialog SIP form leaves the media destination out",
         [](const start_dialog_args&, const start_dialog_args& b) {
             start_dialog_args sip = b;
             sip.media_destination = str("ip:239.1.2.3:5000:0");
             post_start_dialog(sip);
         },
         true,
         "<sns:StartDialog><CallID>c2@h</CallID><URI></URI><From></From><To></To><OutboundProxy></OutboundProxy>"
         "<CodecLock>false</CodecLock></sns:StartDialog>"},
        {"UpdateCID",
         [](const start_dialog_args&, const start_dialog_args&) {
             on_server([] { post_update_cid(str("a<b@h"), 42); });
         },
         false, "<sns:UpdateCID><Old>a&lt;b@h</Old><New>42</New></sns:UpdateCID>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_bus_queues();
        c.build(full, bare);
        std::vector<std::string> got = c.to_server ? to_server() : to_control();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.body);
    }
}

TEST_F(dialog_start, sip_form_prepares_the_port_and_reports_it_first) {
    start_dialog_args a;
    a.call_id = str("out1@h");
    a.trunk = str("3");
    a.secure = false;
    a.username = str("carrier-user");
    a.password = str("secret");
    a.uri = str("<sip:+4930123@carrier>");
    a.from = str("\"Alice\" <sip:41@pbx>;tag=ignored;x=1");
    a.to = str("\"Bob\" <sip:+4930123@carrier>;tag=gone");
    a.outbound_proxy = str("sip:proxy.carrier");
    a.pai = str("<sip:41@pbx>");
    a.diversion = str("<sip:40@pbx>");
    a.codecs = str("PCMA PCMU");
    a.codec_lock = true;
    a.dtmf_mode = str("inband");
    post_start_dialog(a);
    // The Secure flag is read in any letter case.
    std::vector<str> texts = srv_queue_texts();
    ASSERT_EQ(texts.size(), 1u);
    clear_bus_queues();
    std::string t = s(texts[0]);
    t.replace(t.find("<CallID>"), 0, "<Secure>TRUE</Secure>");
    const str envelope = z(t);
    tarvsrv_post(envelope);
    deliver_to_server();
    EXPECT_EQ(envelope.count_references(), 1) << "the port keeps copies of its texts, not views of the message";

    std::vector<std::string> ctrl = to_control();
    ASSERT_GE(ctrl.size(), 1u);
    ASSERT_EQ(reported_ports().size(), 1u);
    int port = reported_ports()[0];
    EXPECT_EQ(ctrl[0], "<sns:UpdateCID><Old>out1@h</Old><New>" + std::to_string(port) + "</New></sns:UpdateCID>");
    ASSERT_TRUE(port >= 0 && port < call_port_count);
    use_port(port);
    const call_port& p = call_ports[port];
    EXPECT_TRUE(p.in_use);
    EXPECT_FALSE(p.incoming);
    EXPECT_EQ(s(p.call_id), "out1@h");
    EXPECT_TRUE(p.local_tag.is_integer()) << s(p.local_tag);
    const call_port_dialog& d = port_dialog(port);
    const call_port_media& m = port_media(port);
    EXPECT_TRUE(d.state_given);
    EXPECT_EQ(s(d.trunk), "3");
    EXPECT_TRUE(m.secure_media);
    EXPECT_EQ(s(d.local_identity.get_uri().text()), "sip:41@pbx");
    EXPECT_EQ(s(d.local_identity.get_display_name()), "Alice");
    EXPECT_EQ(s(d.local_identity.get_tag()), s(p.local_tag));
    EXPECT_EQ(s(d.local_identity.get_param(str("x"))), "");
    EXPECT_EQ(s(d.remote_identity.get_display_name()), "Bob");
    EXPECT_EQ(s(d.remote_identity.get_tag()), "");
    EXPECT_EQ(s(m.pai), "<sip:41@pbx>");
    EXPECT_EQ(s(m.diversion), "<sip:40@pbx>");
    EXPECT_EQ(s(m.auth_user), "carrier-user");
    EXPECT_EQ(s(m.outbound_proxy), "sip:proxy.carrier");
    ASSERT_EQ(m.route.size(), 1u);
    EXPECT_EQ(s(m.route[0].get_uri().text()), "sip:+4930123@carrier");
    EXPECT_EQ(s(d.codecs), "PCMA PCMU");
    EXPECT_TRUE(d.codec_lock);
    EXPECT_EQ(s(d.dtmf_mode), "inband");
    EXPECT_EQ(d.state_code, 100);
    ASSERT_FALSE(d.dialog_actions.empty());
    EXPECT_EQ(s(d.dialog_actions.back()), "invite");
    EXPECT_TRUE(p.media_started);
    EXPECT_EQ(m.peer_port, -1);
    // The password never reaches the log.
    EXPECT_EQ(count_logged("secret"), 0);
}

TEST_F(dialog_start, related_call_id_only_between_two_trunk_legs) {
    struct {
        const char* name;
        const char* other_trunk;
        const char* own_trunk;
        const char* other_side;
        int peer;
        const char* related;
    } cases[] = {
        {"both trunks", "2", "3", "20", 20, "in@h"},
        {"other leg without trunk", "", "3", "20", 20, ""},
        {"own leg without trunk", "2", "", "20", 20, ""},
        {"other side out of range", "2", "3", "512", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_port(20, "in@h");
        set_trunk(20, str(c.other_trunk));
        start_dialog_args a;
        a.call_id = str("leg@h");
        a.trunk = str(c.own_trunk);
        a.other_side = str(c.other_side);
        a.uri = str("<sip:1@a>");
        a.from = str("<sip:2@a>");
        a.to = str("<sip:1@a>");
        post_start_dialog(a);
        deliver_to_server();
        ASSERT_EQ(reported_ports().size(), 1u);
        int port = reported_ports()[0];
        use_port(port);
        EXPECT_EQ(port_media(port).peer_port, c.peer);
        EXPECT_EQ(s(port_media(port).related_call_id), c.related);
        erase_call_port(port);
        erase_call_port(20);
        clear_bus_queues();
    }
}

TEST_F(dialog_start, ports_are_taken_in_round_robin_order) {
    for (const char* id : {"a@h", "b@h", "c@h"}) {
        start_dialog_args a;
        a.call_id = str(id);
        a.uri = str("<sip:1@a>");
        post_start_dialog(a);
    }
    deliver_to_server();
    std::vector<int> ports = reported_ports();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[1], (ports[0] + 1) % call_port_count);
    EXPECT_EQ(ports[2], (ports[1] + 1) % call_port_count);
    // A released port is not taken again before the round comes back to it.
    erase_call_port(ports[0]);
    start_dialog_args a;
    a.call_id = str("d@h");
    a.uri = str("<sip:1@a>");
    clear_bus_queues();
    post_start_dialog(a);
    deliver_to_server();
    ASSERT_EQ(reported_ports().size(), 1u);
    EXPECT_EQ(reported_ports()[0], (ports[2] + 1) % call_port_count);
    EXPECT_TRUE(was_logged("8 Allocating for call port " + std::to_string(ports[0]) + ", SIP call id a@h "));
}

TEST_F(dialog_start, stopped_early_the_port_is_reported_but_sends_nothing) {
    struct {
        const char* name;
        const char* uri;
        const char* media;
    } cases[] = {
        {"URI without a name-addr", "", ""},
        {"media destination whose first field is not ip", "&lt;sip:1@a&gt;", "udp:239.1.1.1:5000:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = "<sns:StartDialog><CallID>x@h</CallID><URI>" + std::string(c.uri) + "</URI>";
        if (*c.media) body += "<MediaDestination>" + std::string(c.media) + "</MediaDestination>";
        body += "</sns:StartDialog>";
        post_server_message(z(body));
        deliver_to_server();
        ASSERT_EQ(reported_ports().size(), 1u);
        int port = reported_ports()[0];
        use_port(port);
        EXPECT_TRUE(call_ports[port].in_use);
        EXPECT_TRUE(port_dialog(port).dialog_actions.empty());
        EXPECT_FALSE(call_ports[port].media_started);
        EXPECT_FALSE(port_media(port).multicast);
        erase_call_port(port);
        clear_bus_queues();
    }
}

TEST_F(dialog_start, media_form_streams_to_the_multicast_group) {
    struct {
        const char* name;
        const char* destination;
        const char* timeout_setting;
        const char* address;
        int port;
        int payload;
        int codec;
        int timeout;
    } cases[] = {
        {"PCMU to an IPv4 group", "ip:239.1.2.3:5000:0", "3600", "239.1.2.3", 5000, 0, codec_ulaw, 3600},
        {"no payload field sends PCMU", "ip:239.1.2.3:5002", "30", "239.1.2.3", 5002, 0, codec_ulaw, 30},
        {"PCMA", "ip:239.1.2.3:5004:8", "30", "239.1.2.3", 5004, 8, codec_alaw, 30},
        {"payload type without codec", "ip:239.1.2.3:5006:99", "30", "239.1.2.3", 5006, 99, -1, 30},
        {"IPv6 group", "ip:[ff05::1]:6000:0", "30", "ff05::1", 6000, 0, codec_ulaw, 30},
        {"short time-out raised to 10 s", "ip:239.1.2.3:5000:0", "5", "239.1.2.3", 5000, 0, codec_ulaw, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctrl_write_registry(setting::timeout_conference, str(c.timeout_setting), false);
        post_start_media_dialog(media_form("page@h", c.destination, "Paging", ""));
        deliver_to_server();
        ASSERT_EQ(reported_ports().size(), 1u);
        int port = reported_ports()[0];
        use_port(port);
        const call_port_media& m = port_media(port);
        EXPECT_EQ(s(ip_adr_to_text(m.media_destination.address, false)), c.address);
        EXPECT_EQ(m.media_destination.port, c.port);
        EXPECT_EQ(m.send_codec, c.codec);
        if (c.codec >= 0) {
            auto it = m.codec_map.find(c.payload);
            ASSERT_NE(it, m.codec_map.end());
            EXPECT_EQ(it->second, c.codec);
        }
        EXPECT_TRUE(m.multicast);
        EXPECT_FALSE(m.secure_media);
        EXPECT_EQ(m.rtcp_cname, str("Paging") + str(static_cast<char>(0), 1));
        EXPECT_EQ(m.rtp_timeout, c.timeout);
        EXPECT_TRUE(call_ports[port].media_started);
        EXPECT_TRUE(port_dialog(port).dialog_actions.empty());  // no SIP request
        erase_call_port(port);
        clear_bus_queues();
    }
}

TEST_F(dialog_start, update_cid_writes_the_port_number_into_the_leg) {
    int leg = make_leg("", "new@h", "", false);
    int other = make_leg("5", "other@h", "", false);
    on_server([] { post_update_cid(str("new@h"), 17); });
    on_server([] { post_update_cid(str("nobody@h"), 18); });
    deliver_to_control();
    EXPECT_EQ(get(legs, leg, "id"), "17");
    EXPECT_EQ(get(legs, other, "id"), "5");
    EXPECT_TRUE(logged().empty());
    // The leg's row (and its index) keep a copy of the number, not a view
    // of the message.
    int late = make_leg("", "late@h", "", false);
    const str envelope = wrap_server_envelope(str("<sns:UpdateCID><Old>late@h</Old><New>19</New></sns:UpdateCID>"));
    out_post(envelope);
    deliver_to_control();
    EXPECT_EQ(get(legs, late, "id"), "19");
    EXPECT_EQ(envelope.count_references(), 1);
}

TEST_F(dialog_start, no_free_port_ends_the_leg) {
    for (int p = 0; p < call_port_count; p++) call_ports[p].in_use = true;
    int leg = make_leg("", "full@h", "", false);
    start_dialog_args a;
    a.call_id = str("full@h");
    a.uri = str("<sip:1@a>");
    post_start_dialog(a);
    deliver_to_server();
    for (int p = 0; p < call_port_count; p++) call_ports[p].in_use = false;
    EXPECT_TRUE(was_logged("5 Cannot allocate Call-ID full@h"));
    ASSERT_EQ(to_control().size(), 1u);
    EXPECT_EQ(to_control()[0], "<sns:UpdateCID><Old>full@h</Old><New>-1</New></sns:UpdateCID>");
    deliver_to_control();
    EXPECT_FALSE(legs.has_row(leg));
    ASSERT_EQ(call_control_seen.hangups.size(), 1u);
}

}  // namespace
