// Writes of settings with their side effects, the registry fill at start-up
// and after an archive restore, and the generated administrator password.
// Control side only; the settings lock is never held across a side effect.
#include "db/settings_registry.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/file.h"
#include "core/log.h"
#include "core/log_writer.h"
#include "core/str_format.h"
#include "db/db_table.h"
#include "db/prompts_moh.h"
#include "db/settings_file.h"
#include "db/tables.h"
#include "media/codec_preference.h"
#include "net/ip_routing.h"
#include "server/side_locks.h"

const char admin_password_file_name[] = "admin-password.txt";

namespace {

// Log category of each of the ids log_event_general .. log_event_tls.
constexpr int log_category_of_setting[] = {
    log_general, log_sip,  log_media,     log_app,        log_email, log_webserver, log_register, log_snmp,
    log_ldap,    log_config, log_trunk,   log_soap,       log_tftp,  log_webclient, log_pstn,     log_tls,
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
    case setting::log_filename:
        set_log_file_name(ctrl_read_registry(id));
        break;
    case setting::log_length:
        set_log_entries_limit(value.to_int());
        break;
    case setting::log_keep:
        // The log writer keeps its own copy so it never waits for this lock.
        set_log_keep_days(value.to_int());
        break;
    case setting::ip_routing_list:
        update_ip_routing_list(value);
        break;
    case setting::codec_preference: {
        mutex_hold hold(srv_run_mutex, "ctrl_write_registry", __LINE__);
        load_codec_preference();
        break;
    }
    case setting::syslog_server_ip:
        set_syslog_server(ctrl_read_registry(id));
        break;
    case setting::write_cobjs_to_fs:
        cobjs.set_persistent(value.equals("true"));
        break;
    case setting::write_legs_to_fs:
        legs.set_persistent(value.equals("true"));
        break;
    default:
        break;
    }
}

// ---- MD5, for the digest form in which pw_pass is stored -------------------

struct md5_state {
    uint32_t h[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
};

uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

void md5_block(md5_state& s, const unsigned char* p) {
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t w[16];
    for (int i = 0; i < 16; i++)
        w[i] = static_cast<uint32_t>(p[4 * i]) | static_cast<uint32_t>(p[4 * i + 1]) << 8 |
               static_cast<uint32_t>(p[4 * i + 2]) << 16 | static_cast<uint32_t>(p[4 * i + 3]) << 24;
    uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + k[i] + w[g], r[i]);
        a = t;
    }
    s.h[0] += a;
    s.h[1] += b;
    s.h[2] += c;
    s.h[3] += d;
}

}  // namespace

str settings_md5_hex(const str& text) {
    md5_state s;
    const unsigned char* p = text.udata();
    int n = text.length();
    int i = 0;
    for (; i + 64 <= n; i += 64) md5_block(s, p + i);
    unsigned char tail[128] = {};
    int rest = n - i;
    if (rest > 0) std::memcpy(tail, p + i, static_cast<size_t>(rest));
    tail[rest] = 0x80;
    int tail_length = rest < 56 ? 64 : 128;
    uint64_t bits = static_cast<uint64_t>(n) * 8u;
    for (int b = 0; b < 8; b++) tail[tail_length - 8 + b] = static_cast<unsigned char>(bits >> (8 * b));
    md5_block(s, tail);
    if (tail_length == 128) md5_block(s, tail + 64);
    static const char digits[] = "0123456789abcdef";
    char out[32];
    for (int w = 0; w < 4; w++)
        for (int b = 0; b < 4; b++) {
            unsigned byte = (s.h[w] >> (8 * b)) & 0xffu;
            out[w * 8 + b * 2] = digits[byte >> 4];
            out[w * 8 + b * 2 + 1] = digits[byte & 15];
        }
    return str(out, 32);
}

void ctrl_write_registry(int id, const str& value, bool save) {
    if (id < 0 || id >= setting_count) return;
    bool changed = false;
    {
        mutex_hold hold(registry_mutex, "ctrl_write_registry", __LINE__);
        if (!setting_values[id].equals(value)) {
            setting_values[id] = value;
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
            if (log_enabled(log_general, 0))
                log_add_message(log_general, 0, str("Could not get random bytes for an administrator password"),
                                str::null);
            return false;
        }
        for (ssize_t i = 0; i < got && have < password_length; i++)
            if (pool[i] < 256 - 256 % alphabet_size) password[have++] = alphabet[pool[i] % alphabet_size];
    }
    str clear_text(password, password_length);
    std::memset(password, 0, sizeof password);

    ctrl_write_registry(setting::pw_pass, settings_md5_hex(clear_text), true);

    str user = ctrl_read_registry(setting::pw_user);
    str note = str_format("Administrator login for the web interface\r\nuser: %s\r\npassword: %s\r\n", &user,
                          &clear_text);
    str file_name(admin_password_file_name);
    bool written = write_file(note, file_name, true);
    if (log_enabled(log_general, 0)) {
        str message = written ? str_format("The administrator had no password; a new one is in %s", &file_name)
                              : str_format("The administrator had no password; a new one was set but %s could not "
                                           "be written: clear pw_pass in the settings file and restart",
                                           &file_name);
        log_add_message(log_general, 0, message, str::null);
    }
    return true;
}
