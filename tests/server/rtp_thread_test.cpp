// The RTP thread's loop on loopback: bridged ports relay what their phones
// send, also two ports of one Call-ID, and ports set up while the loop
// runs are heard at once. The loop never returns, so this program has its
// own main and leaves without running destructors under the thread.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_port_rtcp.h"
#include "callport/call_port_sdp.h"
#include "callport/call_ports.h"
#include "callport/media_engine.h"
#include "callport/media_handover.h"
#include "callport/media_load.h"
#include "core/side_locks.h"
#include "core/timer.h"
#include "media/codecs.h"
#include "server/rtp_thread.h"
#include "settings/settings_registry.h"
#include "tests/callport/call_port_reset.h"

namespace {

const str loopback = parse_ip_adr(str("127.0.0.1"));

// When the test's timer last ran on the loop, on the steady clock.
std::atomic<int64_t> timer_ran_at{0};
void note_timer_run() { timer_ran_at = rtimestamp::current().value; }

str rtp_packet(uint32_t seq, uint32_t ssrc, char fill) {
    unsigned char h[12] = {0x80,
                           0,
                           (unsigned char)(seq >> 8),
                           (unsigned char)seq,
                           0,
                           0,
                           (unsigned char)(seq >> 8),
                           (unsigned char)seq,
                           (unsigned char)(ssrc >> 24),
                           (unsigned char)(ssrc >> 16),
                           (unsigned char)(ssrc >> 8),
                           (unsigned char)ssrc};
    str p(h, 12);
    for (int k = 0; k < 160; k++) p += fill;
    return p;
}

// The payloads that reach a phone within the time (fill bytes only).
str heard(udp& phone, int wait_ms) {
    str fills;
    for (;;) {
        pollfd f{phone.get_socket(), POLLIN, 0};
        if (poll(&f, 1, wait_ms) <= 0) break;
        str data;
        ip_port from;
        phone.receive(data, from);
        if (data.length() == 172) fills += (char)data.at(12);
        wait_ms = 50;
    }
    return fills;
}

class rtp_thread_test : public testing::Test {
protected:
    static udp phones[16];  // the peer of port n is phones[n]

    static void SetUpTestSuite() {
        srv_run_mutex.lock("rtp_thread_test", __LINE__);
        assign_setting_defaults();
        allocate_call_ports();
        reset_call_ports();
        srv_run_mutex.unlock("rtp_thread_test", __LINE__);
        std::thread(run_tarvsrv_rtp).detach();
        // Until the loop runs its first timer, the ports do their media
        // work themselves; every test starts with it running.
        timeout& started = *new timeout;  // the loop may still look at it at exit
        srv_run_mutex.lock("rtp_thread_test", __LINE__);
        started.callback(rtp_thread_queue, rtimestamp(0), callback_argument(note_timer_run));
        srv_run_mutex.unlock("rtp_thread_test", __LINE__);
        for (int k = 0; k < 5000 && timer_ran_at == 0; k++) usleep(1000);
        ASSERT_NE(timer_ran_at, 0) << "the RTP loop never started";
    }

    // Ports a and b as the two legs of one call in pass-through.
    static void bridge(int a, int b, const str& call_a, const str& call_b) {
        srv_run_mutex.lock("rtp_thread_test", __LINE__);
        for (int n : {a, b}) {
            call_port& p = call_ports[n];
            p.in_use = true;
            p.call_id = n == a ? call_a : call_b;
            ASSERT_TRUE(p.rtp4.bind(0, loopback, false));
            p.media4 = true;
            p.ssrc = str("\x01\x02\x03", 3) + str(n, 0);
            p.packet_ms = 20;
            p.symmetric_rtp = false;
            p.peer_codecs.add(0, codec_ulaw);
            p.send_codec = codec_ulaw;
            ASSERT_TRUE(phones[n].bind(0, loopback, false));
            p.remote_media = ip_port(loopback, phones[n].get_local_port());
            ASSERT_TRUE(update_media_destination(n));
            port_dialog(n).state_code = 200;
            call_port_map.insert({p.call_id, n});
        }
        set_rtp_destinations(a, {b});
        set_rtp_destinations(b, {a});
        for (int n : {a, b}) {
            start_media(n);
            update_passthrough(n);
        }
        srv_run_mutex.unlock("rtp_thread_test", __LINE__);
    }

    // Sends a few packets from port from's phone to the port and returns
    // what port to's phone heard.
    static str relay(int from, int to, char fill) {
        srv_run_mutex.lock("rtp_thread_test", __LINE__);
        int target = call_ports[from].rtp4.get_local_port();
        srv_run_mutex.unlock("rtp_thread_test", __LINE__);
        phones[from].set_destination(ip_port(loopback, target));
        for (uint32_t seq = 1; seq <= 3; seq++) phones[from].send(rtp_packet(seq, 0x5000 + from, fill));
        return heard(phones[to], 2000);
    }
};

udp rtp_thread_test::phones[16];

// Both legs of a call that came back to the system under its own Call-ID
// share it in the call map: the second entry is read as well as the first.
TEST_F(rtp_thread_test, ports_sharing_a_call_id_are_both_read) {
    bridge(1, 2, str("loop@host"), str("loop@host"));
    EXPECT_EQ(relay(1, 2, 'a'), str("aaa"));
    EXPECT_EQ(relay(2, 1, 'b'), str("bbb"));
}

// Ports bound and entered while the loop waits are watched from then on,
// and the ports already there stay heard.
TEST_F(rtp_thread_test, ports_set_up_while_the_loop_runs_are_heard) {
    bridge(3, 4, str("first@host"), str("second@host"));
    EXPECT_EQ(relay(3, 4, 'c'), str("ccc"));
    EXPECT_EQ(relay(4, 3, 'd'), str("ddd"));
    bridge(5, 6, str("third@host"), str("fourth@host"));
    EXPECT_EQ(relay(5, 6, 'e'), str("eee"));
    EXPECT_EQ(relay(6, 5, 'f'), str("fff"));
    EXPECT_EQ(relay(3, 4, 'g'), str("ggg"));
}

// A flood at a port, from a stranger on the phone's host and from the
// phone's own socket with other SSRCs, reaches nobody: the other phone
// hears each of the phone's own packets and nothing else, every junk
// packet is dropped and counted, and dropping them is no media load.
TEST_F(rtp_thread_test, a_flood_at_a_port_reaches_nobody_and_is_no_load) {
    bridge(0, 7, str("flooded@host"), str("other@host"));
    EXPECT_EQ(relay(0, 7, 'h'), str("hhh")) << "the phone's source is latched";
    srv_run_mutex.lock("rtp_thread_test", __LINE__);
    int target = call_ports[0].rtp4.get_local_port();
    srv_run_mutex.unlock("rtp_thread_test", __LINE__);
    udp stranger;
    ASSERT_TRUE(stranger.bind(0, loopback, false));
    stranger.set_destination(ip_port(loopback, target));
    take_media_load();
    constexpr int rounds = 50, junk = 20;
    uint32_t seq = 100;
    for (int r = 0; r < rounds; r++) {
        for (int k = 0; k < junk; k++) {
            stranger.send(rtp_packet(seq + k, 0x5000, 'x'));
            phones[0].send(rtp_packet(40000 + r * junk + k, 0x9000 + r * junk + k, 'y'));
        }
        phones[0].send(rtp_packet(seq++, 0x5000, 'r'));
        usleep(2000);
    }
    EXPECT_EQ(heard(phones[7], 2000), str('r', rounds));
    srv_run_mutex.lock("rtp_thread_test", __LINE__);
    EXPECT_EQ(call_ports[0].rtp_dropped, 2u * rounds * junk);
    srv_run_mutex.unlock("rtp_thread_test", __LINE__);
    EXPECT_LT(take_media_load(), 20);
}

// Packets that reach many ports at once are read in one round and sent
// on in one batch: each phone hears all of its peer's packets, in order.
TEST_F(rtp_thread_test, packets_of_many_ports_at_once_reach_each_peer_in_order) {
    bridge(8, 9, str("many-a@host"), str("many-b@host"));
    bridge(10, 11, str("many-c@host"), str("many-d@host"));
    srv_run_mutex.lock("rtp_thread_test", __LINE__);
    for (int n = 8; n < 12; n++) phones[n].set_destination(ip_port(loopback, call_ports[n].rtp4.get_local_port()));
    srv_run_mutex.unlock("rtp_thread_test", __LINE__);
    for (uint32_t seq = 1; seq <= 5; seq++) {
        for (int n = 8; n < 12; n++) phones[n].send(rtp_packet(seq, 0x6000 + n, (char)('i' + n - 8 + 4 * (seq % 2))));
        usleep(3000);
    }
    for (int n = 8; n < 12; n++) {
        int peer = n ^ 1;
        str expected;
        for (uint32_t seq = 1; seq <= 5; seq++) expected += (char)('i' + peer - 8 + 4 * (seq % 2));
        EXPECT_EQ(heard(phones[n], 2000), expected) << "phone " << n;
    }
}

// A port whose entry leaves the call map is passed over, also when the map
// keeps its size (another port's entry came in its stead, so the loop keeps
// its sockets watched), and so is a port whose Call-ID no longer names it
// there; what its phone sent meanwhile waits and is relayed once the port
// is back in the map.
TEST_F(rtp_thread_test, ports_no_longer_in_the_call_map_are_passed_over) {
    bridge(12, 13, str("leaving@host"), str("staying@host"));
    EXPECT_EQ(relay(12, 13, 'p'), str("ppp"));
    auto swap_entry = [](const str& out_id, int out, const str& in_id, int in) {
        srv_run_mutex.lock("rtp_thread_test", __LINE__);
        auto range = call_port_map.equal_range(out_id);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == out) {
                call_port_map.erase(it);
                break;
            }
        call_port_map.insert({in_id, in});
        srv_run_mutex.unlock("rtp_thread_test", __LINE__);
    };
    swap_entry(str("leaving@host"), 12, str("stand-in@host"), 20);
    EXPECT_EQ(relay(12, 13, 'q'), str());
    swap_entry(str("stand-in@host"), 20, str("leaving@host"), 12);
    EXPECT_EQ(relay(12, 13, 'r'), str("qqqrrr"));
    srv_run_mutex.lock("rtp_thread_test", __LINE__);
    call_ports[12].call_id = str("renamed@host");
    srv_run_mutex.unlock("rtp_thread_test", __LINE__);
    EXPECT_EQ(relay(12, 13, 's'), str());
    srv_run_mutex.lock("rtp_thread_test", __LINE__);
    call_ports[12].call_id = str("leaving@host");
    srv_run_mutex.unlock("rtp_thread_test", __LINE__);
    EXPECT_EQ(relay(12, 13, 't'), str("sssttt"));
}

// A timer another thread arms while the loop waits on its sockets runs at
// its time, not once that wait ends by itself (up to 200 ms later). The
// quickest of three tries counts, so that a busy machine's delay of one
// try does not decide. Nothing else is due meanwhile.
TEST_F(rtp_thread_test, a_timer_armed_by_another_thread_ends_the_wait) {
    bridge(14, 15, str("timer-a@host"), str("timer-b@host"));
    EXPECT_EQ(relay(14, 15, 'u'), str("uuu")) << "the loop watches the ports' sockets";
    timeout& t = *new timeout;  // the loop may still look at it at exit
    int64_t quickest_ms = -1;
    // The ports' RTCP reports off, so that no timer of theirs ends a wait.
    srv_run_mutex.lock("rtp_thread_test", __LINE__);
    for (int n = 0; n < 16; n++) call_ports[n].rtcp_timer.clear();
    srv_run_mutex.unlock("rtp_thread_test", __LINE__);
    usleep(250000);  // the loop's wait then is its longest
    for (int attempt = 0; attempt < 3; attempt++) {
        // The loop is back in its wait, most of which is still to come.
        usleep(20000);
        timer_ran_at = 0;
        rtimestamp armed = rtimestamp::current();
        srv_run_mutex.lock("rtp_thread_test", __LINE__);
        t.callback(rtp_thread_queue, rtimestamp(0), callback_argument(note_timer_run));
        srv_run_mutex.unlock("rtp_thread_test", __LINE__);
        for (int k = 0; k < 2000 && timer_ran_at == 0; k++) usleep(1000);
        ASSERT_NE(timer_ran_at, 0) << "the timer never ran";
        int64_t took_ms = (timer_ran_at - armed.value) / 1000000;
        if (quickest_ms < 0 || took_ms < quickest_ms) quickest_ms = took_ms;
    }
    EXPECT_LT(quickest_ms, 60);
}

// The sockets a port gives up while the loop runs are closed by the loop,
// and the RTCP BYE the port handed it before leaves first, from the
// port's own RTCP socket.
TEST_F(rtp_thread_test, a_port_s_given_up_sockets_close_after_its_bye) {
    udp receiver;
    ASSERT_TRUE(receiver.bind(0, loopback, false));
    srv_run_mutex.lock("rtp_thread_test", __LINE__);
    call_port& p = call_ports[21];
    ASSERT_TRUE(p.rtp4.bind(0, loopback, false));
    ASSERT_TRUE(p.rtcp4.bind(0, loopback, false));
    int rtp_fd = p.rtp4.get_socket(), rtcp_fd = p.rtcp4.get_socket();
    uint64_t rtp_serial = p.rtp4.get_serial(), rtcp_serial = p.rtcp4.get_serial();
    int rtcp_port = p.rtcp4.get_local_port();
    p.ssrc = str("\x0a\x0b\x0c\x0d", 4);
    p.rtcp_destination = ip_port(loopback, receiver.get_local_port());
    p.rtcp_timer_active = true;
    send_rtcp_bye(p, str("Call Disconnected"));
    close_media_sockets(p);
    EXPECT_EQ(p.rtp4.get_socket(), -1);
    EXPECT_EQ(p.rtcp4.get_socket(), -1);
    EXPECT_TRUE(udp_socket_is_open(rtcp_fd, rtcp_serial)) << "the loop closes it, once it has sent the BYE";
    srv_run_mutex.unlock("rtp_thread_test", __LINE__);

    str bye;
    ip_port from;
    for (int k = 0; k < 2000 && bye.empty(); k++) {
        receiver.receive(bye, from);
        if (bye.empty()) usleep(1000);
    }
    ASSERT_GE(bye.length(), 8) << "no RTCP BYE arrived";
    EXPECT_EQ(bye.udata()[1], 203);
    EXPECT_EQ(bye.substr(4, 4), str("\x0a\x0b\x0c\x0d", 4));
    EXPECT_EQ(from.port, rtcp_port);
    for (int k = 0; k < 2000 && (udp_socket_is_open(rtp_fd, rtp_serial) || udp_socket_is_open(rtcp_fd, rtcp_serial));
         k++)
        usleep(1000);
    EXPECT_FALSE(udp_socket_is_open(rtp_fd, rtp_serial));
    EXPECT_FALSE(udp_socket_is_open(rtcp_fd, rtcp_serial));
    srv_run_mutex.lock("rtp_thread_test", __LINE__);
    EXPECT_EQ(media_handover_backlog(), 0);
    srv_run_mutex.unlock("rtp_thread_test", __LINE__);
}

}  // namespace

int main(int argc, char** argv) {
    single_thread_mode = false;
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::_Exit(result);
}
