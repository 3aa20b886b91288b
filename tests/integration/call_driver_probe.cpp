// The server with the integration tests' call set-up stand-in: the harness
// runs this program instead of tarvelo for a test that sets
// TARVELO_TEST_CALLS=1.
#include "server/program_main.h"
#include "server/wiring.h"
#include "tests/integration/call_driver.h"

int main(int argc, char** argv) {
    after_install_hooks = install_test_call_driver;
    return program_main(argc, argv);
}
