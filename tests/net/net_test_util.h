// Helpers shared by the network transport tests: conversions between str
// and std::string, and a log capture that starts every test with logging up
// and an empty entry list.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/str.h"
#include "tests/log_capture.h"
#include "tests/test_text.h"

inline str bytes(std::initializer_list<int> list) {
    str out;
    for (int b : list) out.append_char(static_cast<char>(b));
    return out;
}
