// Writes of settings with their side effects, the registry fill at start-up
// and after an archive restore, and the generated administrator password.
// Control side only; the settings lock is never held across a side effect.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/file.h"
#include "core/log.h"
#include "core/log_writer.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/db_hooks.h"
#include "db/db_table.h"
#include "db/prompts_moh.h"
#include "db/settings_file.h"
#include "db/tables.h"
#include "net/ip_routing.h"
#include "security/hash.h"
#include "security/password_hash.h"
#include "settings/settings_registry.h"

const char admin_password_file_name[] = "admin-password.txt";

namespace {

// Log category of each of the ids log_event_general .. log_event_tls.
constexpr int log_category_of_setting[] = {
    log_general, log_sip,    log_media, log_app,  log_email, log_webserver, log_register, log_snmp,
    log_ldap,    log_config, log_trunk, log_soap, log_tftp,  log_webclient, log_pstn,     log_tls,
};
static_assert(sizeof log_category_of_setting / sizeof log_category_of_setting[0] ==
                  setting::log_event_tls - setting::log_event_general + 1,
              "one category per log level setting");

// The effect of a changed value on the rest of the system.
void apply_side_effect(int id, const str& value) {
    if (id >= setting::log_event_general && id <= setting::log_event_tls) {
        set_log_level(log_category_of_setting[id - setting::log_event_general], value);
        return;
    }
    switch (id) {
    case setting::log_filename: set_log_file_name(ctrl_read_registry(id)); break;
    case setting::log_length: set_log_entries_limit(value.to_int()); break;
    case setting::log_keep:
        // The log writer keeps its own copy so it never waits for this lock.
        set_log_keep_days(value.to_int());
        break;
    case setting::ip_routing_list: update_ip_routing_list(value); break;
    case setting::codec_preference: {
        mutex_hold hold(srv_run_mutex, "ctrl_write_registry", __LINE__);
        call_hook(db_hooks.codec_preference_changed);
        break;
    }
    case setting::syslog_server_ip: set_syslog_server(ctrl_read_registry(id)); break;
    case setting::write_cobjs_to_fs: cobjs.set_persistent(value.equals("true")); break;
    case setting::write_legs_to_fs: legs.set_persistent(value.equals("true")); break;
    default: break;
    }
}

}  // namespace

str settings_md5_hex(const str& text) { return md5_hex(text); }

void ctrl_write_registry(int id, const str& value, bool save) {
    if (id < 0 || id >= setting_count) return;
    bool changed = false;
    {
        mutex_hold hold(registry_mutex, "ctrl_write_registry", __LINE__);
        if (!setting_values[id].equals(value)) {
            setting_values[id] = value;
            settings_changed();
            changed = true;
        }
    }
    if (changed) apply_side_effect(id, value);
    if (save) save_config();
}

void ctrl_init_registry() {
    assign_setting_defaults();
    read_config_file();
    scan_language_folders();
}

bool ensure_admin_password() {
    if (!ctrl_read_registry(setting::pw_pass).empty()) return false;

    // Letters and digits from the kernel's random source; bytes that would
    // favour some characters are drawn again.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int alphabet_size = sizeof alphabet - 1;
    constexpr int password_length = 16;
    char password[password_length];
    int have = 0;
    while (have < password_length) {
        unsigned char pool[64];
        ssize_t got = getrandom(pool, sizeof pool, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (log_enabled(log_general, level_always))
                log_add_message(log_general, level_always,
                                str("Could not get random bytes for an administrator password"), str::null);
            return false;
        }
        for (ssize_t i = 0; i < got && have < password_length; i++)
            if (pool[i] < 256 - 256 % alphabet_size) password[have++] = alphabet[pool[i] % alphabet_size];
    }
    str clear_text(password, password_length);
    std::memset(password, 0, sizeof password);

    // Stored as a salted slow hash: a copy of the settings file does not
    // give the password away to a dictionary.
    str stored = password_hash(clear_text);
    if (stored.empty()) {
        if (log_enabled(log_general, level_always))
            log_add_message(log_general, level_always, str("Could not hash an administrator password"), str::null);
        return false;
    }
    ctrl_write_registry(setting::pw_pass, stored, true);

    str user = ctrl_read_registry(setting::pw_user);
    str note =
        str_format("Administrator login for the web interface\r\nuser: %s\r\npassword: %s\r\n", &user, &clear_text);
    str file_name(admin_password_file_name);
    bool written = write_file(note, file_name, true);
    if (log_enabled(log_general, level_always)) {
        str message = written ? str_format("The administrator had no password; a new one is in %s", &file_name)
                              : str_format(
                                    "The administrator had no password; a new one was set but %s could not "
                                    "be written: clear pw_pass in the settings file and restart",
                                    &file_name);
        log_add_message(log_general, level_always, message, str::null);
    }
    return true;
}
