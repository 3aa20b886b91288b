// The packet capture: record layout with the real length of a cut frame,
// the bounded ring, the file header, and a live capture of the test's own
// datagrams on the loopback interface of a private network namespace,
// read back by tshark and capinfos when they are installed.
#include "server/pcap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/file.h"
#include "net/udp.h"
#include "server_test_util.h"

namespace {

uint32_t pcap_u32(const str& b, int at) {
    return uint32_t(b.udata()[at]) | uint32_t(b.udata()[at + 1]) << 8 | uint32_t(b.udata()[at + 2]) << 16 |
           uint32_t(b.udata()[at + 3]) << 24;
}

TEST(pcap, record_keeps_real_length) {
    str r = pcap_record(7, 9, str("abcd"), 70000);
    ASSERT_EQ(r.length(), 20);
    EXPECT_EQ(pcap_u32(r, 0), 7u);
    EXPECT_EQ(pcap_u32(r, 4), 9u);
    EXPECT_EQ(pcap_u32(r, 8), 4u);
    EXPECT_EQ(pcap_u32(r, 12), 70000u);
    EXPECT_EQ(pcap_u32(pcap_record(1, 2, str("abcd"), 4), 12), 4u);
}

TEST(pcap, ring_stays_below_limit) {
    pcap_buffer buffer;
    buffer.limit = 100;
    for (int i = 0; i < 5; i++) buffer.add(str(char('a' + i), 30));
    EXPECT_LT(buffer.total, 100);
    EXPECT_EQ(buffer.records.size(), 3u);
    EXPECT_EQ(buffer.records.front(), str('c', 30));
    str f = buffer.file();
    EXPECT_EQ(f.length(), 24 + 90);
    EXPECT_EQ(pcap_u32(f, 0), 0xA1B2C3D4u);
    EXPECT_EQ(pcap_u32(f, 4), 0x00040002u);
    EXPECT_EQ(pcap_u32(f, 16), uint32_t(pcap_snapshot_length));
    EXPECT_EQ(pcap_u32(f, 20), 1u);
    buffer.clear();
    EXPECT_EQ(buffer.total, 0);
    EXPECT_TRUE(buffer.records.empty());
}

bool private_loopback() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

int run(const std::string& command) { return system(command.c_str()); }

TEST(pcap, live_capture_of_own_datagrams) {
    if (!private_loopback()) GTEST_SKIP() << "no private network namespace (needs root)";
    ASSERT_TRUE(pcap_start(str("lo")));
    udp sender, receiver;
    str loopback("\x7f\x00\x00\x01", 4);
    int port = free_loopback_port();
    ASSERT_TRUE(receiver.bind(port, loopback, false));
    ASSERT_TRUE(sender.bind(0, loopback, false));
    sender.set_destination(ip_port(loopback, port));
    ASSERT_TRUE(sender.send(str("small datagram")));
    // Larger than the bytes kept of one frame: cut, its real length kept.
    ASSERT_TRUE(sender.send(str('x', 30000)));
    for (int i = 0; i < 100 && pcap_trace.records.size() < 4; i++) {
        poll_set set;
        pcap_add_to_select(set);
        set.wait(50);
        pcap_read(set);
    }
    pcap_stop();
    ASSERT_GE(pcap_trace.records.size(), 2u);
    bool cut_seen = false;
    for (const str& r : pcap_trace.records)
        if (pcap_u32(r, 8) == uint32_t(pcap_snapshot_length) && pcap_u32(r, 12) > 30000) cut_seen = true;
    EXPECT_TRUE(cut_seen);

    char dir[] = "/tmp/tarvelo_pcap_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/trace.pcap";
    ASSERT_TRUE(write_file(pcap_file(), str(file.c_str())));
    if (run("command -v tshark >/dev/null 2>&1") == 0) {
        std::string out = std::string(dir) + "/tshark.txt";
        EXPECT_EQ(run("tshark -r " + file + " -Y 'udp.port==" + std::to_string(port) + "' > " + out + " 2>/dev/null"),
                  0);
        str text = load_file(str(out.c_str()), 1);
        EXPECT_NE(s(text).find("UDP"), std::string::npos) << s(text);
    }
    if (run("command -v capinfos >/dev/null 2>&1") == 0) {
        EXPECT_EQ(run("capinfos " + file + " >/dev/null 2>&1"), 0);
    }
    run(std::string("rm -rf ") + dir);
}

}  // namespace
