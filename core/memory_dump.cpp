// The pool's statistics text and the quick and full memory dumps. Called
// from the administrator's web actions only, while other threads go on
// using the pool: the dump walks each class's list of blocks from the head
// it had when the walk began and takes no lock meanwhile.
#include "core/memory_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "core/file.h"
#include "core/str.h"
#include "core/str_format.h"
#include "core/str_pool.h"

namespace {

std::atomic<int> quick_dump_counter{1};

str decimal(long long value) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%lld", value);
    return str(buf, n);
}

// Writes one block's bytes to its file; false when the file cannot be made.
bool dump_block(str_block* b) {
    int views = __atomic_load_n(&b->refs, __ATOMIC_RELAXED);
    int lowest_start = 0;
    int highest_end = __atomic_load_n(&b->used, __ATOMIC_RELAXED);
    char name[96];
    std::snprintf(name, sizeof name, "dump/s%p-%02d-%03d-%03d.bin", static_cast<void*>(b), views, lowest_start,
                  highest_end);
    // No link is followed and an older file of the same name loses its
    // permissions: these files hold secrets.
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    fchmod(fd, 0600);
    const char* p = b->data();
    int left = b->capacity;
    while (left > 0) {
        ssize_t k = write(fd, p, static_cast<size_t>(left));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        p += k;
        left -= static_cast<int>(k);
    }
    close(fd);
    return true;
}

}  // namespace

str str::get_meminfo() {
    int capacity[size_classes], blocks[size_classes];
    for (int c = 0; c < size_classes; c++) {
        capacity[c] = block_size[c].capacity;
        blocks[c] = __atomic_load_n(&block_size[c].blocks, __ATOMIC_RELAXED);
    }
    int large = __atomic_load_n(&large_block_count, __ATOMIC_RELAXED);
    // Summed in 64 bits: a few blocks of the largest classes exceed 2 GiB.
    long long total = 0;
    for (int c = 0; c < size_classes; c++) total += static_cast<long long>(capacity[c]) * blocks[c];
    str text = decimal(total);
    text += ":";
    for (int c = 0; c < size_classes; c++) text += str_format(" %d/%d", capacity[c], blocks[c]);
    text += str_format(" %d", large);
    return text;
}

bool quick_dump() {
    int n = quick_dump_counter.fetch_add(1, std::memory_order_relaxed);
    return write_file(str::get_meminfo(), str_format("dump/quickinfo_%d.txt", n), false);
}

int dump_everything() {
    // The sync form of write_file gives the file mode 0600.
    write_file(str::get_meminfo(), str("dump/info.txt"), true);
    int files = 0;
    for (int c = 0; c < str::size_classes; c++)
        for (str_block* b = str_class_blocks(c); b; b = b->class_link)
            if (__atomic_load_n(&b->refs, __ATOMIC_RELAXED) > 0 && dump_block(b)) files++;
    return files;
}
