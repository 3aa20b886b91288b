// libFuzzer target of the tar reader: every input is read twice, as given
// and with the checksum of each header block made right (so that mutated
// headers get past the checksum to the checks behind it). Each time the
// archive is walked (the checks of the first header block on their own as
// well), its files read as a restore reads them, and an accepted set of
// files written into a new archive that must read back as the same files.
// Built with -DTARVELO_FUZZ=ON (clang); run by tools/fuzz.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>

#include "db/tar_archive.h"

namespace {

constexpr int block_size = 512;

// The bytes with the checksum field of every header block rewritten to
// match, following the sizes the headers give.
str with_checksums(const uint8_t* data, int size) {
    str fixed(data, size);
    char* p = fixed.writable_data();
    for (int offset = 0; offset + block_size <= size;) {
        char* header = p + offset;
        if (header[0] == 0) {
            offset += block_size;
            continue;
        }
        unsigned sum = 0;
        for (int i = 0; i < block_size; i++)
            sum += (i >= 148 && i < 156) ? 0x20u : static_cast<unsigned char>(header[i]);
        char field[9];
        std::snprintf(field, sizeof field, "%06o", sum & 0777777);
        for (int i = 0; i < 6; i++) header[148 + i] = field[i];
        header[154] = 0;
        header[155] = ' ';
        int64_t length = tar_parse_octal(fixed.substr(offset + 124, 11));
        if (length < 0 || length > size) break;
        offset += block_size + static_cast<int>((length + block_size - 1) / block_size * block_size);
    }
    return fixed;
}

void read_archive(const str& archive) {
    str first = archive.left(block_size);
    tar_entry_name(first);
    tar_checksum_ok(first);
    tar_parse_octal(first.substr(124, 11));
    tar_safe_name(tar_entry_name(first));

    // Every entry's name and data lie in its own blocks of the archive.
    int64_t taken = 0;
    tar_walk(archive, [&taken](const tar_entry& e) {
        taken += e.name.length() + e.data.length();
        return true;
    });
    if (taken > archive.length()) __builtin_trap();

    std::map<str, str> files;
    if (!tar_read_files(archive, files)) return;
    tar_archive written;
    for (const auto& [name, content] : files) written.add_file(name, content);
    std::map<str, str> again;
    if (written.refused || !tar_read_files(written.finish(), again) || again != files) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 22) return 0;
    read_archive(str(data, static_cast<int>(size)));
    read_archive(with_checksums(data, static_cast<int>(size)));
    return 0;
}
