// What the protocol code reads of the server process: the IP versions in
// use and the descriptor test (process start), the listen-list expansion
// and the own web host (listening ports). Kept as one include for callers
// outside server/; the definitions live with their owners.
#pragma once

#include "server/listen_ports.h"
#include "server/process_start.h"
