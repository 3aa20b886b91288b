// The default configuration of the system, restored from the default file
// or fetched from a configuration server. Control side, under
// ctrl_run_mutex; a fetch only queues a request for the web client.
#pragma once

#include "core/str.h"

// With an empty source the default file, or the domain "localhost" when
// there is no default file name; with a source, a configuration fetched
// over HTTP from it.
void default_configuration(const str& source);
