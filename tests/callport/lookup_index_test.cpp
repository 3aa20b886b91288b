// lookup_index: the port a control-side CallID names, the one entered first
// under that Call-ID, else the number itself; anything outside 0..511 is
// logged and refused; the map's array of its entries in order.
#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <vector>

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

// The map's array of its entries follows every change in the map's own
// order: entries of equal keys after the earlier ones, erased by position
// among equal keys, by key, and cleared; and the look-ups by Call-ID, which
// go by hash, find what the tree holds.
TEST_F(lookup_index_test, entries_in_order_follow_every_change) {
    call_port_map.clear();
    auto walked = [] {
        std::vector<std::pair<str, int>> out;
        for (const auto& entry : call_port_map) out.push_back(entry);
        return out;
    };
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) % n;
    };
    const char* keys[] = {"a@h", "b@h", "c@h", "d@h", "e@h"};
    for (int step = 0; step < 3000; step++) {
        uint32_t what = next(10);
        str key(keys[next(5)]);
        if (what < 5) {
            call_port_map.insert({key, int(next(512))});
        } else if (what < 7) {
            call_port_map.emplace(key, int(next(512)));
        } else if (what < 9 && !call_port_map.empty()) {
            auto it = call_port_map.begin();
            std::advance(it, next(uint32_t(call_port_map.size())));
            call_port_map.erase(it);
        } else if (what == 9 && next(20) == 0) {
            call_port_map.clear();
        } else {
            call_port_map.erase(key);
        }
        ASSERT_EQ(call_port_map.in_order(), walked()) << "step " << step;
        // The hashed look-ups give what the tree gives.
        const call_port_index::base& tree = call_port_map;
        for (const char* k : keys) {
            str name(k);
            auto hashed = call_port_map.equal_range(name);
            auto walked_range = tree.equal_range(name);
            std::vector<const void*> by_hash, by_tree;
            for (auto it = hashed.first; it != hashed.second; ++it) by_hash.push_back(&*it);
            for (auto it = walked_range.first; it != walked_range.second; ++it) by_tree.push_back(&*it);
            ASSERT_EQ(by_hash, by_tree) << "step " << step << " " << k;
            ASSERT_EQ(call_port_map.count(name), tree.count(name)) << "step " << step << " " << k;
            ASSERT_TRUE(call_port_map.find(name) ==
                        (walked_range.first == walked_range.second ? call_port_map.end() : walked_range.first))
                << "step " << step << " " << k;
        }
        int counted = 0;
        for (int port = 0; port < call_port_count; port++) counted += call_port_map.entries_of(port);
        ASSERT_EQ(size_t(counted), call_port_map.size()) << "step " << step;
    }
    call_port_map.clear();
    EXPECT_TRUE(call_port_map.in_order().empty());
}

}  // namespace
