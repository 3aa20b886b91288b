// The software update: the signed list, the checked downloads and the
// staged installation that leaves the previous file in place on failure.
#include "provisioning/software_update.h"

#include <sys/stat.h>

#include "core/file.h"
#include "core/log.h"
#include "core/log_helpers.h"
#include "core/xml.h"
#include "net/bytes.h"
#include "provisioning/web_client.h"
#include "security/hash.h"
#include "security/signatures.h"
#include "settings/settings_registry.h"
#include "webfiles/web_file_store.h"

std::list<update_entry> update_list;

namespace {

const char* const os_name = "Tarvelo mini";
// The list waiting for its signature, and the URL it came from.
str pending_list, pending_url;

bool is_https(const str& url) { return url.left(8) == "https://"; }

// Whether a name from the list may be written or removed: below the
// working directory, never through "..", never absolute.
bool is_update_name(const str& name) { return is_safe_file_name(name) && name.trim(str(" \t\r\n")) == name; }

void read_list(const str& text) {
    xml_element root(text, xml_element::document);
    if (!(root.tag() == "update-list")) return;
    bool file_accepted = false;
    str rest = root.body();
    while (!rest.empty()) {
        xml_element e(xml_cut_element(rest), xml_element::fragment);
        str os = e.attribute(str("os"));
        if (!os.empty() && !(os == os_name)) continue;
        update_entry entry;
        entry.tag = e.tag();
        entry.name = e.attribute(str("name"));
        if (e.tag() == "file") {
            str condition = e.attribute(str("condition"));
            if (!condition.empty() && file_type(condition) != str::c_dir) continue;
            entry.link = e.attribute(str("link"));
            entry.hash = e.attribute(str("hash"));
            entry.rename = e.attribute(str("rename"));
            entry.type = e.attribute(str("type"));
        } else if (!(e.tag() == "delete")) {
            continue;
        }
        if (!is_update_name(entry.name) || (!entry.rename.empty() && !is_update_name(entry.rename))) {
            log_line(log_webclient, level_error, "software update error: file name %s is outside the root",
                     &entry.name);
            continue;
        }
        if (entry.tag == "file") {
            if (!is_https(entry.link)) {
                log_line(log_webclient, level_error, "software update error: %s is not an HTTPS link", &entry.link);
                continue;
            }
            file_accepted = true;
        }
        update_list.push_back(entry);
    }
    if (!file_accepted)
        log_line(log_webclient, level_error, "software update error: your OS %S is not part of swupdate process",
                 os_name);
}

// Moves the new file into place; the previous one goes to rename first
// and comes back when the new one cannot take its place.
bool install(const update_entry& entry, const str& body) {
    str staged = entry.name + str(".update");
    if (!write_file(body, staged, false)) {
        log_line(log_webclient, level_error, "software update error: Could not write %s", &staged);
        remove_file(staged, 1);
        return false;
    }
    if (entry.type == "executable") {
        log_line(log_general, level_verbose, "Changing the permission to executable for file %s", &entry.name);
        struct stat st;
        str path = staged;
        if (lstat(path.c_str(), &st) != 0 || chmod(path.c_str(), (st.st_mode & 07777) | 0111) != 0) {
            log_line(log_webclient, level_error, "software update error: Could not change the permission for file %s",
                     &entry.name);
            remove_file(staged, 1);
            return false;
        }
    }
    bool kept = false;
    if (!entry.rename.empty() && file_type(entry.name) == str::c_file) {
        log_line(log_webclient, level_verbose, "Renaming %s as %s", &entry.name, &entry.rename);
        if (!rename_file(entry.name, entry.rename)) {
            remove_file(staged, 1);
            return false;
        }
        kept = true;
    }
    if (!rename_file(staged, entry.name)) {
        if (kept) {
            log_line(log_webclient, level_error, "Reverting back %s to %s", &entry.rename, &entry.name);
            rename_file(entry.rename, entry.name);
        }
        remove_file(staged, 1);
        return false;
    }
    return true;
}

}  // namespace

void start_software_update(const str& url) {
    log_line(log_webclient, level_error, "Performing software upgrade based on %s", &url);
    // The list names what is written where: it comes only from a server
    // whose certificate checks out, and is signed besides.
    if (!is_https(url)) {
        log_line(log_webclient, level_error, "software update error: the update list must be fetched over HTTPS");
        return;
    }
    pending_url = url;
    http_get_url(str(), url, update_list_received);
}

void update_list_received(const str&, const str&, const str&, int status, const str& body, const str&, bool trusted) {
    if (status < 200 || status > 299) {
        log_line(log_webclient, level_error, "software update error: received code %d.", status);
        return;
    }
    if (!trusted) {
        log_line(log_webclient, level_error,
                 "software update error: the update list did not come whole from a "
                 "verified server");
        return;
    }
    pending_list = body;
    http_get_url(str("signature"), pending_url + str(".sig"), update_signature_received);
}

void update_signature_received(const str&, const str&, const str&, int status, const str& body, const str&,
                               bool trusted) {
    str list = pending_list;
    pending_list.clear();
    if (status < 200 || status > 299 || !trusted ||
        !verify_signature(ctrl_read_registry(setting::update_public_key), list,
                          base64_decode(body.trim(str(" \t\r\n"))))) {
        log_line(log_webclient, level_error, "software update error: the update list is not signed by the update key");
        return;
    }
    if (!update_list.empty()) {
        int pending = static_cast<int>(update_list.size());
        log_line(log_webclient, level_error, "There are still %d download links pending, removing them.", pending);
        update_list.clear();
    }
    read_list(list);
    process_update_list();
}

void process_update_list() {
    while (!update_list.empty()) {
        update_entry& entry = update_list.front();
        if (entry.tag == "file") {
            log_line(log_webclient, level_notice, "Software update: Sending request for file %s", &entry.link);
            http_get_url(entry.link, entry.link, update_file_received);
            return;
        }
        str name = entry.name;
        update_list.pop_front();
        log_line(log_webclient, level_notice, "Software update: Removing file %s", &name);
        remove_file(name);
    }
    log_line(log_webclient, level_error,
             str("Software update finished. If there were no errors, changes will be completed after the Tarvelo "
                 "restart"));
}

void update_file_received(const str& context, const str&, const str&, int status, const str& body, const str&,
                          bool trusted) {
    update_entry entry;
    bool found = false;
    while (!update_list.empty() && !found) {
        entry = update_list.front();
        update_list.pop_front();
        found = entry.link == context;
    }
    if (!found) {
        process_update_list();
        return;
    }
    if (status < 200 || status > 299 || !trusted) {
        log_line(log_webclient, level_error, "software update error: Received error code %d for file %s", status,
                 &entry.link);
    } else {
        str computed = bytes_to_hex(sha256(body), false);
        if (entry.hash.empty() || !(entry.hash == computed)) {
            log_line(log_webclient, level_error,
                     "software update error: SHA-256 fingerprint did not match for file %s. Calculated %s, Received %s",
                     &entry.link, &computed, &entry.hash);
        } else if (install(entry, body)) {
            log_line(log_webclient, level_verbose, "Installed %s", &entry.name);
        }
    }
    process_update_list();
}
