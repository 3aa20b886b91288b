// Look-ups in the web file store: the customised copies (rows of webpages),
// the web folder on disk and the built-in files, in that order. Keeps no
// state of its own; every look-up reads the table and the disk anew.
// Control side: callers hold ctrl_run_mutex.
#include "webfiles/web_file_store.h"

#include "core/file.h"
#include "core/log_helpers.h"
#include "core/side_locks.h"
#include "core/str_format.h"
#include "db/tables.h"
#include "webfiles/embedded_files.h"

str http_dir("html/");

namespace {

const str byte_order_mark("\xEF\xBB\xBF");

str drop_byte_order_mark(const str& text) { return text.left(3) == byte_order_mark ? text.substr(3) : text; }

// The copy of one user, whichever domain its row names.
int user_copy(const str& name, int user) { return webpages.find("name", name, "user", str(user, 0)); }

// The copy of one domain, for all its users.
int domain_copy(const str& name, int domain) {
    return webpages.find("name", name, "domain", str(domain, 0), "user", str());
}

// The copy for the whole system; its user column is not looked at.
int system_copy(const str& name) { return webpages.find("name", name, "domain", str()); }

// A row ends the search even with empty content.
str row_text(int row, str& last_modified) {
    last_modified = webpages.get(row, "timestamp");
    return webpages.get(row, "content");
}

// The file under http_dir; an unsafe name never reaches the disk, and an
// empty or unreadable file counts as missing.
str disk_file(const str& name) {
    if (!is_safe_file_name(name)) return str();
    return load_file(http_dir + name, 1);
}

void log_not_found(const str& name) { log_line(log_webserver, level_event, "Web Server: File %s not found", &name); }

}  // namespace

// __DATE__ is "Mmm dd yyyy" with a blank before a one-digit day, __TIME__
// "hh:mm:ss"; the rows' form puts a comma after the month and no padding.
str build_time_text() {
    static const str text = [] {
        str date(__DATE__);
        str month = date.left(3);
        int day = date.substr(4, 2).trim(' ').to_int();
        str year = date.substr(7);
        str time(__TIME__);
        return str_format("%s, %d %s %s GMT", &month, day, &year, &time);
    }();
    return text;
}

bool is_safe_file_name(const str& name) {
    str trimmed = name.trim(str(" \t\r\n"));
    if (trimmed.empty()) return false;
    // A drive or device name ("c:x").
    if (!trimmed.field(1, ':').empty()) return false;
    char first = trimmed.at(0);
    if (first == '/' || first == '\\' || first == '.') return false;
    return trimmed.find("..") < 0;
}

str get_file2(const str& name, str& last_modified, int domain, int user) {
    ctrl_run_mutex.must_own("get_file2", __LINE__);
    if (domain && user) {
        if (int row = user_copy(name, user)) return row_text(row, last_modified);
    }
    if (domain) {
        if (int row = domain_copy(name, domain)) return row_text(row, last_modified);
    }
    if (int row = system_copy(name)) return row_text(row, last_modified);
    str text = disk_file(name);
    if (text.empty()) text = find_embedded_file(name);
    if (!text.empty()) {
        last_modified = build_time_text();
        return text;
    }
    log_not_found(name);
    last_modified.clear();
    return str();
}

str get_web_file(const str& name, str& last_modified, int domain, int user) {
    return drop_byte_order_mark(get_file2(name, last_modified, domain, user));
}

str get_web_file(const str& name) {
    str last_modified;
    return get_web_file(name, last_modified, 0, 0);
}

str get_domain_web_file(const str& name, int domain) {
    if (domain) {
        int row = domain_copy(name, domain);
        if (!row) row = system_copy(name);
        if (row) return webpages.get(row, "content");
    }
    str text = disk_file(name);
    if (!text.empty()) return text;
    text = drop_byte_order_mark(find_embedded_file(name));
    if (!text.empty()) return text;
    log_not_found(name);
    return str();
}

void delete_file(const str& name, int domain, int user) {
    ctrl_run_mutex.must_own("delete_file", __LINE__);
    if (domain && user) {
        if (int row = user_copy(name, user)) {
            webpages.delete_row(row);
            return;
        }
    }
    // With a domain given the system's copy stays.
    int row = domain ? domain_copy(name, domain) : system_copy(name);
    if (row) webpages.delete_row(row);
}
