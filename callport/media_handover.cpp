#include "callport/media_handover.h"

#include <cstdint>

#include "core/side_locks.h"
#include "net/udp.h"

namespace {

// A datagram for a socket that may be given up before the loop sends it:
// its serial tells whether the descriptor still holds that socket.
struct handed_packet {
    int fd;
    uint64_t serial;
    ip_port to;
    str bytes;
};

bool handover_taken = false;
std::vector<handed_packet> handed_packets;
std::vector<int> handed_descriptors;

}  // namespace

void start_media_handover() {
    srv_run_mutex.must_own("start_media_handover", __LINE__);
    handover_taken = true;
}

void close_media_socket(udp& socket) {
    if (!handover_taken) {
        socket.close();
        return;
    }
    srv_run_mutex.must_own("close_media_socket", __LINE__);
    int fd = socket.hand_over();
    if (fd >= 0) handed_descriptors.push_back(fd);
}

void send_media_packet(udp& socket, const ip_port& to, const str& packet) {
    if (socket.get_socket() < 0) return;
    socket.set_destination(to);
    if (!handover_taken) {
        socket.send(packet);
        return;
    }
    srv_run_mutex.must_own("send_media_packet", __LINE__);
    handed_packets.push_back({socket.get_socket(), socket.get_serial(), to, packet});
}

void take_media_handover(std::vector<int>& closing) {
    srv_run_mutex.must_own("take_media_handover", __LINE__);
    // Every datagram was handed before the descriptors handed after it, and
    // all of them are sent before any of those closes: a socket closed by
    // its own thread meanwhile has lost its serial and sends nothing.
    for (const handed_packet& p : handed_packets)
        if (udp_socket_is_open(p.fd, p.serial)) udp_send_datagram(p.fd, p.to, p.bytes.data(), p.bytes.length());
    handed_packets.clear();
    closing.insert(closing.end(), handed_descriptors.begin(), handed_descriptors.end());
    handed_descriptors.clear();
}

int media_handover_backlog() {
    srv_run_mutex.must_own("media_handover_backlog", __LINE__);
    return static_cast<int>(handed_packets.size() + handed_descriptors.size());
}
