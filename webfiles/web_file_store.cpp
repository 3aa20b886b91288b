// Look-ups in the web file store: the customised copies (rows of webpages),
// the web folder on disk and the built-in files, in that order. Keeps no
// state of its own, except the public files that may be answered without
// the control side's lock; every other look-up reads the table and the
// disk anew. Control side: callers hold ctrl_run_mutex, except for
// find_current_public_file.
#include "webfiles/web_file_store.h"

#include <sys/stat.h>

#include <cstdint>
#include <map>

#include "core/file.h"
#include "core/log_helpers.h"
#include "core/mutex.h"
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

// A public file's answer and what it was drawn from: the table's revision
// and the disk file's state (none: the built-in file answered).
struct public_file {
    str text;
    str last_modified;
    uint64_t revision = 0;
    bool on_disk = false;
    struct stat disk {};
};

// Immortal, like the other locks and maps that threads use until the end.
mutex& public_files_mutex = *new mutex;
std::map<str, public_file>& public_files = *new std::map<str, public_file>;
// Bounds of what is remembered; beyond them a file is read each time.
constexpr size_t public_files_most = 256;
constexpr int public_file_longest = 1048576;

// The disk file's state; false when it has none. A name with a backslash
// (which the disk look-up turns round) is never remembered.
bool disk_state(const str& name, struct stat& out) {
    str path = http_dir + name;
    return stat(path.c_str(), &out) == 0;
}

bool same_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mode == b.st_mode &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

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

str get_public_web_file(const str& name, str& last_modified) {
    ctrl_run_mutex.must_own("get_public_web_file", __LINE__);
    public_file file;
    file.revision = webpages.revision.load();
    bool rememberable = is_safe_file_name(name) && name.find("\\") < 0;
    if (rememberable) file.on_disk = disk_state(name, file.disk);
    str text = get_web_file(name, last_modified, 0, 0);
    if (!rememberable || text.empty() || text.length() > public_file_longest || system_copy(name)) return text;
    // A file that changed while it was read is read again next time.
    struct stat after {};
    bool on_disk = disk_state(name, after);
    if (on_disk != file.on_disk || (on_disk && !same_state(after, file.disk))) return text;
    file.text = text;
    file.last_modified = last_modified;
    mutex_hold hold(public_files_mutex, "get_public_web_file", __LINE__);
    if (public_files.size() >= public_files_most && !public_files.count(name)) public_files.clear();
    public_files[str_own_copy(name)] = file;
    return text;
}

bool find_current_public_file(const str& name, str& text, str& last_modified) {
    public_file file;
    {
        mutex_hold hold(public_files_mutex, "find_current_public_file", __LINE__);
        auto entry = public_files.find(name);
        if (entry == public_files.end()) return false;
        file = entry->second;
    }
    if (file.revision != webpages.revision.load()) return false;
    struct stat now {};
    bool on_disk = disk_state(name, now);
    if (on_disk != file.on_disk || (on_disk && !same_state(now, file.disk))) return false;
    text = file.text;
    last_modified = file.last_modified;
    return true;
}
