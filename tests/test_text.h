// The conversions between str and std::string that the tests use to write
// and compare texts, in one place so that any two test helpers can be
// included together.
#pragma once

#include <stddef.h>

#include <string>

#include "core/str.h"

inline std::string s(const str& x) { return std::string(x.data(), static_cast<size_t>(x.length())); }
inline str z(const std::string& x) { return str(x.data(), static_cast<int>(x.size())); }

// The SIP tests' spelling of the same two.
inline std::string S(const str& x) { return s(x); }
inline str T(const std::string& x) { return z(x); }
