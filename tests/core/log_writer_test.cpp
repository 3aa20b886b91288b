// The log writer: line format, daily file names with "$", the change of
// day with deletion of old files, repetition lines, clear_log and the
// extra text, all driven by entries with chosen times (a fake clock).
#include "core/log_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/file.h"

namespace {

std::string writer_text(const str& s) { return std::string(s.data(), static_cast<size_t>(s.length())); }

// Milliseconds of a local date and time.
uint64_t local_ms(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return static_cast<uint64_t>(mktime(&t)) * 1000 + static_cast<uint64_t>(ms);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class log_writer_test : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tarvelo-logw-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        set_log_keep_days(3);
        set_log_file_name(str("log/pbx-$.txt"));
    }
    void TearDown() override {
        set_log_file_name(str());
        write_queued_log_entries();  // closes the current file (name change)
        ASSERT_EQ(chdir(old_cwd_), 0);
        std::string cmd = "rm -rf " + dir_;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Queues an entry made at the given time and lets the writer write it.
    static void write(uint64_t ms, const char* message, const char* extra = "", int level = 5) {
        {
            mutex_hold hold(log_mutex, "test", __LINE__);
            log_writer_queue.push_back(log_entry{level, ms_timestamp(ms), str(message), str(extra)});
        }
        write_queued_log_entries();
    }
    std::string dir_;
    char old_cwd_[4096];
};

TEST_F(log_writer_test, line_format) {
    tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    log_entry e{5, ms_timestamp(uint64_t(0)), str("Starting threads"), str()};
    EXPECT_EQ(writer_text(format_log_line(e, t)), "[5] 20240305140709: Starting threads");
    e.extra = str("line 1\r\nline 2");
    EXPECT_EQ(writer_text(format_log_line(e, t)), "[5] 20240305140709: Starting threads\nline 1\r\nline 2");
}

TEST_F(log_writer_test, one_file_a_day_and_old_files_deleted) {
    // Files of earlier days, as a running system leaves them.
    for (const char* old : {"log/pbx-2024-03-01.txt", "log/pbx-2024-03-03.txt", "log/pbx-2024-03-04.txt"})
        ASSERT_TRUE(write_file(str("old\n"), str(old)));
    ASSERT_TRUE(write_file(str("keep\n"), str("log/other.txt")));

    write(local_ms(2024, 3, 5, 23, 59, 59, 900), "late on the 5th");
    write(local_ms(2024, 3, 5, 12, 0, 0), "same day");
    EXPECT_EQ(slurp("log/pbx-2024-03-05.txt"), "[5] 20240305235959: late on the 5th\n[5] 20240305120000: same day\n")
        << "an entry goes to the file of the day it was made";

    write(local_ms(2024, 3, 6, 0, 10, 0), "next day");
    EXPECT_EQ(slurp("log/pbx-2024-03-06.txt"), "[5] 20240306001000: next day\n");
    EXPECT_FALSE(exists("log/pbx-2024-03-03.txt")) << "3 days back, counted from 01:10 on the 3rd";
    EXPECT_FALSE(exists("log/pbx-2024-03-01.txt")) << "every older file goes too";
    EXPECT_TRUE(exists("log/pbx-2024-03-04.txt"));
    EXPECT_TRUE(exists("log/pbx-2024-03-05.txt"));
    EXPECT_TRUE(exists("log/other.txt")) << "files of other names stay";
}

TEST_F(log_writer_test, keep_zero_deletes_nothing_and_no_dollar_means_one_file) {
    set_log_keep_days(0);
    ASSERT_TRUE(write_file(str("old\n"), str("log/pbx-2020-01-01.txt")));
    write(local_ms(2024, 3, 5, 10, 0, 0), "a");
    write(local_ms(2024, 3, 6, 10, 0, 0), "b");
    EXPECT_TRUE(exists("log/pbx-2020-01-01.txt"));

    set_log_keep_days(3);
    set_log_file_name(str("plain.log"));
    write(local_ms(2024, 3, 7, 10, 0, 0), "c");
    write(local_ms(2024, 3, 20, 10, 0, 0), "d");
    EXPECT_EQ(slurp("plain.log"), "[5] 20240307100000: c\n[5] 20240320100000: d\n");
    EXPECT_TRUE(exists("log/pbx-2020-01-01.txt")) << "without \"$\" nothing is deleted";
}

TEST_F(log_writer_test, repetitions_and_extra_lines_reach_the_file) {
    log_up = true;
    set_all_log_levels(9);
    log_add_message(log_general, level_event, str("flush the repetition memory"), str("x"));
    write_queued_log_entries();
    set_log_file_name(str("rep.log"));
    for (int i = 0; i < 3; i++) log_add_message(log_general, level_event, str("same"), str::null);
    log_add_message(log_general, level_info, str("other"), str("extra 1\nextra 2"));
    write_queued_log_entries();
    std::string got = slurp("rep.log");
    std::istringstream lines(got);
    std::string l1, l2, l3, l4, l5;
    std::getline(lines, l1);
    std::getline(lines, l2);
    std::getline(lines, l3);
    std::getline(lines, l4);
    std::getline(lines, l5);
    EXPECT_EQ(l1.substr(l1.find(": ")), ": same");
    EXPECT_EQ(l2.substr(l2.find(": ")), ": Last message repeated 3 times");
    EXPECT_EQ(l3.substr(0, 3), "[4]");
    EXPECT_EQ(l3.substr(l3.find(": ")), ": other");
    EXPECT_EQ(l4, "extra 1");
    EXPECT_EQ(l5, "extra 2");

    clear_log();
    {
        mutex_hold hold(log_mutex, "test", __LINE__);
        EXPECT_EQ(log_entries_size(), 0);
    }
    log_add_message(log_general, level_event, str("after clear"), str::null);
    write_queued_log_entries();
    EXPECT_EQ(slurp("rep.log").substr(0, got.size()), got) << "clear_log does not truncate the file";
    EXPECT_NE(slurp("rep.log").find("after clear"), std::string::npos);
    log_up = false;
}

// The entries of one pass go to the file and to standard error whole and
// in order, and the pass leaves nothing in a buffer: the file holds them
// when it returns, and the pass clears the busy mark once it finds the
// queue empty, so the next entry wakes the writer.
TEST_F(log_writer_test, a_pass_writes_its_batch_in_order_to_file_and_stderr) {
    set_log_file_name(str("batch.log"));
    fflush(stderr);
    int saved = dup(2);
    ASSERT_GE(saved, 0);
    FILE* echo = std::fopen("echo.txt", "wb");
    ASSERT_NE(echo, nullptr);
    ASSERT_GE(dup2(fileno(echo), 2), 0);
    set_log_to_stderr(true);
    {
        mutex_hold hold(log_mutex, "test", __LINE__);
        log_writer_queue.push_back(log_entry{5, ms_timestamp(local_ms(2024, 3, 5, 10, 0, 0)), str("one"), str()});
        log_writer_queue.push_back(
            log_entry{4, ms_timestamp(local_ms(2024, 3, 5, 10, 0, 1)), str("two"), str("two's extra")});
        log_writer_queue.push_back(log_entry{6, ms_timestamp(local_ms(2024, 3, 5, 10, 0, 2)), str("three"), str()});
    }
    write_queued_log_entries();
    std::string file_text = slurp("batch.log");
    set_log_to_stderr(false);
    ASSERT_GE(dup2(saved, 2), 0);
    close(saved);
    std::fclose(echo);
    const std::string expected =
        "[5] 20240305100000: one\n[4] 20240305100001: two\ntwo's extra\n[6] 20240305100002: three\n";
    EXPECT_EQ(file_text, expected);
    EXPECT_EQ(slurp("echo.txt"), expected);
    mutex_hold hold(log_mutex, "test", __LINE__);
    EXPECT_FALSE(log_writer_busy);
}

TEST_F(log_writer_test, a_file_that_cannot_be_opened_is_tried_again) {
    ASSERT_EQ(mkdir("blocked", 0755), 0);
    set_log_file_name(str("blocked"));  // a directory: fopen fails
    write(local_ms(2024, 3, 5, 10, 0, 0), "lost in the file, kept in memory");
    ASSERT_EQ(rmdir("blocked"), 0);
    write(local_ms(2024, 3, 5, 10, 0, 1), "written");
    EXPECT_EQ(slurp("blocked"), "[5] 20240305100001: written\n");
}

}  // namespace
