// The settings file (pbx.xml), the configuration export document and the
// restore of the default configuration. Called by the settings writes, the
// start-up fill, the web server and the auto attendant, all on the control side.
#pragma once

#include "core/str.h"

// The settings file's text from the current values: the declaration line,
// then <pbx-config> with one element per named setting in id order.
str build_config_file_text();
// Writes the settings file whole through a temporary file that is renamed
// over the old one (mode 0600, synced), so a failed save keeps the previous
// file. Holds registry_mutex while it builds and writes. False on failure.
bool save_config();
// Reads config_file_name, after the defaults are in place and before the
// prompt folders are looked at, and stores the value of every setting it names (no side effect, no save); sets the
// legacy values.
void read_config_file();
// The same for a text already in memory; a root other than exactly
// "pbx-config" changes nothing.
void apply_config_file_text(const str& text);

// The configuration export: every setting and the content of the nineteen
// configuration tables as one <Config> document. It carries every password,
// PIN and key in clear text (pw_pass digest, email_pass, account and
// provisioning passwords): hand it only to a system administrator's session
// or an administrator-authenticated SOAP request. Caller holds ctrl_run_mutex.
str serialize_config();

// Restores the default configuration from default_config_file_name (from
// disk, else from the web file store) and saves the settings file. Caller
// holds ctrl_run_mutex.
void restore_default_config();
