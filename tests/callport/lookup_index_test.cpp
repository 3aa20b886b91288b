// lookup_index: the port a control-side CallID names, the one entered first
// under that Call-ID, else the number itself; anything outside 0..511 is
// logged and refused.
#include <gtest/gtest.h>

#include "callport/call_port.h"
#include "callport/call_ports.h"
#include "core/side_locks.h"
#include "tests/log_capture.h"

namespace {

class lookup_index_test : public logging_test {};

TEST_F(lookup_index_test, first_port_of_the_call_id_else_the_number) {
    call_port_map.clear();
    call_port_map.insert({str("abc@host"), 9});
    call_port_map.insert({str("abc@host"), 4});
    srv_run_mutex.lock("test", __LINE__);
    EXPECT_EQ(lookup_index(str("17")), 17);
    EXPECT_EQ(lookup_index(str("abc@host")), 9);
    EXPECT_TRUE(logged().empty());
    EXPECT_EQ(lookup_index(str("512")), -1);
    EXPECT_TRUE(was_logged("3 lookup_index error: Call port index is 512"));
    EXPECT_EQ(lookup_index(str("-1")), -1);
    EXPECT_EQ(lookup_index(str("other@host")), -1);
    EXPECT_TRUE(was_logged("3 lookup_index error: Call port index is -1"));
    srv_run_mutex.unlock("test", __LINE__);
    call_port_map.clear();
}

}  // namespace
