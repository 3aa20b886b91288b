// Music on hold: the RTP receiver's packet checks (version, CSRC and
// extension lengths against the datagram, one stream at a time), the shared
// ring read by several listeners, resync and wrap-around, file music placed
// by the time since start and looped without a gap, and a real stream sent
// by ffmpeg over loopback heard by two call ports at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "media/codecs.h"
#include "media/moh_source.h"
#include "wav_fixture.h"

namespace {

str rtp_packet(int payload_type, uint32_t ssrc, const str& payload, int csrc = 0, int extension_words = -1) {
    str p;
    p.append_char(char(0x80 | csrc | (extension_words >= 0 ? 0x10 : 0)));
    p.append_char(char(payload_type));
    p += str(char(0), 6);
    p += str(char(ssrc >> 24), char(ssrc >> 16), char(ssrc >> 8), char(ssrc));
    for (int i = 0; i < csrc; i++) p += str("CSRC");
    if (extension_words >= 0) {
        p += str(char(0xbe), char(0xde), char(extension_words >> 8), char(extension_words));
        for (int i = 0; i < extension_words; i++) p += str("EXTN");
    }
    return p + payload;
}

str ulaw_of(const std::vector<int16_t>& v) {
    str out;
    for (int16_t x : v) out.append_char(char(linear_to_ulaw(x)));
    return out;
}

class moh_test : public wav_test {
protected:
    void SetUp() override {
        wav_test::SetUp();
        init_codecs();
        moh_rtps.clear();
        moh_stream_senders.clear();
    }
    void TearDown() override {
        moh_rtps.clear();
        moh_stream_senders.clear();
        wav_test::TearDown();
    }
    static int newest(moh_rtp& r) { return r.ring[(r.write_position - 1) % moh_ring_size]; }
};

TEST_F(moh_test, packets_are_checked_against_their_header) {
    moh_rtp r;
    ip_port from(str(char(127), char(0), char(0), char(1)), 5004);
    str pcmu = ulaw_of(std::vector<int16_t>(160, 1000));
    struct {
        const char* what;
        str packet;
        int samples;  // decoded into the ring
    } cases[] = {
        {"plain PCMU", rtp_packet(0, 1, pcmu), 160},
        {"marker bit set", rtp_packet(0x80, 1, pcmu), 160},
        {"two CSRCs", rtp_packet(0, 1, pcmu, 2), 160},
        {"an extension of 3 words", rtp_packet(0, 1, pcmu, 0, 3), 160},
        {"short", str("\x80\x00\x00\x01", 4), 0},
        {"version 0", str(char(0x00), 1) + rtp_packet(0, 1, pcmu).substr(1), 0},
        {"version 3", str(char(0xc0), 1) + rtp_packet(0, 1, pcmu).substr(1), 0},
        // 15 CSRCs announced, one word present.
        {"CSRC count beyond the datagram", str(char(0x8f), 1) + rtp_packet(0, 1, str()).substr(1, 11) + str("abcd"), 0},
        {"extension length beyond the datagram",
         rtp_packet(0, 1, str(), 0, 0).substr(0, 14) + str(char(0x40), 1) + str(char(0), 1) + str("ab"), 0},
        {"extension header cut off", rtp_packet(0, 1, str(), 0, 0).substr(0, 14), 0},
    };
    for (const auto& c : cases) {
        uint32_t before = r.write_position;
        on_rtp(r, c.packet, from);
        EXPECT_EQ(int(r.write_position - before), c.samples) << c.what;
    }
    EXPECT_NEAR(newest(r), 1000, 40);

    // Unknown payload types and telephone-event play as big-endian L16.
    str l16 = str(char(0x12), char(0x34)) + str(char(0xff), char(0xfe));
    on_rtp(r, rtp_packet(96, 1, l16), from);
    EXPECT_EQ(r.ring[(r.write_position - 2) % moh_ring_size], 0x1234);
    EXPECT_EQ(newest(r), -2);
}

TEST_F(moh_test, a_second_stream_waits_until_the_first_has_stopped) {
    moh_rtp r;
    ip_port from(str(char(127), char(0), char(0), char(1)), 5004);
    on_rtp(r, rtp_packet(0, 1, ulaw_of(std::vector<int16_t>(80, 500))), from);
    on_rtp(r, rtp_packet(0, 2, ulaw_of(std::vector<int16_t>(80, -500))), from);
    EXPECT_EQ(r.write_position, 80u) << "the second sender is ignored while the first sends";
    r.last_packet = rtimestamp(r.last_packet.value - 150 * 1000000LL);
    on_rtp(r, rtp_packet(0, 2, ulaw_of(std::vector<int16_t>(80, -500))), from);
    EXPECT_EQ(r.write_position, 160u);
    EXPECT_LT(newest(r), 0);
}

TEST_F(moh_test, listeners_read_the_ring_from_their_own_positions) {
    for (uint32_t start : {0u, 0xffffff00u}) {
        moh_rtp r;
        r.write_position = start;
        for (int i = 0; i < 2048; i++) {
            r.ring[r.write_position % moh_ring_size] = int16_t(i);
            r.write_position++;
        }
        uint32_t a = 0, b = 0;
        str first = get_samples(r, a, true, 80);
        EXPECT_EQ(samples_of(first)[0], 2048 - 512 - 40) << "half a ring behind, around the request";
        get_samples(r, b, true, 80);
        EXPECT_EQ(a, b);
        // No new samples: the newest one repeats.
        for (int i = 0; i < 10; i++) get_samples(r, a, false, 80);
        std::vector<int16_t> held = samples_of(get_samples(r, a, false, 80));
        EXPECT_EQ(held.back(), 2047);
        EXPECT_EQ(held.front(), 2047);
        // Far behind: pulled up to the oldest sample still held.
        for (int i = 0; i < 3000; i++) {
            r.ring[r.write_position % moh_ring_size] = int16_t(i);
            r.write_position++;
        }
        std::vector<int16_t> caught = samples_of(get_samples(r, b, false, 80));
        EXPECT_EQ(int32_t(r.write_position - b), 1024 - 79) << start;
        EXPECT_EQ(caught[1], 3000 - 1024) << start;
    }
}

TEST_F(moh_test, stream_sources_without_a_port_play_silence) {
    for (const char* text : {"rtp:0", "rtp:abc", "rtp:"}) {
        moh_source m;
        m.set(str(text));
        EXPECT_EQ(m.read_frame(160), str(char(0), 160)) << text;
    }
    EXPECT_TRUE(moh_rtps.empty());
}

TEST_F(moh_test, file_music_is_placed_by_the_time_since_start_and_loops) {
    // 30 s whose sample k/80 counts the 10 ms steps.
    std::vector<int16_t> v(240000);
    for (size_t i = 0; i < v.size(); i++) v[i] = int16_t(i / 80);
    ASSERT_TRUE(write_file(pcm_wav(v), str("audio_moh/count.wav")));
    // The point heard follows the clock, so the bounds allow for the time
    // this test itself takes on a loaded machine.
    auto steps_since = [](rtimestamp t) { return int((rtimestamp::current().value - t.value) / 10000000); };
    rtimestamp begin = rtimestamp::current();
    moh_epoch = rtimestamp(begin.value - 95LL * 1000000000);
    moh_source one, two;
    one.set(str("audio_moh/count.wav"));
    EXPECT_EQ(one.read_frame(160), str(char(0), 160)) << "silence while loading";
    run_audio_file_requests();
    int step = samples_of(one.read_frame(160))[0];
    EXPECT_GE(step, 500);
    EXPECT_LE(step, 502 + steps_since(begin)) << "5 s into the 30 s file";
    rtimestamp second = rtimestamp::current();
    two.set(str("audio_moh/count.wav"));
    run_audio_file_requests();
    int heard = samples_of(two.read_frame(160))[0];
    EXPECT_GE(heard, step) << "every listener hears the same point";
    EXPECT_LE(heard, step + 2 + steps_since(second)) << "every listener hears the same point";
    // The end goes on from the beginning without a gap.
    one.reader.position = int64_t(2999) * 160;
    EXPECT_EQ(samples_of(one.read_frame(160))[0], 2999);
    EXPECT_EQ(samples_of(one.read_frame(160))[0], 0);
    EXPECT_EQ(samples_of(one.read_frame(160))[0], 1);
    one.stop();
    two.stop();
    run_audio_file_requests();
    // Music stays cached for the next caller on hold.
    EXPECT_EQ(cache_count("audio_moh/count.wav"), 0);
    moh_epoch = rtimestamp();
}

// The frequency of a tone heard in 10 ms frames: the median over the frames
// of the rising zero crossings, so that a listener pulled forward in the
// ring between two frames does not change it.
double frame_frequency(const std::vector<int16_t>& v) {
    std::vector<int> counts;
    for (size_t at = 0; at + 80 <= v.size(); at += 80) {
        int rises = 0;
        for (size_t i = at + 1; i < at + 80; i++)
            if (v[i - 1] < 0 && v[i] >= 0) rises++;
        counts.push_back(rises);
    }
    if (counts.empty()) return 0;
    std::sort(counts.begin(), counts.end());
    return counts[counts.size() / 2] * 100.0;
}

// A free UDP port on loopback.
int free_port() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    int port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Reads the receiver's sockets as the RTP thread does, for up to ms.
void pump(moh_rtp& r, int port, int ms) {
    std::vector<char> buffer(65536);
    rtimestamp end(rtimestamp::current().value + int64_t(ms) * 1000000);
    while (rtimestamp::current() < end) {
        pollfd p{r.socket4.get_socket(), POLLIN, 0};
        if (poll(&p, 1, 1) <= 0) continue;
        str data;
        ip_port source;
        r.socket4.receive_into(data, source, buffer.data(), int(buffer.size()));
        if (!data.empty() && moh_stream_accepts(port, source)) on_rtp(r, data, source);
    }
}

TEST_F(moh_test, an_ffmpeg_stream_feeds_two_listeners_at_once) {
    if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    int port = free_port();
    std::string text = "rtp:" + std::to_string(port);
    moh_source one, two;
    one.set(z(text));
    two.set(z(text));
    ASSERT_EQ(moh_rtps.size(), 1u) << "one receiver for both";
    moh_rtp& r = moh_rtps[port];
    ASSERT_GE(r.socket4.get_socket(), 0);
    EXPECT_EQ(r.socket4.get_local_address(), str(char(127), char(0), char(0), char(1)));
    std::string command =
        "ffmpeg -nostdin -loglevel error -re -f lavfi -i sine=frequency=600:sample_rate=8000:samples_per_frame=160 "
        "-t 3 -ac 1 -ar 8000 -acodec pcm_mulaw -f rtp rtp://127.0.0.1:" +
        std::to_string(port) + " >/dev/null 2>&1";
    std::thread sender([&] { (void)system(command.c_str()); });
    // ffmpeg takes a moment to start; then 20 ms packets.
    for (int i = 0; i < 300 && r.write_position < 1600; i++) pump(r, port, 10);
    // The listeners take a frame every 10 ms by the clock, as the media
    // tick does.
    std::vector<int16_t> heard_one, heard_two;
    rtimestamp start = rtimestamp::current();
    for (int taken = 0; taken < 40;) {
        pump(r, port, 1);
        int due = int((rtimestamp::current() - start) / 10000000);
        for (; taken < due && taken < 40; taken++) {
            std::vector<int16_t> f = samples_of(one.read_frame(160));
            heard_one.insert(heard_one.end(), f.begin(), f.end());
            f = samples_of(two.read_frame(160));
            heard_two.insert(heard_two.end(), f.begin(), f.end());
        }
    }
    sender.join();
    EXPECT_GT(r.write_position, 3200u) << "the stream went on while the listeners heard it";
    EXPECT_NEAR(frame_frequency(heard_one), 600, 1);
    EXPECT_NEAR(frame_frequency(heard_two), 600, 1);
    EXPECT_EQ(heard_one, heard_two) << "both listeners hear the same stream";
    EXPECT_GT(rms_of(heard_one), 1000);
}

}  // namespace
