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

// One change of the call map at random, the next random number from next:
// an entry of one of the keys for a port below ports inserted or emplaced,
// one erased by its place or all of a key erased, now and then (one time in
// clear_odds of the draws for it) the map cleared. True when it was cleared.
template <typename Next>
bool change_map_at_random(Next& next, const char* const* keys, uint32_t key_count, int ports, uint32_t clear_odds) {
    uint32_t what = next(10);
    str key(keys[next(key_count)]);
    if (what < 5) {
        call_port_map.insert({key, int(next(uint32_t(ports)))});
    } else if (what < 7) {
        call_port_map.emplace(key, int(next(uint32_t(ports))));
    } else if (what < 9 && !call_port_map.empty()) {
        auto it = call_port_map.begin();
        std::advance(it, next(uint32_t(call_port_map.size())));
        call_port_map.erase(it);
    } else if (what == 9 && next(clear_odds) == 0) {
        call_port_map.clear();
        return true;
    } else {
        call_port_map.erase(key);
    }
    return false;
}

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
        change_map_at_random(next, keys, 5, 512, 20);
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

// Each port's change stamp moves with its own entries only: an entry of the
// port that comes or goes (inserted, emplaced, erased by position or by key,
// the map cleared) stamps it with the map's change count, and the changes of
// other ports' entries leave it as it was. A port found in the map stays
// found by that stamp alone (the RTP thread asks the map again only then).
TEST_F(lookup_index_test, a_port_is_stamped_only_when_its_own_entries_change) {
    call_port_map.clear();
    auto entries = [](int port) {
        std::vector<str> keys;
        for (const auto& entry : call_port_map)
            if (entry.second == port) keys.push_back(entry.first);
        return keys;
    };
    constexpr int ports = 6;  // few ports, so that steps often leave a port alone
    uint32_t seed = 11;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) % n;
    };
    const char* keys[] = {"a@h", "b@h", "c@h"};
    int unchanged = 0;
    for (int step = 0; step < 2000; step++) {
        std::vector<std::vector<str>> before;
        std::vector<uint64_t> stamps;
        for (int port = 0; port < ports; port++) {
            before.push_back(entries(port));
            stamps.push_back(call_port_map.changed_at(port));
        }
        bool cleared = change_map_at_random(next, keys, 3, ports, 30);
        for (int port = 0; port < ports; port++) {
            if (cleared || entries(port) != before[size_t(port)]) {
                ASSERT_EQ(call_port_map.changed_at(port), call_port_map.changes) << "step " << step << " port " << port;
            } else {
                ASSERT_EQ(call_port_map.changed_at(port), stamps[size_t(port)]) << "step " << step << " port " << port;
                unchanged++;
            }
        }
    }
    EXPECT_GT(unchanged, 1000) << "the walk left ports alone often enough to tell";
    EXPECT_EQ(call_port_map.changed_at(-1), call_port_map.changes);
    EXPECT_EQ(call_port_map.changed_at(call_port_count), call_port_map.changes);
    call_port_map.clear();
}

}  // namespace
