// The classic tar writer and the block checks of its readers. Archives are
// whole byte strings in memory; sizes are handled in 64 bits and refused
// when they exceed what a string holds, and a reader never reads past the end.
#include "db/tar_archive.h"

#include <sys/stat.h>

#include <ctime>

#include "core/file.h"
#include "core/log.h"
#include "core/str_format.h"

namespace {

constexpr int block_size = 512;

// digits octal digits of value, most significant first.
void put_octal(char* p, uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; i--) {
        p[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
}

unsigned header_sum(const unsigned char* p) {
    unsigned sum = 0;
    for (int i = 0; i < block_size; i++) sum += (i >= 148 && i < 156) ? 0x20u : p[i];
    return sum;
}

str make_header(const str& name, const char* mode, uint64_t size, int64_t time_stamp, char type) {
    str header(static_cast<unsigned char>(0), block_size);
    char* p = header.writable_data();
    const char* n = name.data();
    for (int i = 0; i < name.length() && i < 100; i++) p[i] = n[i];
    for (int i = 0; i < 7; i++) p[100 + i] = mode[i];
    put_octal(p + 108, 500, 7);
    put_octal(p + 116, 100, 7);
    put_octal(p + 124, size, 11);
    put_octal(p + 136, static_cast<uint64_t>(time_stamp < 0 ? 0 : time_stamp), 11);
    for (int i = 0; i < 8; i++) p[148 + i] = ' ';
    p[156] = type;
    unsigned sum = header_sum(reinterpret_cast<unsigned char*>(p));
    put_octal(p + 148, sum, 6);
    p[154] = 0;
    return header;
}

void log_refusal(const char* format, const str& name) {
    if (log_enabled(log_general, level_always))
        log_add_message(log_general, level_always, str_format(format, &name), str());
}

}  // namespace

tar_archive::tar_archive() : time_stamp(static_cast<int64_t>(::time(nullptr))), size_limit(0) {}

void tar_archive::add_directory(const str& name) {
    str full = name + "/";
    if (full.length() > 100) {
        refused = true;
        return;
    }
    if (size_limit > 0 && int64_t(content.length()) + block_size > size_limit) {
        refused = true;
        if (log_enabled(log_webserver, level_event))
            log_add_message(log_webserver, level_event,
                            str("tar: Cannot add file because it would exceed the total size"), str());
        return;
    }
    content += make_header(full, "0040755", 0, time_stamp, '5');
}

void tar_archive::add_file(const str& name, const str& data) {
    // Names that do not fit the header, or that readers would refuse, are
    // left out rather than cut short.
    if (name.empty() || name.length() > 98) {
        refused = true;
        if (log_enabled(log_webserver, level_event))
            log_add_message(log_webserver, level_event,
                            str_format("tar: Cannot add file %s, the name is too long", &name), str());
        return;
    }
    int64_t padding = data.length() % block_size ? block_size - data.length() % block_size : 0;
    int64_t total = int64_t(content.length()) + block_size + data.length();
    if ((size_limit > 0 && total > size_limit) || total + padding + 2 * block_size > 0x7FFFFFFF) {
        refused = true;
        if (log_enabled(log_webserver, level_event))
            log_add_message(log_webserver, level_event,
                            str("tar: Cannot add file because it would exceed the total size"), str());
        return;
    }
    content += make_header(name, "0100644", static_cast<uint64_t>(data.length()), time_stamp, '0');
    content += data;
    if (padding) content += str(static_cast<unsigned char>(0), static_cast<int>(padding));
}

void tar_archive::add_disk_file(const str& path) {
    str data = load_file(path, 1);
    if (!data.empty()) add_file(path, data);
}

void tar_archive::add_tree(const str& dir) {
    add_directory(dir);
    str listing = list_directory(dir, false);
    while (!listing.empty()) {
        str entry = listing.cut_line();
        if (entry.empty()) continue;
        str path = dir + "/" + entry;
        struct stat st;
        str c = path;
        if (lstat(c.c_str(), &st) != 0) continue;
        // A link could point out of the tree or back into it.
        if (S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode))
            add_tree(path);
        else if (S_ISREG(st.st_mode))
            add_disk_file(path);
    }
}

str tar_archive::finish() const {
    if (size_limit > 0 && int64_t(content.length()) + 2 * block_size > size_limit) return str();
    str out = content;
    out += str(static_cast<unsigned char>(0), 2 * block_size);
    return out;
}

str tar_entry_name(const str& block) {
    int n = block.length() < 99 ? block.length() : 99;
    const unsigned char* p = block.udata();
    for (int i = 0; i < n; i++) {
        if (p[i] == 0) return i == 0 ? str() : block.substr(0, i);
        if (p[i] <= 32 || p[i] >= 128) return str();
    }
    return str();
}

int64_t tar_parse_octal(const str& text) {
    int64_t value = 0;
    const char* p = text.data();
    for (int i = 0; i < text.length(); i++) {
        if (p[i] == ' ')
            value *= 8;
        else if (p[i] >= '0' && p[i] <= '7')
            value = value * 8 + (p[i] - '0');
        else
            return -1;
        if (value > (int64_t(1) << 40)) return -1;  // far beyond anything a string holds
    }
    return value;
}

bool tar_checksum_ok(const str& block) {
    if (block.length() < block_size) return false;
    const unsigned char* p = block.udata();
    // The stored value: octal digits after optional spaces, ended by a zero
    // byte, a space or the end of the field.
    int64_t stored = 0;
    int i = 148, digits = 0;
    while (i < 156 && p[i] == ' ') i++;
    for (; i < 156 && p[i] >= '0' && p[i] <= '7'; i++, digits++) stored = stored * 8 + (p[i] - '0');
    if (digits == 0 || (i < 156 && p[i] != 0 && p[i] != ' ')) return false;
    unsigned sum = header_sum(p);
    // Some writers sum the bytes as signed values.
    int signed_sum = 0;
    for (int k = 0; k < block_size; k++) signed_sum += (k >= 148 && k < 156) ? 0x20 : static_cast<signed char>(p[k]);
    return stored == int64_t(sum) || stored == int64_t(signed_sum);
}

bool tar_safe_name(const str& name) {
    const char* p = name.data();
    int n = name.length();
    if (n == 0 || p[0] == '/') return false;
    if (p[n - 1] == '/') n--;  // a directory entry
    // Every "/"-separated part must be a plain name: not empty, ".", or "..".
    int part_start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && p[i] != '/') continue;
        int len = i - part_start;
        if (len == 0) return false;
        if (len == 1 && p[part_start] == '.') return false;
        if (len == 2 && p[part_start] == '.' && p[part_start + 1] == '.') return false;
        part_start = i + 1;
    }
    return true;
}

int tar_next_entry(const str& archive, int offset, tar_entry& entry, int& next, const char* bad_size) {
    int remaining = archive.length() - offset;
    str block = archive.substr(offset, remaining < block_size ? remaining : block_size);
    str name = tar_entry_name(block);
    if (name.empty()) {
        if (block.length() == block_size && block == str(static_cast<unsigned char>(0), block_size)) {
            next = offset + block_size;
            return 0;
        }
        log_refusal(tar_not_a_tar_file, str());
        return -1;
    }
    if (block.length() < block_size || !tar_checksum_ok(block)) {
        log_refusal(tar_not_a_tar_file, str());
        return -1;
    }
    str size_field = block.substr(124, 11);
    int64_t size = tar_parse_octal(size_field);
    if (size < 0) {
        log_refusal(bad_size, size_field);
        return -1;
    }
    char type = static_cast<char>(block.at(156));
    if (type == 0) type = '0';
    int64_t padding = size % block_size ? block_size - size % block_size : 0;
    int64_t end = int64_t(offset) + block_size + size;
    // Data that runs past the end of the archive is a broken archive.
    if (end > archive.length()) {
        log_refusal("Configuration: Cannot read tar file %s", name);
        return -1;
    }
    if (!tar_safe_name(name)) {
        log_refusal("Configuration: Cannot read tar file %s", name);
        return -1;
    }
    entry.name = name;
    entry.type = type;
    entry.data = size > 0 ? archive.substr(offset + block_size, static_cast<int>(size)) : str();
    int64_t after = end + padding;
    next = static_cast<int>(after > archive.length() ? archive.length() : after);
    return 1;
}

bool tar_read_files(const str& archive, std::map<str, str>& files) {
    return tar_walk(archive, [&files](const tar_entry& e) {
        if (e.type != '0' || e.data.empty()) {
            log_refusal("Configuration: Cannot read tar file %s", e.name);
            return false;
        }
        files[e.name] = e.data;
        return true;
    });
}
