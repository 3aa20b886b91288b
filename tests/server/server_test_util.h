// Helpers shared by the server process's unit tests: str and std::string
// conversions, a log capture that starts each test with logging up and an
// empty entry list, and free loopback ports (tests/free_ports.h).
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/str.h"
#include "tests/free_ports.h"
#include "tests/log_capture.h"
