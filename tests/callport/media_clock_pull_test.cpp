// The media clock's pull-back for one port, which walks no other port,
// against the pull-back that walks every mapped port: ports of several
// intervals join the running clock (media starts, pass-through ends), leave
// it again and start afresh, between ticks that ran and among skipped ones;
// each port's packets go out at the same ticks either way.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "callport/call_port.h"
#include "callport/call_port_dialog.h"
#include "callport/call_port_media.h"
#include "callport/call_ports.h"
#include "callport/media_engine.h"
#include "core/side_locks.h"
#include "media/codecs.h"
#include "net/interfaces.h"
#include "settings/settings_registry.h"
#include "tests/callport/call_port_reset.h"
#include "tests/callport/still_media_clock.h"
#include "tests/log_capture.h"

namespace {

constexpr int ports = 6;
constexpr int64_t tick = 10000000;
const str clock_loopback = parse_ip_adr(str("127.0.0.1"));

enum step_kind { media_starts, media_restarts, relays, relaying_ends };

struct step {
    int at;         // between ticks at - 1 and at
    int offset_ms;  // into the 10 ms after tick at - 1
    int port;
    step_kind kind;
};

class media_clock_pull : public logging_test {
protected:
    udp phone[ports];

    void SetUp() override {
        logging_test::SetUp();
        media_clock_now = read_still_media_time;
        srv_run_mutex.lock("media_clock_pull_test", __LINE__);
        assign_setting_defaults();
        allocate_call_ports();
        reset_call_ports();
    }
    void TearDown() override {
        media_clock_now = rtimestamp::current;
        stop_media_clock();
        reset_call_ports();
        srv_run_mutex.unlock("media_clock_pull_test", __LINE__);
        logging_test::TearDown();
    }
    void open_port(int n, int packet_ms) {
        call_port& p = call_ports[n];
        p.in_use = true;
        p.call_id = str("pull") + str(n, 0);
        call_port_map.insert({p.call_id, n});
        ASSERT_TRUE(p.rtp4.bind(0, clock_loopback, false));
        p.media4 = true;
        p.ssrc = str("\x11\x22\x33", 3) + str(n, 0);
        p.packet_ms = packet_ms;
        p.peer_codecs.add(0, codec_ulaw);
        p.send_codec = codec_ulaw;
        ASSERT_TRUE(phone[n - 1].bind(0, clock_loopback, false));
        p.remote_media = ip_port(clock_loopback, phone[n - 1].get_local_port());
        ASSERT_TRUE(update_media_destination(n));
        port_dialog(n).state_code = 200;
        port_media(n).passthrough = false;
    }
    // The pull-back after port n's change: the walk over every port, or
    // the one of that port alone.
    static void pull(int n, bool walk) {
        if (walk)
            pull_media_clock_back();
        else
            pull_media_clock_back_for(n);
    }
    struct outcome {
        std::vector<std::vector<int>> sent;      // each port's packets by tick
        std::map<int, std::vector<int>> clocks;  // at each tick run, the ports' interval clocks
    };
    // Port 1 starts the clock at tick 0; the steps happen in turn, up to
    // tick last.
    outcome run(const std::vector<int>& intervals, const std::vector<step>& steps, int last, bool walk) {
        stop_media_clock();
        reset_call_ports();
        for (int n = 1; n <= ports; n++) phone[n - 1] = udp();
        for (int n = 1; n <= (int)intervals.size(); n++) open_port(n, intervals[n - 1]);
        outcome out;
        out.sent.resize(intervals.size() + 1);
        std::vector<uint64_t> counts(intervals.size() + 1, 0);
        auto note = [&](int at) {
            for (int n = 1; n <= (int)intervals.size(); n++) {
                if (call_ports[n].rtp_sent != counts[n]) out.sent[n].push_back(at);
                counts[n] = call_ports[n].rtp_sent;
                out.clocks[at].push_back(call_ports[n].packet_clock);
            }
        };
        rtimestamp before = still_media_time = rtimestamp::current();
        start_media(1);
        EXPECT_TRUE(media_clock_due.is_set());
        int64_t base = media_clock_due.value - (media_clock_due.value - before.value) / tick * tick;
        note(0);
        size_t next_step = 0;
        for (int at = 1; at <= last; at++) {
            int next = (int)((media_clock_due.value - base) / tick);
            while (next_step < steps.size() && steps[next_step].at == at) {
                const step& s = steps[next_step++];
                // Time stands still in the test: the ticks move back instead.
                still_media_time = rtimestamp::current();
                base = still_media_time.value - (int64_t)(at - 1) * tick - (int64_t)s.offset_ms * 1000000;
                media_clock_due = rtimestamp(base + (int64_t)next * tick);
                call_port& p = call_ports[s.port];
                call_port_media& m = port_media(s.port);
                switch (s.kind) {
                case media_restarts: p.media_started = false; [[fallthrough]];
                case media_starts:
                    // What start_media does of the clock.
                    if (!p.media_started) {
                        p.media_started = true;
                        p.packet_clock = 0;
                        p.on_clock = false;
                    }
                    pull(s.port, walk);
                    break;
                case relays: m.passthrough = true; break;
                case relaying_ends:
                    m.passthrough = false;
                    pull(s.port, walk);
                    break;
                }
                next = (int)((media_clock_due.value - base) / tick);
                EXPECT_GE(next, at) << "a tick that passed";
            }
            if (next != at) continue;
            media_clock_tick();
            note(at);
        }
        return out;
    }
};

TEST_F(media_clock_pull, one_port_pull_sends_at_the_ticks_of_the_walk) {
    struct {
        const char* name;
        std::vector<int> intervals;  // of ports 1, 2, ...
        std::vector<step> steps;
        int last;
    } cases[] = {
        {"joins in phase, after run and skipped ticks",
         {20, 20, 20, 20},
         {{2, 3, 2, media_starts}, {3, 7, 3, media_starts}, {3, 9, 4, media_starts}},
         30},
        {"other intervals beside",
         {20, 30, 10, 60, 20, 30},
         {{3, 1, 2, media_starts},
          {4, 5, 3, media_starts},
          {5, 5, 4, media_starts},
          {6, 2, 5, media_starts},
          {9, 8, 6, media_starts}},
         60},
        {"relays and ends relaying",
         {20, 20, 20, 30},
         {{2, 1, 2, media_starts},
          {3, 4, 3, media_starts},
          {5, 2, 2, relays},
          {9, 6, 2, relaying_ends},
          {12, 3, 4, media_starts},
          {15, 5, 4, relays},
          {20, 5, 4, relaying_ends}},
         50},
        // Port 2 joins among skipped ticks and leaves before the next tick
        // runs: its interval clock stands where it joined.
        {"leaves before the next tick",
         {20, 20, 20},
         {{3, 2, 2, media_starts}, {3, 6, 2, relays}, {8, 4, 2, relaying_ends}, {9, 1, 3, media_starts}},
         40},
        // The port whose phase joining ports take leaves: the next join
        // finds another.
        {"the phase's port leaves",
         {20, 20, 20, 20},
         {{2, 2, 2, media_starts},
          {5, 5, 1, relays},
          {7, 3, 3, media_starts},
          {10, 7, 2, relays},
          {11, 4, 4, media_starts},
          {14, 2, 1, relaying_ends}},
         40},
        // Joining ports of an interval beside another's ticks.
        {"joins beside other ticks",
         {20, 30, 30, 30, 40, 40},
         {{2, 4, 2, media_starts},
          {5, 5, 3, media_starts},
          {6, 2, 5, media_starts},
          {8, 8, 4, media_starts},
          {11, 6, 6, media_starts},
          {14, 3, 3, media_restarts},
          {17, 7, 6, relays},
          {17, 9, 6, relaying_ends}},
         60},
        {"media start afresh",
         {20, 30, 20},
         {{2, 5, 2, media_starts},
          {3, 3, 3, media_starts},
          {7, 6, 2, media_restarts},
          {8, 1, 3, media_restarts},
          {13, 9, 2, media_restarts}},
         40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome walked = run(c.intervals, c.steps, c.last, true);
        outcome alone = run(c.intervals, c.steps, c.last, false);
        for (int n = 1; n <= (int)c.intervals.size(); n++) {
            EXPECT_EQ(alone.sent[n], walked.sent[n]) << "port " << n;
            EXPECT_FALSE(walked.sent[n].empty()) << "port " << n << " sent nothing";
        }
        // At a tick both ran every port's interval clock stands alike,
        // those off the clock too. The pull of one port may run a tick more
        // (at which nobody sends) where a port left since the last walk.
        int common = 0;
        for (const auto& [at, clocks] : walked.clocks) {
            auto other = alone.clocks.find(at);
            if (other == alone.clocks.end()) continue;
            common++;
            EXPECT_EQ(other->second, clocks) << "tick " << at;
        }
        EXPECT_EQ(common, (int)walked.clocks.size()) << "a tick of the walk not run";
    }
}

}  // namespace
