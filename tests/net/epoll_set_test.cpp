// The media loop's epoll set with its open test: a socket closed by its
// owner is dropped from the set without the kernel being asked (it left by
// itself), one still open but no longer named is removed, and a number
// reused by a new socket is watched as that new socket.
#include <gtest/gtest.h>

#include "net/epoll_set.h"
#include "net/poll_set.h"
#include "net/udp.h"
#include "net_test_util.h"

namespace {

const str epoll_test_loopback("\x7f\x00\x00\x01", 4);

bool readable_within_2s(int fd) {
    poll_set set;
    set.add_read(fd);
    return set.wait(2000) > 0 && set.readable(fd);
}

void send_to(udp& sender, udp& target, const char* text) {
    sender.set_destination(ip_port(epoll_test_loopback, target.get_local_port()));
    ASSERT_TRUE(sender.send(str(text)));
}

TEST(udp_socket_is_open, follows_each_bind_and_close) {
    udp a;
    ASSERT_TRUE(a.bind(0, epoll_test_loopback, false));
    int fd = a.get_socket();
    uint64_t first = a.get_serial();
    EXPECT_TRUE(udp_socket_is_open(fd, first));
    EXPECT_FALSE(udp_socket_is_open(fd, first + 1000)) << "another serial under the number";
    EXPECT_FALSE(udp_socket_is_open(-1, 0));
    ASSERT_TRUE(a.bind(0, epoll_test_loopback, false));
    EXPECT_FALSE(udp_socket_is_open(fd, first)) << "rebound: the old socket is closed";
    EXPECT_TRUE(udp_socket_is_open(a.get_socket(), a.get_serial()));
    uint64_t second = a.get_serial();
    int number = a.get_socket();
    a.close();
    EXPECT_FALSE(udp_socket_is_open(number, second));
    {
        udp b;
        ASSERT_TRUE(b.bind(0, epoll_test_loopback, false));
        number = b.get_socket();
        second = b.get_serial();
    }
    EXPECT_FALSE(udp_socket_is_open(number, second)) << "the last handle closed it";
}

// The three ways a registered socket leaves a round's names, with the open
// test and without it: the set reports what the round named and nothing
// else.
TEST(epoll_set, sockets_no_longer_named_leave_the_set) {
    for (bool with_test : {true, false}) {
        SCOPED_TRACE(with_test);
        udp kept, unnamed, closed, sender;
        for (udp* u : {&kept, &unnamed, &closed, &sender}) ASSERT_TRUE(u->bind(0, epoll_test_loopback, false));
        epoll_set set;
        if (with_test) set.set_open_test(udp_socket_is_open);
        set.begin_round();
        for (udp* u : {&kept, &unnamed, &closed}) set.watch(u->get_socket(), u->get_serial());
        EXPECT_EQ(set.wait(0), 0);
        int closed_number = closed.get_socket();
        uint64_t closed_serial = closed.get_serial();
        closed.close();
        udp reused;
        ASSERT_TRUE(reused.bind(0, epoll_test_loopback, false));
        ASSERT_EQ(reused.get_socket(), closed_number) << "the lowest free number is reused";
        send_to(sender, unnamed, "to the unnamed one");
        send_to(sender, reused, "to the new socket");
        send_to(sender, kept, "to the kept one");
        for (udp* u : {&unnamed, &reused, &kept}) ASSERT_TRUE(readable_within_2s(u->get_socket()));
        set.begin_round();
        set.watch(kept.get_socket(), kept.get_serial());
        set.watch(reused.get_socket(), reused.get_serial());
        EXPECT_EQ(set.wait(0), 2);
        EXPECT_TRUE(set.readable(kept.get_socket(), kept.get_serial()));
        EXPECT_TRUE(set.readable(reused.get_socket(), reused.get_serial()));
        EXPECT_FALSE(set.readable(closed_number, closed_serial));
        EXPECT_FALSE(set.readable(unnamed.get_socket(), unnamed.get_serial())) << "open, no longer named";
        // Only the kept socket once the new one is named no more.
        set.begin_round();
        set.watch(kept.get_socket(), kept.get_serial());
        EXPECT_EQ(set.wait(0), 1);
        EXPECT_TRUE(set.readable(kept.get_socket(), kept.get_serial()));
    }
}

}  // namespace
