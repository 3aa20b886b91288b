// Applies configuration documents to the settings and tables. Runs on the
// control side under ctrl_run_mutex; a document from an untrusted source
// never changes credentials or log targets.
#include "db/config_pull.h"

#include <sys/stat.h>

#include <map>

#include "core/file.h"
#include "core/log.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "core/xml.h"
#include "db/config_backup.h"
#include "db/db_table.h"
#include "db/settings_file.h"
#include "db/tables.h"
#include "settings/settings_registry.h"

namespace {

// Settings that a document from an untrusted source may not change: the
// credentials and their policy, the access lists, and the places the system
// writes its logs, records and mail through (which would leak or plant data).
bool protected_setting(int id) {
    switch (id) {
    case setting::log_filename:
    case setting::ip_snmp_community:
    case setting::pw_user:
    case setting::pw_pass:
    case setting::pw_trusted:
    case setting::password_policy:
    case setting::allow_empty_passwords:
    case setting::soap_trusted_ip:
    case setting::snmp_trusted_ip:
    case setting::cdr_file_name:
    case setting::record_location:
    case setting::email_pass:
    case setting::email_smtp:
    case setting::syslog_server_ip: return true;
    default: return false;
    }
}

bool protected_table(const db_table& table) { return &table == &accesslist || &table == &certificates; }

// Password and PIN columns: password, web_pass, reg_pass, prov_pass, pin, mb_pin, ...
bool protected_column(const str& column) {
    str lower = column.to_lower();
    if (lower.find("pass") >= 0) return true;
    return lower.length() >= 3 && lower.right(3).equals("pin");
}

void log_skipped(const str& what) {
    if (log_enabled(log_config, level_error))
        log_add_message(log_config, level_error,
                        str_format("Configuration: Skipped %s from a source that is not trusted", &what), str::null);
}

// The element name without a namespace prefix.
str local_name(const str& tag) {
    for (int i = tag.length() - 1; i >= 0; i--)
        if (tag.at(i) == ':') return tag.substr(i + 1);
    return tag;
}

bool is_element(const xml_element& e, const char* name) { return local_name(e.tag()).equals_nocase(name); }

// Returns true when a setting was stored.
bool apply_set_setting(const xml_element& e, bool trusted) {
    str name = e.attribute(str("name"));
    // The export writes reserved ids with an empty name; they hold nothing.
    if (name.empty()) return false;
    int id = find_setting(name);
    if (id == no_setting) return false;
    if (!trusted && protected_setting(id)) {
        log_skipped(str_format("the setting %s", &name));
        return false;
    }
    ctrl_write_registry(id, e.text(), false);
    return true;
}

void apply_delete_table(const xml_element& e, bool trusted) {
    str name = e.attribute(str("table"));
    if (!is_table_name(name)) return;
    db_table& table = table_by_name(name);
    if (!trusted && protected_table(table)) {
        log_skipped(str_format("the deletion of table %s", &name));
        return;
    }
    table.delete_all();
}

void apply_set_entry(const xml_element& e, bool trusted) {
    str name = e.attribute(str("table"));
    if (!is_table_name(name)) return;
    db_table& table = table_by_name(name);
    if (!trusted && protected_table(table)) {
        log_skipped(str_format("table %s", &name));
        return;
    }
    str row_text = e.attribute(str("row"));
    int row = row_text.to_int();
    // Longer digit runs would wrap into some other row's number.
    if (!row_text.is_integer() || row_text.length() > 10 || row < 1 || row > db_table::max_row) return;

    // Cells in ascending column order, a later Column of the same name
    // replacing an earlier one; no usable Column deletes the row.
    std::map<str, str> cells;
    bool skipped = false;
    str rest = e.body();
    while (!rest.empty()) {
        xml_element column(xml_cut_element(rest), xml_element::fragment);
        if (!is_element(column, "Column")) continue;
        str column_name = column.attribute(str("name"));
        if (column_name.empty()) continue;
        if (!trusted && protected_column(column_name)) {
            skipped = true;
            continue;
        }
        cells[column_name] = column.text();
    }
    if (skipped) log_skipped(str_format("the passwords of row %d of table %s", row, &name));
    if (cells.empty()) {
        // Only password cells were given: leave the row alone rather than delete it.
        if (!skipped) table.delete_row(row);
        return;
    }
    for (const auto& cell : cells) table.set(row, cell.first, cell.second, db_table::in_memory, db_table::notify);
    table.write_row(row, true);
}

bool is_plain_directory(const str& path) {
    struct stat st;
    str p = path;
    return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns true when a setting was stored.
bool apply_config(const str& body, bool trusted) {
    bool stored = false;
    str rest = body;
    while (!rest.empty()) {
        xml_element e(xml_cut_element(rest), xml_element::fragment);
        if (e.tag().empty()) continue;
        if (is_element(e, "SetSetting")) {
            if (apply_set_setting(e, trusted)) stored = true;
        } else if (is_element(e, "DeleteTable")) {
            apply_delete_table(e, trusted);
        } else if (is_element(e, "SetEntry")) {
            apply_set_entry(e, trusted);
        } else if (is_element(e, "DeleteDirectory")) {
            if (trusted)
                delete_directory_files(e.text());
            else
                log_skipped(str("a DeleteDirectory"));
        }
        // Other elements are ignored.
    }
    return stored;
}

}  // namespace

void on_config_available(const str& url, const str& headers, const str& cookies, int status, const str& content,
                         const str& content_type, bool trusted) {
    (void)url;
    (void)headers;
    (void)cookies;
    (void)content_type;
    ctrl_run_mutex.must_own("on_config_available", __LINE__);
    if (status < 200 || status > 299) {
        if (log_enabled(log_webserver, level_warning))
            log_add_message(log_webserver, level_warning,
                            str_format("Loading Configuration: Server returned %d", status), str::null);
        return;
    }
    bool stored = false;
    str rest = content;
    while (!rest.empty()) {
        xml_element top(xml_cut_element(rest), xml_element::fragment);
        if (is_element(top, "Config") && apply_config(top.body(), trusted)) stored = true;
    }
    // One save for the whole document instead of one per setting: the same
    // file in the end, without rewriting and syncing it hundreds of times.
    if (stored) save_config();
}

void delete_directory_files(const str& path) {
    if (path.empty() || path.at(0) == '/') return;
    for (int i = 0;; i++) {
        str part = path.field(i, '/');
        if (part == "..") return;
        if (path.fields_from(i + 1, '/').empty()) break;
    }
    // The directory itself must not be a link: removal stays below the root.
    if (!is_plain_directory(path)) return;
    str listing = list_directory(path, false);
    while (!listing.empty()) {
        str entry = listing.cut_line();
        if (entry.empty()) continue;
        str full = path + "/" + entry;
        struct stat st;
        str p = full;
        if (lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (entry.at(0) != '.') delete_directory_files(full);
        } else {
            // A link is removed itself, never what it points to.
            remove_file(full, 1);
        }
    }
}

void restore_config_archive(const str& content) { restore_config(content, true); }
