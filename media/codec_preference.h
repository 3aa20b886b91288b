// The system's codec preference order, rebuilt from the setting
// codec_preference whenever it changes. Server-side state: callers hold
// srv_run_mutex; nothing here takes the settings lock for longer than a read.
#pragma once

#include "core/str.h"

// Rebuilds the preference order from codec_preference as the registry
// normalises it (known payload numbers joined by blanks).
void load_codec_preference();
// The order last loaded, as that text. Caller holds srv_run_mutex.
str codec_preference_order();
