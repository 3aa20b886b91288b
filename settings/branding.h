// The texts, logo and version that are built into the program, not configured.
// Called by the settings registry, the web server, provisioning and e-mail.
// Must never let a caller change the shared logo buffer or build it twice.
#pragma once

#include "core/str.h"
#include "settings/settings_registry.h"

// The version number followed by the name of the release.
inline constexpr char version_text[] = "4.5.1.1107 Amber Quillon";

// What the system calls itself in User-Agent and Server headers: the
// configured product name, "/", the version text.
// The product's name and version ("Tarvelo/4.5..."), the same for the life
// of the process: the setting reads back as the built-in text.
str user_agent_text();

// The built-in text behind the setting of that id; empty for any other id.
str product_string(int setting_id);

// The logo picture (PNG, 800 x 100 RGB). The first call builds one
// process-wide copy; every call returns a view of that same buffer.
str builtin_logo();

// text + "|" + the version text.
str version_suffix(const str& text);
