// The settings registry: 273 numbered system settings, each with a fixed name
// and a text value, read by both sides of the process and written only by the
// control side. Values are guarded by registry_mutex; names never change after
// the first fill, so looking them up takes no lock.
#pragma once

#include <map>

#include "core/mutex.h"
#include "core/str.h"

constexpr int setting_count = 281;
// What find_setting answers for a name that matches no setting.
constexpr int no_setting = setting_count;

// The ids by name: setting::log_keep, setting::codec_preference, ...
namespace setting {
enum : int {
#define SETTING(id, name, default_value) name = id,
#include "settings/settings_catalogue.def"
#undef SETTING
};
}  // namespace setting

// By id. A reserved id has an empty name and an empty value.
extern str setting_names[setting_count];
extern str setting_values[setting_count];  // guarded by registry_mutex
extern mutex registry_mutex;
// Every store into setting_values is followed by this call, still under
// registry_mutex: readers keep copies of the values they read and read a
// value again only after some value changed.
void settings_changed();

// The settings file and the default configuration ("pbx.xml" and
// "default.tar"); the command line may name others before the first fill.
extern str config_file_name;
extern str default_config_file_name;

// Elements of old settings files that belong to the domains now; the
// start-up upgrade copies them into every domain.
extern str legacy_record_start;
extern str legacy_record_end;
extern str legacy_mailbox_call;
extern bool legacy_record_flag;  // "record_start" or "record_end" was found

// ---- look-ups and reads -------------------------------------------------
// First id whose name equals the argument without regard to letter case;
// no_setting when none. The empty name finds the first reserved id.
int find_setting(const str& name);
// The name of the id; empty outside 0..271 and for reserved ids.
str setting_name(int id);
// The current value; empty outside 0..271. codec_preference reads back
// normalised, the product-string ids read back as the built-in texts.
str ctrl_read_registry(int id);
// The stored codec_preference as known payload numbers joined by blanks.
str get_codec_list();
// The built-in default of the id (the product string where it has one).
str setting_default(int id);
// map[name] = stored value for every id in ascending order (control side).
void copy_settings_to_map(std::map<str, str>& map);

// ---- writes (control side only) -------------------------------------------
// Stores the value without side effect and without saving (command-line
// overrides at start-up); ids outside 0..271 are ignored.
void ctrl_write_setting(int id, const str& value);
// Stores the value; when it changed, applies the setting's effect on logging,
// routing, codecs or table persistence; with save, writes the settings file.
void ctrl_write_registry(int id, const str& value, bool save);

// ---- start-up -------------------------------------------------------------
// Every id back to its name and built-in default, under registry_mutex.
void assign_setting_defaults();
// The fill at start-up and after an archive restore: defaults, then the
// settings file, then the language folders. Runs no side effect.
void ctrl_init_registry();

// Where ensure_admin_password writes a password it generated.
extern const char admin_password_file_name[];
// When pw_pass is empty, sets a random administrator password, stores it
// as a salted slow hash (password_hash, security/), saves the settings file and writes the
// password (never the log) to admin_password_file_name with mode 0600.
// Called once after ctrl_init_registry at start-up; true when it set one.
bool ensure_admin_password();
// The MD5 digest of the text as 32 lower-case hexadecimal digits, the form in
// which older settings files hold pw_pass (a login replaces it).
str settings_md5_hex(const str& text);
