// A log capture for unit tests: each test starts with logging up at level 9
// in every category and an empty entry list; logged() lists "level message".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/str.h"
#include "tests/test_text.h"

class logging_test : public testing::Test {
protected:
    void SetUp() override {
        log_up = true;
        set_all_log_levels(9);
        set_log_entries_limit(1000);
        clear_log();
    }
    void TearDown() override { log_up = false; }

    // Also ends the repetition memory, so the next message is recorded even
    // when it equals the last one before the clearing.
    static void clear_log() {
        static int marker = 0;
        log_add_message(log_general, 9, str(--marker, 0), str());
        mutex_hold hold(log_mutex, "clear_log", __LINE__);
        log_entries.clear();
        log_writer_queue.clear();
    }
    static std::vector<std::string> logged() {
        mutex_hold hold(log_mutex, "logged", __LINE__);
        std::vector<std::string> out;
        for (const log_entry& e : log_entries) out.push_back(std::to_string(e.level) + " " + s(e.message));
        return out;
    }
    static bool was_logged(const std::string& entry) {
        for (const std::string& e : logged())
            if (e == entry) return true;
        return false;
    }
    static int count_logged(const std::string& part) {
        int n = 0;
        for (const std::string& e : logged())
            if (e.find(part) != std::string::npos) n++;
        return n;
    }
    static std::string log_text() {
        std::string all;
        for (const std::string& e : logged()) all += e + "\n";
        return all;
    }
};
