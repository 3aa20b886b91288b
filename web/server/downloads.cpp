// The files answered before any session work: content held for one fetch,
// the TFTP folder's files for phones (and the files they put), recordings
// and pictures, the bar images. The TFTP folder holds the settings and
// logs that phones put there, so it is no public folder: a file goes to a
// phone that an anonymous provisioning template covers or that proves who
// it is, and to the system administrator.
#include "web/server/downloads.h"

#include <algorithm>

#include "core/bitmap.h"
#include "core/file.h"
#include "core/log_helpers.h"
#include "core/str_format.h"
#include "db/account_identity.h"
#include "db/session_level.h"
#include "db/tables.h"
#include "db/web_objects.h"
#include "provisioning/definitions.h"
#include "settings/branding.h"
#include "settings/settings_registry.h"
#include "web/server/file_server.h"
#include "web/server/http_answers.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/web_routes.h"
#include "web/server/web_sessions.h"
#include "webfiles/web_file_store.h"

download_source_table download_sources;

namespace {

// The product name: the realm of the Basic challenge.
constexpr int product_name_text = 190;
http_session* logged_in_session(http_connection& c) {
    http_session* s = bound_session(c);
    return s && s->level >= level_administrator && s->level < level_login ? s : nullptr;
}

bool is_regular_file(const str& path) { return file_type(path) == str::c_file; }

// The name is covered by a provisioning template that asks nobody for
// credentials over this connection's protocol.
bool anonymous_template_covers(const http_connection& c, const str& name) {
    bool authentication_required = false;
    str found = find_pnp_template(name.field(0, '?'), str(c.tls_flag ? "https" : "http"), authentication_required);
    return !found.empty() && !authentication_required;
}

enum device_check { device_known, device_without_credentials, device_refused };

// Whether the request speaks for a device: a client certificate bound to an
// account, or Basic credentials (header, else the argument "authorization")
// of an account. A request that offers nothing costs nothing; a wrong
// password pays the usual pause, with the lock released.
device_check check_device(http_connection& c, http_request& r) {
    str authorization = get_header_value(r.headers, str("Authorization"), ':', str::lws);
    if (authorization.empty()) {
        auto argument = r.arguments.find("authorization");
        if (argument != r.arguments.end()) authorization = argument->second;
    }
    bool by_certificate = c.tls_flag && !c.tls_state.client_certificate_name.empty();
    if (authorization.empty() && !by_certificate) return device_without_credentials;
    int user = 0, domain = 0;
    if (authenticate_request(c, r.headers, authorization, user, domain, true) && user > 0) return device_known;
    return authorization.empty() ? device_without_credentials : device_refused;
}

// The name of the file a phone asks for: after "tftp", else the whole path.
str phone_file_name(const http_request& r) {
    if (r.first_segment == "tftp") return r.path.substr(r.first_segment.length()).trim_left('/');
    return r.path.trim('/');
}

// A PUT of a phone: stored only for an authenticated device, with writing
// enabled, under a safe name and within the size cap; every refusal is an
// error answer, so the phone knows that nothing was stored.
void store_phone_file(http_connection& c, http_request& r, const str& name) {
    // The body may hold the phone's passwords: only its size is logged.
    if (log_enabled(log_tftp, level_detail))
        log_add_message(log_tftp, level_detail, str_format("PnP: Receive %s:", &name),
                        str_format("%d bytes", r.body.length()));
    if (ctrl_read_registry(setting::tftp_write) != "true") {
        send_error_page(c, str("403 Forbidden"), str("Phones may not write files"), str());
        return;
    }
    if (!is_safe_file_name(name)) {
        send_error_page(c, str("400 Bad Request"), str("Invalid file name"), str());
        return;
    }
    if (r.body.length() > max_phone_upload) {
        send_error_page(c, str("413 Payload Too Large"), str("The file is too large"), str());
        return;
    }
    if (check_device(c, r) != device_known) {
        send_401_basic(c, product_string(product_name_text));
        return;
    }
    str path = str("tftp/") + name;
    // Owner-only, so that TFTP, which asks nobody for credentials, does not
    // hand it to everybody.
    if (!write_file(r.body, path, true)) {
        log_line(log_tftp, level_error, "PnP: Could not write %s", &path);
        send_error_page(c, str("500 Internal Server Error"), str("The file could not be stored"), str());
        return;
    }
    send_200_response(c, str(), str(), str(), false);
}

// The decimal number at position i of the name, i moved past it; -1 when
// no digit is there.
int number_at(const str& name, int& i) {
    int value = -1;
    while (i < name.length() && name.at(i) >= '0' && name.at(i) <= '9' && value < 100000000)
        value = (value < 0 ? 0 : value * 10) + (name.at(i++) - '0');
    return value;
}

// The account in the names the voice applications give their recordings:
// name12.wav, ringback12.wav, att12.wav, ivr12.wav, pag12.wav,
// extensions12.jpg, personal12-3.wav, att3_12.wav and acd3_12.wav.
int account_of_recording_name(const str& name) {
    for (const char* prefix : {"name", "ringback", "att", "ivr", "pag", "extensions", "personal", "acd"}) {
        str p(prefix);
        if (name.left(p.length()) != p) continue;
        int i = p.length();
        int first = number_at(name, i);
        if (first < 0) continue;
        str rest = name.substr(i);
        if (p == "personal") return rest.left(1) == "-" ? first : 0;
        if ((p == "att" || p == "acd") && rest.left(1) == "_") {
            i++;
            int account = number_at(name, i);
            return account >= 0 && name.substr(i) == ".wav" ? account : 0;
        }
        if (p != "acd" && rest == (p == "extensions" ? ".jpg" : ".wav")) return first;
    }
    return 0;
}

}  // namespace

str render_letter_bars_bmp(const str& text) {
    if (text.length() > max_bar_image_columns) return str();
    int height = 1;
    for (int i = 0; i < text.length(); i++) height = std::max(height, (text.at(i) - 97) & 255);
    bitmap image;
    image.create(text.length(), height, 4);
    image.set_palette(0, 255, 255, 255);
    image.set_palette(1, 0, 0, 0);
    image.set_palette(2, 0, 0, 255);
    image.set_palette(3, 0, 255, 0);
    for (int x = 0; x < text.length(); x++) {
        int bar = text.at(x) - 97;
        if (bar >= 1 && bar <= height) image.vline(x, 0, x == 0 ? 2 : 3, bar);
    }
    return image.to_bmp();
}

int recording_account(const str& file) {
    if (file.left(11) != "recordings/") return 0;
    if (int row = messages.find("filename", file)) return messages.get_int(row, "user");
    str name = file.substr(11);
    if (int account = account_of_recording_name(name)) return users.has_row(account) ? account : 0;
    // A picture that an extension's setting names.
    if (int row = extensions.find("picture", str("http://{x-pre-http}/images/") + name))
        return users.find("type", str("extensions"), "id", str(row, 0));
    return 0;
}

bool serve_tftp_file(http_connection& c, http_request& r) {
    if (!is_regular_file(r.path)) return false;
    int size = file_size(r.path);
    if (size <= 0 || size > max_whole_tftp_file) return false;
    http_session* s = logged_in_session(c);
    bool administrator = s && s->level == level_administrator;
    if (!administrator && !anonymous_template_covers(c, r.path.substr(r.first_segment.length() + 1))) return false;
    str content = load_file(r.path, 1);
    if (content.empty()) return false;
    send_200_response(c, content, content_type_of_file(r.path), str(), true);
    return true;
}

bool serve_recording(http_connection& c, http_request& r) {
    str file = str("recordings/") + r.path.substr(r.first_segment.length() + 1).field(0, '/');
    http_session* s = logged_in_session(c);
    if (!s || file.length() == 11) return false;
    if (s->level != level_administrator) {
        int account = recording_account(file);
        if (!account || user_domain(account) != s->get(str("domain")).to_int()) return false;
    }
    str content = load_file(file, 1);
    if (content.empty()) return false;
    send_200_response(c, content, content_type_of_file(r.path), str(), true);
    return true;
}

bool serve_bar_image(http_connection& c, http_request& r) {
    str text = r.path.substr(r.first_segment.length()).trim_left('/').field(0, '/').trim_left('.').field(0, '.');
    if (text.length() > max_bar_image_columns) return false;
    send_200_response(c, render_letter_bars_bmp(text), str("image/bmp"), str(), true);
    return true;
}

bool serve_phone_file(http_connection& c, http_request& r) {
    str name = phone_file_name(r);
    if (r.method == "PUT") {
        store_phone_file(c, r, name);
        return true;
    }
    str path = str("tftp/") + name;
    if (is_safe_file_name(name) && is_regular_file(path)) {
        device_check device = anonymous_template_covers(c, name) ? device_known : check_device(c, r);
        if (device == device_known && send_file_download(c, path, str("application/octet-stream"))) return true;
        // A phone may prove who it is only where the credentials are safe.
        if (device != device_known && basic_credentials_allowed(c)) {
            send_401_basic(c, product_string(product_name_text));
            return true;
        }
    }
    return web_routes.handle_provisioning_request && web_routes.handle_provisioning_request(c, r);
}
