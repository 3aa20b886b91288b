// The Reset message from its builder through the dispatcher: registrations,
// call ports, conference mixers, pending packets and trunks are dropped at
// once, one DialogEND per released port goes to the control side, and a
// stream connection that has a thread is shut down and left for its thread
// to remove.
#include "bus/server_reset.h"

#include <sys/socket.h>

#include "bus/dialog_setup_messages.h"
#include "callport/call_port.h"
#include "media/confmix.h"
#include "registrar/trunk.h"
#include "server/server_reset_handlers.h"
#include "sip/sip_connection.h"
#include "tests/registrar/registrar_test_util.h"

namespace {

class server_reset : public registrar_test {
protected:
    void SetUp() override {
        registrar_test::SetUp();
        allocate_call_ports();
        install_server_reset_handlers();
    }
    void TearDown() override {
        for (int p : {3, 4}) {
            call_ports[p].in_use = false;
            call_ports[p].call_id = str();
            call_ports[p].hangup_reason = str();
        }
        call_port_map.clear();
        sip_connections.clear();
        srvtrunks.clear();
        registrar_test::TearDown();
    }
    static void reset_through_the_bus(const char* body = "<sns:Reset></sns:Reset>") {
        post_server_message(str(body));
        std::vector<str> texts = srv_queue_texts();
        ASSERT_EQ(texts.size(), 1u);
        clear_bus_queues();
        dispatch_srv_message(texts[0]);
    }
    static int dialog_ends() {
        int n = 0;
        for (const str& t : ctrl_queue_texts())
            if (S(t).find("<sns:DialogEND>") != std::string::npos) n++;
        return n;
    }
};

TEST_F(server_reset, everything_goes_and_each_port_reports_its_end) {
    post_reset();
    ASSERT_EQ(srv_queue_texts().size(), 1u);
    EXPECT_NE(S(srv_queue_texts()[0]).find("<env:Body><sns:Reset></sns:Reset></env:Body>"), std::string::npos);
    clear_bus_queues();

    reg_in& r = reg_ins[str("reg-a")];
    r.call_id = str("reg-a");
    r.to = str("<sip:701@demo.test>;tag=t1");
    rare(r).notify_call_ids[str("message-summary")] = str("abcdefgh@pbx");
    dialog_cseq_start(str("abcdefgh@pbx"), str("t1"));
    ipadr2regs.add(str("udp:127.0.0.1:5060"), str("reg-a"));
    for (int p : {3, 4}) {
        call_ports[p].in_use = true;
        call_ports[p].call_id = str("call-x");
        call_port_map.emplace(str("call-x"), p);
    }
    pending_packet_new(str("call-x"));
    srvtrunks[str("1")].call_id = str("trunk-cid");
    trunk::index_callid[str("trunk-cid")] = str("1");
    // A connection no thread serves goes at once.
    sip_connections[str("127.0.0.1:7000")].conn_key = str("127.0.0.1:7000");
    // A conference whose mixer still plays to nobody of these ports.
    confmix_of(9).play_announcement(str("audio_moh/dingdong.wav"));
    confmix_of(10);

    reset_through_the_bus("<sns:Reset><Anything>ignored</Anything></sns:Reset>");
    EXPECT_TRUE(reg_ins.empty());
    EXPECT_TRUE(ipadr2regs.empty());
    EXPECT_TRUE(call_port_map.empty());
    EXPECT_FALSE(call_ports[3].in_use);
    EXPECT_FALSE(call_ports[4].in_use);
    EXPECT_EQ(S(call_ports[3].hangup_reason), "bye");
    EXPECT_EQ(dialog_ends(), 2);
    EXPECT_TRUE(pending_packets.empty());
    EXPECT_TRUE(pending_packet_callids.empty());
    EXPECT_TRUE(srvtrunks.empty());
    EXPECT_TRUE(trunk::index_callid.empty());
    EXPECT_TRUE(sip_connections.empty());
    EXPECT_TRUE(confmixs.empty());
    EXPECT_EQ(dialog_cseqs.count(dialog_cseq_key(str("abcdefgh@pbx"), str("t1"))), 0u);
    EXPECT_TRUE(posted("RegisterExpires").empty()) << "the restored tables are not told of dropped records";

    // Nothing in use: nothing posted.
    clear_bus_queues();
    reset_through_the_bus();
    EXPECT_TRUE(ctrl_queue_texts().empty());
}

TEST_F(server_reset, a_served_connection_is_shut_down_for_its_thread_to_remove) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    sip_connection& c = sip_connections[str("127.0.0.1:7001")];
    c.conn_key = str("127.0.0.1:7001");
    c.thread_number = 42;
    c.connection.record = new tcp_connection_record;
    c.connection.record->socket = pair[0];
    c.connection.record->reference_count = 1;
    c.registration_keys.push_back(str("reg-b"));

    reset_through_the_bus();
    ASSERT_EQ(sip_connections.count("127.0.0.1:7001"), 1u) << "its thread may be waiting on it";
    EXPECT_TRUE(sip_connections[str("127.0.0.1:7001")].registration_keys.empty());
    char byte;
    EXPECT_EQ(recv(pair[1], &byte, 1, 0), 0) << "the peer sees the end of the stream";
    close(pair[1]);
}

}  // namespace
