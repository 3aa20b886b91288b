// The control-side handlers of the trunk status messages and the status
// LED they drive. Under ctrl_run_mutex.
#pragma once

#include "core/str.h"

// The value last written to the status LED's trigger file.
extern str led_trigger_written;

void on_trunk_status(const str& body);

void on_dns_response(const str& body);

// The LED value the trunk statuses call for: "default-on", or "none" when
// there are no trunks or a registering trunk's status code is above 299.
str trunk_led_value();

// Enters these handlers into the dispatch tables; start-up calls it once.
void install_trunk_status_message_handlers();
