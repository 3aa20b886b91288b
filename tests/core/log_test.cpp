// Thresholds, the repetition memory and the two lists of the logging core.
#include "core/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::string text(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

// Each test starts with logging up, empty lists and a fresh repetition
// memory (a distinct message clears a pending repetition first).
class log_test : public testing::Test {
protected:
    void SetUp() override {
        log_up = true;
        set_all_log_levels(5);
        set_log_entries_limit(100);
        static int run = 0;
        log_add_message(log_general, level_packet, str(++run, 0), str("flushes a pending repetition"));
        mutex_hold hold(log_mutex, "SetUp", __LINE__);
        log_entries.clear();
        log_writer_queue.clear();
    }
    void TearDown() override { log_up = false; }

    static std::vector<std::string> queued() {
        mutex_hold hold(log_mutex, "queued", __LINE__);
        std::vector<std::string> out;
        for (const log_entry& e : log_writer_queue) out.push_back(std::to_string(e.level) + " " + text(e.message));
        return out;
    }
};

TEST_F(log_test, thresholds_from_setting_values) {
    struct row {
        const char* value;
        int level;
    };
    const row rows[] = {{"7", 7},     {" 3 ", 3}, {"true", 5}, {"TRUE", 5}, {"True", 5},
                        {"false", 0}, {"", 0},    {"yes", 0},  {"-1", -1},  {"+4", 0}};
    for (const row& r : rows) {
        set_log_level(log_sip, str(r.value));
        EXPECT_EQ(get_log_level(log_sip), r.level) << r.value;
    }
    set_log_level(17, str("9"));
    set_log_level(-1, str("9"));
    EXPECT_EQ(get_log_level(17), 0);

    set_log_level(log_media, str("3"));
    EXPECT_TRUE(log_enabled(log_media, level_notice));
    EXPECT_FALSE(log_enabled(log_media, level_info));
    EXPECT_FALSE(log_enabled(17, 0));
    log_up = false;
    EXPECT_FALSE(log_enabled(log_media, level_always)) << "nothing passes before logging is up";
    log_up = true;
    set_all_log_levels(9);
    EXPECT_TRUE(log_enabled(log_sip_trace, level_packet)) << "the option --log raises the packet trace too";
}

TEST_F(log_test, repetitions_are_counted_and_reported_once) {
    log_add_message(log_sip, level_event, str("same"), str::null);
    log_add_message(log_media, level_detail, str("same"), str::null);
    log_add_message(log_general, level_warning, str("same"), str::null);  // other category and level: still a repeat
    log_add_message(log_general, level_event, str("other"), str::null);
    const std::vector<std::string> want = {"5 same", "2 Last message repeated 3 times", "5 other"};
    EXPECT_EQ(queued(), want);

    log_add_message(log_general, level_event, str("other"), str("with extra"));
    auto got = queued();
    EXPECT_EQ(got.size(), 4u) << "a different extra text is a new message";
}

TEST_F(log_test, memory_list_is_bounded_by_its_limit) {
    set_log_entries_limit(3);
    for (int i = 0; i < 10; i++) log_add_message(log_general, level_event, str(i, 0), str::null);
    {
        mutex_hold hold(log_mutex, "test", __LINE__);
        EXPECT_EQ(log_entries_size(), 3);
        EXPECT_EQ(text(log_entries.front().message), "7");
        EXPECT_EQ(log_writer_queue.size(), 10u) << "the writer gets every entry";
        log_entries.clear();
    }
    set_log_entries_limit(0);
    log_add_message(log_general, level_event, str("zero"), str::null);
    set_log_entries_limit(-1);
    for (int i = 0; i < 150; i++) log_add_message(log_general, level_event, str(i, 0), str::null);
    mutex_hold hold(log_mutex, "test", __LINE__);
    EXPECT_EQ(log_entries_size(), 150) << "a negative limit keeps every entry";
}

TEST_F(log_test, entries_carry_level_time_and_extra) {
    ms_timestamp before;
    log_add_message(log_sip, level_trace, str("INVITE received"), str("INVITE sip:1@x SIP/2.0"));
    mutex_hold hold(log_mutex, "test", __LINE__);
    ASSERT_EQ(log_writer_queue.size(), 1u);
    const log_entry& e = log_writer_queue.back();
    EXPECT_EQ(e.level, 8);
    EXPECT_EQ(text(e.extra), "INVITE sip:1@x SIP/2.0");
    EXPECT_GE(e.time.value, before.value);
    EXPECT_EQ(log_writer_semaphore.wait(0), 2) << "the writer was signalled";
}

// The writer is woken once for each time the queue goes from empty to not
// empty, also when the summary of a repetition is what fills it.
TEST_F(log_test, the_writer_is_woken_once_per_empty_queue) {
    while (log_writer_semaphore.wait(0) == 2) {
    }
    log_add_message(log_general, level_event, str("a"), str::null);
    log_add_message(log_general, level_event, str("a"), str::null);
    log_add_message(log_general, level_event, str("b"), str::null);
    EXPECT_EQ(queued(), (std::vector<std::string>{"5 a", "5 Last message repeated 2 times", "5 b"}));
    EXPECT_EQ(log_writer_semaphore.wait(0), 2);
    EXPECT_EQ(log_writer_semaphore.wait(0), 1) << "one signal for the three";

    log_add_message(log_general, level_event, str("b"), str::null);
    {
        mutex_hold hold(log_mutex, "test", __LINE__);
        log_writer_queue.clear();
    }
    log_add_message(log_general, level_event, str("c"), str::null);
    EXPECT_EQ(queued(), (std::vector<std::string>{"5 Last message repeated 2 times", "5 c"}));
    EXPECT_EQ(log_writer_semaphore.wait(0), 2) << "the summary went into the empty queue";
    EXPECT_EQ(log_writer_semaphore.wait(0), 1);
}

// A pass of the writer that has taken entries looks at the queue again
// before it sleeps, so what is queued meanwhile wakes nobody; once a pass
// has found the queue empty, the next entry wakes the writer again.
TEST_F(log_test, no_signal_while_a_writer_pass_runs) {
    while (log_writer_semaphore.wait(0) == 2) {
    }
    {
        mutex_hold hold(log_mutex, "test", __LINE__);
        log_writer_busy = true;
    }
    log_add_message(log_general, level_event, str("during the pass"), str::null);
    EXPECT_EQ(log_writer_semaphore.wait(0), 1) << "the running pass takes it";
    {
        mutex_hold hold(log_mutex, "test", __LINE__);
        log_writer_queue.clear();
        log_writer_busy = false;
    }
    log_add_message(log_general, level_event, str("after the pass"), str::null);
    EXPECT_EQ(log_writer_semaphore.wait(0), 2);
    EXPECT_EQ(queued(), (std::vector<std::string>{"5 after the pass"}));
}

TEST_F(log_test, many_threads_log_at_once) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; i++) log_add_message(log_general, level_event, str(t * 1000 + i, 0), str::null);
        });
    for (auto& th : threads) th.join();
    mutex_hold hold(log_mutex, "test", __LINE__);
    EXPECT_EQ(log_writer_queue.size(), 2000u);
}

}  // namespace
