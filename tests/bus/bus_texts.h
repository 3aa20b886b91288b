// The texts waiting on the bus, as the tests look for them.
#pragma once

#include <string>
#include <vector>

#include "bus/bus.h"
#include "tests/test_text.h"

// The control-side queue texts that hold the part, oldest first; the queue
// keeps them.
inline std::vector<std::string> posted_with(const std::string& part) {
    std::vector<std::string> out;
    for (const str& text : ctrl_queue_texts())
        if (s(text).find(part) != std::string::npos) out.push_back(s(text));
    return out;
}
