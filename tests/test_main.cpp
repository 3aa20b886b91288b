// Entry point of every unit-test program. Tests may start threads, so the
// process leaves single-thread mode the way the server does before it
// starts its workers.
#include <gtest/gtest.h>

#include "core/str.h"

int main(int argc, char** argv) {
    single_thread_mode = false;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
