// Size classes, refills and large blocks of the buffer pool, the string lock
// and, in the normal build, the global operator new/delete served from the
// pool. Everything here is constant-initialised: operator new runs before
// any static constructor of ours.
#include "core/str_pool.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/str.h"

namespace {

constexpr int header = static_cast<int>(sizeof(str_block));

// Keeps the lock alive through exit: strings and operator delete are used
// by other objects' destructors after this file's statics would be gone.
constinit immortal_mutex str_mutex_storage;

constexpr int class_capacity(int i) { return (1 << (i + 7)) - 84; }
constexpr int class_refill(int i) { return i < 6 ? 64 >> i : 1; }

int round_up(int n, int to) { return (n + to - 1) / to * to; }

}  // namespace

mutex& str_mutex = str_mutex_storage.value;

void set_str_mutex_debug(bool on) { str_mutex.set_debug(on); }

str_size_class str::block_size[str::size_classes] = {
#define TARVELO_CLASS(i) {class_capacity(i), class_refill(i), nullptr, nullptr, 0}
    TARVELO_CLASS(0),  TARVELO_CLASS(1),  TARVELO_CLASS(2),  TARVELO_CLASS(3),  TARVELO_CLASS(4),
    TARVELO_CLASS(5),  TARVELO_CLASS(6),  TARVELO_CLASS(7),  TARVELO_CLASS(8),  TARVELO_CLASS(9),
    TARVELO_CLASS(10), TARVELO_CLASS(11), TARVELO_CLASS(12), TARVELO_CLASS(13), TARVELO_CLASS(14),
    TARVELO_CLASS(15), TARVELO_CLASS(16), TARVELO_CLASS(17), TARVELO_CLASS(18), TARVELO_CLASS(19),
#undef TARVELO_CLASS
};
int str::allocated_size = 0;
uint64_t allocated_memory = 0;
uint64_t freed_memory = 0;
int large_block_count = 0;

int str_block_stride(int size_class) {
    // Rounded to 16 bytes so that the next block's data stays aligned.
    return round_up(str::block_size[size_class].capacity + header, 16);
}

int size_class_of(int n) {
    for (int c = 0; c < str::size_classes; c++)
        if (n <= str::block_size[c].capacity) return c;
    return str_large_class;
}

str_block* get_cstring_static(int n, str* owner) {
    str_mutex.must_own("get_cstring_static", __LINE__);
    if (n > str_max_block) return nullptr;
    int c = size_class_of(n);
    str_block* b;
    if (c == str_large_class) {
        int rounded = round_up(n, str_large_granule);
        b = static_cast<str_block*>(std::malloc(static_cast<size_t>(rounded) + header));
        if (!b) return nullptr;
        large_block_count++;
        str::allocated_size += rounded;
        allocated_memory += static_cast<uint64_t>(rounded) + header;
        b->class_link = nullptr;
        b->free_link = nullptr;
        b->capacity = rounded;
        b->flags = 0;
        b->owner = owner;
        return b;
    }
    str_size_class& sc = str::block_size[c];
#ifdef TARVELO_POOL_PASSTHROUGH
    // Sanitizer build: one allocation per block so that its bounds and its
    // release are visible to the sanitizer.
    int stride = str_block_stride(c);
    b = static_cast<str_block*>(std::malloc(static_cast<size_t>(stride)));
    if (!b) return nullptr;
    sc.blocks++;
    str::allocated_size += sc.capacity;
    allocated_memory += static_cast<uint64_t>(stride);
    b->class_link = nullptr;
#else
    if (!sc.free_head) {
        int k = sc.per_refill;
        int stride = str_block_stride(c);
        char* area = static_cast<char*>(std::malloc(static_cast<size_t>(k) * stride));
        if (!area) return nullptr;
        sc.blocks += k;
        str::allocated_size += k * sc.capacity;
        allocated_memory += static_cast<uint64_t>(k) * stride;
        for (int i = 0; i < k; i++) {
            str_block* nb = reinterpret_cast<str_block*>(area + static_cast<size_t>(i) * stride);
            nb->capacity = sc.capacity;
            nb->flags = 0;
            nb->owner = nullptr;
            nb->class_link = sc.all_head;
            sc.all_head = nb;
            nb->free_link = sc.free_head;
            sc.free_head = nb;
        }
    }
    b = sc.free_head;
    sc.free_head = b->free_link;
#endif
    b->free_link = nullptr;
    b->capacity = sc.capacity;
    b->flags = 0;
    b->owner = owner;
    return b;
}

void release_cstring(str_block* b) {
    str_mutex.must_own("release_cstring", __LINE__);
    if (!b) return;
    int c = size_class_of(b->capacity);
    if (c == str_large_class) {
        freed_memory += static_cast<uint64_t>(b->capacity) + header;
        large_block_count--;
        std::free(b);
        return;
    }
#ifdef TARVELO_POOL_PASSTHROUGH
    std::free(b);
#else
    str_size_class& sc = str::block_size[c];
    b->owner = nullptr;
    b->free_link = sc.free_head;
    sc.free_head = b;
#endif
}

void* str_pool_malloc(unsigned long n) {
    if (n > static_cast<unsigned long>(str_max_block)) return nullptr;
    str_mutex.lock("malloc", __LINE__);
    str_block* b = get_cstring_static(static_cast<int>(n), nullptr);
    if (b) b->flags = str_block_operator_new;
    str_mutex.unlock("malloc", __LINE__);
    return b ? b->data() : nullptr;
}

str_block* str_block_of(void* p) { return reinterpret_cast<str_block*>(static_cast<char*>(p) - header); }

void str_pool_free(void* p) {
    if (!p) return;
    str_mutex.lock("free", __LINE__);
    release_cstring(str_block_of(p));
    str_mutex.unlock("free", __LINE__);
}

#ifdef TARVELO_POOLED_NEW
const bool str_pool_serves_new = true;

// The replaceable global allocation functions. Aligned forms stay with the
// C++ runtime, which pairs them with its own aligned deletes.
void* operator new(std::size_t n) {
    void* p = str_pool_malloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return str_pool_malloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return str_pool_malloc(n); }
void operator delete(void* p) noexcept { str_pool_free(p); }
void operator delete[](void* p) noexcept { str_pool_free(p); }
void operator delete(void* p, std::size_t) noexcept { str_pool_free(p); }
void operator delete[](void* p, std::size_t) noexcept { str_pool_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { str_pool_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { str_pool_free(p); }
#else
const bool str_pool_serves_new = false;
#endif
