// The system settings form of the administrator's pages: every field that
// names a setting is stored, the administrator's web password and the
// e-mail password change only when typed twice alike, and, where the
// host's administrator named a shadow file, the host's root account gets
// the new administrator password too. Control side, under ctrl_run_mutex.
#pragma once

#include <map>

#include "core/str.h"

struct http_session;

// save: the fields walked in name order, the settings file saved once at
// the end. Two empty password fields leave the password as it is; two
// fields that differ change nothing and leave "settings_error" in the
// session for the page; "settings_saved" tells the page the save ran.
void save_system_settings(const std::map<str, str>& fields, http_session& session);

// The shadow file's text with the account's second field replaced by the
// hash, every other field and line kept, each line ended by LF; the text
// unchanged (but for line ends) when no line names the account.
str shadow_text_with_hash(const str& text, const str& account, const str& hash);
// Rewrites the shadow file with a fresh SHA-512 crypt hash of the password
// for the account: through a file beside it that keeps its owner and mode
// and is renamed over it. Nothing is written when the file cannot be read,
// is empty or has no line for the account. False when nothing was written.
bool set_shadow_password(const str& file, const str& account, const str& password);
