// Helpers of the SIP tests: str as std::string for readable assertions, and
// the raw message fixtures of tests/sip/fixtures.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "core/str.h"

inline std::string S(const str& text) { return std::string(text.data(), static_cast<size_t>(text.length())); }
inline str T(const std::string& text) { return str(text.data(), static_cast<int>(text.size())); }

#ifndef SIP_FIXTURE_DIR
#define SIP_FIXTURE_DIR "tests/sip/fixtures"
#endif

inline std::string load_fixture_text(const std::string& name) {
    std::ifstream in(std::string(SIP_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline str load_fixture(const std::string& name) { return T(load_fixture_text(name)); }
