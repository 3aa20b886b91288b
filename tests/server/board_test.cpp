// The board layer: an LED trigger file is written only where it exists,
// and a reboot pointed at a marker file only appends to that file.
#include "core/board.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "callcontrol/call_state.h"
#include "core/file.h"
#include "core/side_locks.h"
#include "server_test_util.h"

namespace {

class board_test : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvelo_board_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        board_led_directory = str(dir.c_str());
        board_reboot_marker = str((dir + "/reboots").c_str());
    }
    void TearDown() override {
        std::string command = "rm -rf " + dir;
        EXPECT_EQ(system(command.c_str()), 0);
    }
    std::string make_trigger(const char* led) {
        std::string folder = dir + "/guruplug:" + led + ":wmode";
        mkdir(folder.c_str(), 0755);
        std::string file = folder + "/trigger";
        write_file(str("none"), str(file.c_str()));
        return file;
    }
    std::string dir;
};

TEST_F(board_test, led_trigger_written_only_when_the_file_exists) {
    EXPECT_FALSE(set_board_led(board_led::green, str("default-on")));
    EXPECT_EQ(file_type(str((dir + "/guruplug:green:wmode/trigger").c_str())), str()) << "never created";
    std::string red = make_trigger("red");
    EXPECT_TRUE(set_board_led(board_led::red, str("heartbeat")));
    EXPECT_EQ(s(load_file(str(red.c_str()))), "heartbeat");
}

TEST_F(board_test, call_led_follows_the_call_table) {
    std::string green = make_trigger("green");
    write_file(str("untouched"), str(green.c_str()));
    {
        mutex_hold hold(ctrl_run_mutex, "test", __LINE__);
        update_call_led();
    }
    EXPECT_EQ(s(load_file(str(green.c_str()))), "none");
}

TEST_F(board_test, reboot_goes_to_the_marker_file) {
    EXPECT_TRUE(reboot_host());
    EXPECT_TRUE(power_off_host());
    EXPECT_EQ(s(load_file(board_reboot_marker)), "reboot\npoweroff\n");
}

}  // namespace
