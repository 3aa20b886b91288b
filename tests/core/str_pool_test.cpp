// The buffer pool: size classes, batch refills, last-in-first-out reuse,
// large blocks and the counters, and operator new served from the pool.
#include "core/str_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "core/str.h"

namespace {

str_block* take(int n) { return get_cstring_static(n); }

void give(str_block* b) { release_cstring(b); }

TEST(str_pool_test, size_classes) {
    const int capacities[str::size_classes] = {44,      172,     428,     940,      1964,     4012,    8108,
                                               16300,   32684,   65452,   130988,   262060,   524204,  1048492,
                                               2097068, 4194220, 8388524, 16777132, 33554348, 67108780};
    for (int c = 0; c < str::size_classes; c++) EXPECT_EQ(str::block_size[c].capacity, capacities[c]) << c;
    struct row {
        int n;
        int size_class;
    };
    const row rows[] = {{-5, 0},
                        {0, 0},
                        {44, 0},
                        {45, 1},
                        {172, 1},
                        {173, 2},
                        {940, 3},
                        {941, 4},
                        {33554348, 18},
                        {33554349, 19},
                        {67108780, 19},
                        {67108781, 20},
                        {str_max_block, 20},
                        {INT_MAX, 20}};
    for (const row& r : rows) EXPECT_EQ(size_class_of(r.n), r.size_class) << r.n;
    const int refills[7] = {64, 32, 16, 8, 4, 2, 1};
    for (int c = 0; c < 7; c++) EXPECT_EQ(str::block_size[c].per_refill, refills[c]);
    EXPECT_EQ(str::block_size[19].per_refill, 1);
}

TEST(str_pool_test, blocks_keep_data_aligned) {
    for (int c = 0; c < 8; c++) EXPECT_EQ(str_block_stride(c) % 16, 0) << c;
    str_block* b = take(10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->data()) % 16, 0u);
    give(b);
}

TEST(str_pool_test, a_refill_brings_a_batch_and_serves_the_next_requests) {
#ifdef TARVELO_POOL_PASSTHROUGH
    GTEST_SKIP() << "the sanitizer build allocates every block on its own";
#else
    // Take class-2 blocks until one of the requests triggers a refill.
    std::vector<str_block*> taken;
    taken.reserve(1000);  // the vector must not allocate from the class meanwhile
    str_size_class& sc = str::block_size[2];
    int blocks = sc.blocks;
    while (sc.blocks == blocks) taken.push_back(take(300));
    EXPECT_EQ(sc.blocks, blocks + 16);
    int size = str::allocated_size;
    uint64_t memory = allocated_memory;
    for (int i = 0; i < 15; i++) taken.push_back(take(300));
    EXPECT_EQ(sc.blocks, blocks + 16) << "the batch served the next 15 requests";
    EXPECT_EQ(str::allocated_size, size);
    taken.push_back(take(300));
    EXPECT_EQ(sc.blocks, blocks + 32);
    EXPECT_EQ(str::allocated_size, size + 16 * 428);
    EXPECT_EQ(allocated_memory, memory + 16 * static_cast<uint64_t>(str_block_stride(2)));
    for (str_block* b : taken) give(b);
#endif
}

TEST(str_pool_test, a_released_block_is_the_next_one_handed_out) {
#ifdef TARVELO_POOL_PASSTHROUGH
    GTEST_SKIP() << "the sanitizer build allocates every block on its own";
#else
    str_block* b = take(100);
    EXPECT_EQ(b->refs, 1);
    EXPECT_EQ(b->used, 100);
    b->flags = str_block_handed_out;
    give(b);
    EXPECT_EQ(b->refs, 0);
    str_block* again = take(150);
    EXPECT_EQ(again, b);
    EXPECT_EQ(again->flags, 0u);
    EXPECT_EQ(again->refs, 1);
    EXPECT_EQ(again->used, 150);
    give(again);
#endif
}

TEST(str_pool_test, large_blocks_come_from_and_go_back_to_the_system) {
    int count = large_block_count;
    int size = str::allocated_size;
    uint64_t freed = freed_memory;
    str_block* b = take(67108781);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity, 67108864);
    EXPECT_EQ(b->class_link, nullptr);
    EXPECT_EQ(large_block_count, count + 1);
    EXPECT_EQ(str::allocated_size, size + 67108864);
    give(b);
    EXPECT_EQ(large_block_count, count);
    EXPECT_EQ(freed_memory, freed + 67108864 + sizeof(str_block));
    EXPECT_EQ(str::allocated_size, size + 67108864) << "never decreased";

    EXPECT_EQ(take(str_max_block + 1), nullptr) << "beyond a signed 32-bit capacity: refused";
}

TEST(str_pool_test, strings_take_exactly_what_they_need_from_their_class) {
    str s("hello");
    EXPECT_EQ(s.buffer_size(), 44);
    EXPECT_EQ(s.block->refs, 1);
    str t = s;
    EXPECT_EQ(s.block->refs, 2);
    s.clear();
    EXPECT_EQ(t.block->refs, 1) << "the block stays with the remaining view";
}

TEST(str_pool_test, threads_taking_and_giving_blocks_of_one_class_never_share_one) {
    // Each thread keeps a few blocks filled with its own byte; a block handed
    // to two threads at once, or lost from the lists, shows as a changed byte
    // or a count that does not add up.
    constexpr int threads = 4, rounds = 20000, kept = 8;
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([t, &bad] {
            str_block* mine[kept] = {};
            const char mark = static_cast<char>('a' + t);
            for (int i = 0; i < rounds; i++) {
                int k = i % kept;
                if (mine[k]) {
                    for (int j = 0; j < 100; j++)
                        if (mine[k]->data()[j] != mark) bad++;
                    give(mine[k]);
                }
                mine[k] = take(50 + i % 100);  // class 1
                if (!mine[k] || mine[k]->refs != 1) {
                    bad++;
                    continue;
                }
                std::memset(mine[k]->data(), mark, 100);
            }
            for (str_block* b : mine) give(b);
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(bad, 0);
#ifndef TARVELO_POOL_PASSTHROUGH
    // Every block the class obtained is on its list of all blocks.
    int listed = 0;
    for (str_block* b = str_class_blocks(1); b; b = b->class_link) listed++;
    EXPECT_EQ(listed, str::block_size[1].blocks);
#endif
}

#ifndef TARVELO_POOL_PASSTHROUGH
static int free_block_count(const str_size_class& sc) {
    int n = 0;
    for (str_block* b = sc.free_head; b; b = b->free_link) n++;
    return n;
}
#endif

#ifndef TARVELO_POOL_PASSTHROUGH
// A thread keeps free blocks for itself while it runs; when it ends they all
// go back to their class, so ending threads never strand memory.
TEST(str_pool_test, an_ending_thread_gives_its_kept_blocks_back) {
    const int c = 3;
    str_size_class& sc = str::block_size[c];
    auto free_blocks = [&sc] { return free_block_count(sc); };
    int free_before = free_blocks(), blocks_before = sc.blocks;
    std::thread worker([] {
        std::vector<str> kept;
        for (int i = 0; i < 300; i++) kept.emplace_back('a', 600);
        kept.clear();
        for (int i = 0; i < 50; i++) str passing('b', 600);
    });
    worker.join();
    // The blocks this thread holds did not change meanwhile: every block the
    // worker took, old or new, is free in the class again.
    EXPECT_EQ(free_blocks() - free_before, sc.blocks - blocks_before);
    EXPECT_GT(sc.blocks - blocks_before + free_before, 0);
}
#endif

#ifndef TARVELO_POOL_PASSTHROUGH
// A thread's first take from a class's list brings a few blocks, and each
// take after it twice as many, up to half the thread's cache: a thread that
// needs one block keeps a few, not half a cache.
TEST(str_pool_test, a_thread_takes_few_blocks_first_and_more_as_it_needs_them) {
    const int c = 3;
    str_size_class& sc = str::block_size[c];
    auto free_blocks = [&sc] { return free_block_count(sc); };
    // Enough free blocks in the class's list: a thread that ends gives its
    // blocks back there.
    std::thread([] {
        std::vector<str> kept;
        for (int i = 0; i < 200; i++) kept.emplace_back('a', 600);
    }).join();
    std::vector<int> taken;
    std::thread worker([&] {
        std::vector<str> kept;
        int before = free_blocks();
        int served = 0;
        for (int batch : {4, 8, 16, 32, 64, 64}) {
            for (int i = 0; i < batch; i++) kept.emplace_back('b', 600);
            served += batch;
            taken.push_back(before - free_blocks());
        }
        EXPECT_EQ(served, 188);
    });
    worker.join();
    EXPECT_EQ(taken, (std::vector<int>{4, 12, 28, 60, 124, 188}));
}
#endif

TEST(str_pool_test, operator_new_takes_exactly_the_size_and_counts_it) {
    if (!str_pool_serves_new) GTEST_SKIP() << "operator new is left to the runtime in this build";
    // An empty object, the smallest one, a small node, the smallest class's
    // capacity and above it, the middle of a class and some classes up: none
    // takes a block of a class, each is aligned for any object, and each is
    // counted when taken and when given back.
    int blocks[str::size_classes];
    for (int c = 0; c < str::size_classes; c++) blocks[c] = str::block_size[c].blocks;
    int sizes[] = {0, 1, 24, 44, 45, 1500, 100000};
    for (int n : sizes) {
        SCOPED_TRACE(n);
        uint64_t allocated = __atomic_load_n(&allocated_memory, __ATOMIC_RELAXED);
        char* p = new char[n];
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_GE(__atomic_load_n(&allocated_memory, __ATOMIC_RELAXED), allocated + static_cast<uint64_t>(n));
        std::memset(p, 0x5a, static_cast<size_t>(n));
        uint64_t freed = __atomic_load_n(&freed_memory, __ATOMIC_RELAXED);
        delete[] p;
        EXPECT_GE(__atomic_load_n(&freed_memory, __ATOMIC_RELAXED), freed + static_cast<uint64_t>(n));
    }
    struct empty {};
    delete new empty;
    for (int c = 0; c < str::size_classes; c++) EXPECT_EQ(str::block_size[c].blocks, blocks[c]) << "class " << c;
    EXPECT_THROW(static_cast<void>(::operator new(static_cast<size_t>(1) << 40)), std::bad_alloc);
    EXPECT_EQ(::operator new(static_cast<size_t>(1) << 40, std::nothrow), nullptr);
}

}  // namespace
