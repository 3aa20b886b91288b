// Which table columns hold secrets. Pure; any thread may call.
#pragma once

#include "core/str.h"

// Whether the column holds a secret (a password, a PIN, a private key),
// which no page lists whatever the level.
bool is_secret_column(const str& table, const str& column);
