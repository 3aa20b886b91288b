// The time the media clock reads in tests that step the clock themselves:
// the test's own reading, so that the thread being kept from its processor
// meanwhile (on a busy machine) moves no tick. A fixture sets
// media_clock_now to read_still_media_time in SetUp and back to
// rtimestamp::current in TearDown.
#pragma once

#include "callport/media_engine.h"
#include "core/clock.h"

inline rtimestamp still_media_time;
inline rtimestamp read_still_media_time() { return still_media_time; }
