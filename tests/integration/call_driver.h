// The integration tests' stand-in for call set-up on the control side (see
// the source); without its environment switch, installing it does nothing.
#pragma once

void install_test_call_driver();
