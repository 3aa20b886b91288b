// The message files a test's mail spool holds, as the tests read them back.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "email/mail_spool.h"
#include "tests/db/db_fixture.h"
#include "tests/test_text.h"

namespace spool_test {

// The paths of the spool's message files, in the order of their numbers.
inline std::vector<std::string> message_files() {
    std::vector<std::string> names;
    if (std::filesystem::exists("spool"))
        for (const auto& e : std::filesystem::directory_iterator("spool"))
            if (e.path().extension() == ".msg") names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The spool's messages in the order of their numbers, read back.
inline std::vector<spool_message> spooled() {
    std::vector<spool_message> out;
    for (const std::string& n : message_files()) out.push_back(spool_message::from_text(z(db_test::read_file(n))));
    return out;
}

}  // namespace spool_test
