// Configuration archives in the classic tar layout of 512-byte blocks: the
// in-memory writer and the checks by which readers accept a block. Used by
// the backup, the domain export and their restores; no locks, no streaming,
// and a reader never takes bytes beyond the archive it was given.
#pragma once

#include <cstdint>
#include <map>

#include "core/str.h"

class tar_archive {
public:
    str content;           // headers, data and padding so far
    int64_t time_stamp;    // seconds since 1970, one value for every header
    int64_t size_limit;    // 0 or less: no limit
    bool refused = false;  // some add was refused by the limit

    tar_archive();
    void set_limit(int64_t bytes) { size_limit = bytes; }
    void add_directory(const str& name);
    void add_file(const str& name, const str& data);
    // The file at path (relative to the working directory); a missing or
    // empty file adds nothing.
    void add_disk_file(const str& path);
    // dir and everything below it; symbolic links are left out.
    void add_tree(const str& dir);
    // The archive with its two end blocks; empty when the limit forbids it.
    str finish() const;
};

// The entry name of a header block (1 to 98 bytes of 33..127), else empty.
str tar_entry_name(const str& block);
// The value of an octal header field; -1 when it is not one.
int64_t tar_parse_octal(const str& text);
// True when the stored checksum matches the block (512 bytes).
bool tar_checksum_ok(const str& block);
// True for a relative name without "." or ".." parts that can be written
// below the root.
bool tar_safe_name(const str& name);

// One entry met by tar_walk.
struct tar_entry {
    str name;
    char type;  // '0' file ('\0' read as '0'), '5' directory, other types as found
    str data;   // file data
};

// Walks every entry of the archive, checking names, checksums, sizes and the
// data length. Returns false with a message (general category, level 0) for
// a refused archive; entries before the fault were reported already.
// visit returns false to stop the walk as refused. A size field that is no
// octal number is logged with bad_size (a format whose %s, when it has one,
// is the field as found).
inline constexpr const char* tar_not_a_tar_file = "Configuration: This is not a tar file";
inline constexpr const char* tar_invalid_length = "Configuration: Invalid length %s";
template <typename visitor>
bool tar_walk(const str& archive, visitor visit, const char* bad_size = tar_not_a_tar_file);

// Fills files with every file entry; false when the archive was refused
// (files keeps the entries read before the fault).
bool tar_read_files(const str& archive, std::map<str, str>& files);

// ---- implementation of the walk -----------------------------------------
// Result of reading one header at offset: 1 entry, 0 zero block skipped,
// -1 refused; next receives the offset after the entry.
int tar_next_entry(const str& archive, int offset, tar_entry& entry, int& next, const char* bad_size);

template <typename visitor>
bool tar_walk(const str& archive, visitor visit, const char* bad_size) {
    int offset = 0;
    while (offset < archive.length()) {
        tar_entry entry;
        int next = 0;
        int r = tar_next_entry(archive, offset, entry, next, bad_size);
        if (r < 0) return false;
        if (r > 0 && !visit(entry)) return false;
        offset = next;
    }
    return true;
}
