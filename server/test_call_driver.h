// The test builds' stand-in for call set-up on the control side (see the
// source); in other builds, and without its environment switch, installing
// it does nothing.
#pragma once

void install_test_call_driver();
