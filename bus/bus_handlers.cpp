// Enters the handlers of every message family into the dispatch tables.
// Each family adds one install call here; start-up runs it once before the
// drainers run.
#include "bus/bus.h"

void install_bus_handlers() {}
