// Size classes, refills and large blocks of the buffer pool, one lock per
// size class and, in the normal build, the global operator new/delete with
// the pool's counters. Everything here is constant-initialised: operator new runs
// before any static constructor of ours, and the locks are never destroyed,
// so strings and operator delete may be used by other objects' destructors
// during exit.
#include "core/str_pool.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/str.h"

namespace {

constexpr int header = static_cast<int>(sizeof(str_block));

constexpr int class_capacity(int i) { return (1 << (i + 7)) - 84; }
constexpr int class_refill(int i) { return i < 6 ? 64 >> i : 1; }

int round_up(int n, int to) { return (n + to - 1) / to * to; }

template <typename T>
void count(T& counter, T delta) {
    __atomic_fetch_add(&counter, delta, __ATOMIC_RELAXED);
}

// A size class's lock. It is held for a few instructions (a free-list push
// or pop) or for one refill's malloc, so a waiter spins briefly and then
// gives its processor away until the holder is done. On its own cache line,
// so that classes used by different threads do not slow each other down.
struct alignas(64) class_lock {
    std::atomic<bool> held{false};

    void lock() {
        int spins = 0;
        while (held.exchange(true, std::memory_order_acquire)) {
            do {
                if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                } else {
                    sched_yield();
                }
            } while (held.load(std::memory_order_relaxed));
        }
    }
    void unlock() { held.store(false, std::memory_order_release); }
};

constinit class_lock class_locks[str::size_classes];

class class_hold {
public:
    explicit class_hold(int c) : lock_(class_locks[c]) { lock_.lock(); }
    ~class_hold() { lock_.unlock(); }
    class_hold(const class_hold&) = delete;
    class_hold& operator=(const class_hold&) = delete;

private:
    class_lock& lock_;
};

#ifndef TARVELO_POOL_PASSTHROUGH
// Each thread keeps a few free blocks of the smaller classes for itself, so
// that taking and giving back a block (every string and every operator new)
// costs no lock and no cache line shared with other threads. Blocks move
// between a thread and its class's list in batches of half the cache.
constexpr int cache_bytes = 256 * 1024;
constexpr int cache_limit(int c) {
    int n = cache_bytes / class_capacity(c);
    return n > str_thread_cache_max ? str_thread_cache_max : n < 4 ? 0 : n;
}

// The blocks of a thread's first take from a class's list.
constexpr int first_batch = 4;

struct thread_cache {
    str_block* head[str::size_classes];
    int count[str::size_classes];
    // Blocks the next take from the class's list brings; 0 before the
    // first. It starts small and doubles with each take up to half the
    // cache: a thread that needs a few blocks of a class (a web connection
    // serving a page a second) keeps a few, where half a cache of every
    // class it touched (some 64 KiB of the 940-byte class alone) stayed
    // with each of the web sessions' 40 threads, and a busy thread reaches
    // the full batch within a few takes.
    int batch[str::size_classes];
    bool registered;
    bool gone;  // the thread is ending: blocks go straight to the class lists
};
constinit thread_local thread_cache cache{};

// The last of the first n blocks (at least one) of a free list starting at
// first, with their number.
str_block* last_of_batch(str_block* first, int n, int& moved) {
    str_block* last = first;
    moved = 1;
    while (moved < n && last->free_link) {
        last = last->free_link;
        moved++;
    }
    return last;
}

// Moves up to n blocks of the cache to the class's list; the caller does
// not hold the class's lock.
void give_back(int c, int n) {
    str_block* first = cache.head[c];
    if (!first || n <= 0) return;
    int moved;
    str_block* last = last_of_batch(first, n, moved);
    cache.head[c] = last->free_link;
    cache.count[c] -= moved;
    str_size_class& sc = str::block_size[c];
    class_hold hold(c);
    last->free_link = sc.free_head;
    sc.free_head = first;
}

// Gives every cached block back when the thread ends.
struct cache_flush {
    ~cache_flush() {
        for (int c = 0; c < str::size_classes; c++) give_back(c, cache.count[c]);
        cache.gone = true;
    }
};

void register_cache() {
    // First: registering the flush may allocate, and that allocation must
    // not come back here.
    cache.registered = true;
    static thread_local cache_flush flush;
    static_cast<void>(flush);
}
#endif

#ifndef TARVELO_POOL_PASSTHROUGH
// Adds a batch of blocks to the class's lists; the caller holds its lock.
bool refill(int c) {
    str_size_class& sc = str::block_size[c];
    int k = sc.per_refill;
    int stride = str_block_stride(c);
    char* area = static_cast<char*>(std::malloc(static_cast<size_t>(k) * stride));
    if (!area) return false;
    count(sc.blocks, k);
    count(str::allocated_size, k * sc.capacity);
    count(allocated_memory, static_cast<uint64_t>(k) * stride);
    for (int i = 0; i < k; i++) {
        str_block* nb = reinterpret_cast<str_block*>(area + static_cast<size_t>(i) * stride);
        nb->capacity = sc.capacity;
        nb->flags = 0;
        nb->refs = 0;
        nb->used = 0;
        nb->class_link = sc.all_head;
        sc.all_head = nb;
        nb->free_link = sc.free_head;
        sc.free_head = nb;
    }
    return true;
}
#endif

// A block of at least n bytes with the given references and flags.
str_block* take(int n, int refs, unsigned flags) {
    if (n > str_max_block) return nullptr;
    if (n < 0) n = 0;
    int c = size_class_of(n);
    str_block* b;
    if (c == str_large_class) {
        int rounded = round_up(n, str_large_granule);
        b = static_cast<str_block*>(std::malloc(static_cast<size_t>(rounded) + header));
        if (!b) return nullptr;
        count(large_block_count, 1);
        count(str::allocated_size, rounded);
        count(allocated_memory, static_cast<uint64_t>(rounded) + header);
        b->class_link = nullptr;
        b->capacity = rounded;
    } else {
        str_size_class& sc = str::block_size[c];
#ifdef TARVELO_POOL_PASSTHROUGH
        // Sanitizer build: one allocation per block so that its bounds and
        // its release are visible to the sanitizer.
        int stride = str_block_stride(c);
        b = static_cast<str_block*>(std::malloc(static_cast<size_t>(stride)));
        if (!b) return nullptr;
        count(sc.blocks, 1);
        count(str::allocated_size, sc.capacity);
        count(allocated_memory, static_cast<uint64_t>(stride));
        b->class_link = nullptr;
        b->capacity = sc.capacity;
#else
        int limit = cache_limit(c);
        if (limit > 0 && !cache.gone) {
            if (!cache.registered) register_cache();
            if (!cache.head[c]) {
                // A batch from the class's list, refilled when empty.
                class_hold hold(c);
                if (!sc.free_head && !refill(c)) return nullptr;
                str_block* first = sc.free_head;
                int moved;
                int& batch = cache.batch[c];
                batch = std::min(batch == 0 ? first_batch : 2 * batch, limit / 2);
                str_block* last = last_of_batch(first, batch, moved);
                sc.free_head = last->free_link;
                last->free_link = nullptr;
                cache.head[c] = first;
                cache.count[c] = moved;
            }
            b = cache.head[c];
            cache.head[c] = b->free_link;
            cache.count[c]--;
        } else {
            class_hold hold(c);
            if (!sc.free_head && !refill(c)) return nullptr;
            b = sc.free_head;
            sc.free_head = b->free_link;
        }
#endif
    }
    b->free_link = nullptr;
    // The full dump reads these of blocks in use while they are handed out.
    __atomic_store_n(&b->flags, flags, __ATOMIC_RELAXED);
    __atomic_store_n(&b->used, n, __ATOMIC_RELAXED);
    __atomic_store_n(&b->refs, refs, __ATOMIC_RELAXED);
    return b;
}

}  // namespace

str_size_class str::block_size[str::size_classes] = {
#define TARVELO_CLASS(i) \
    { class_capacity(i), class_refill(i), nullptr, nullptr, 0 }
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
    // Class i holds 2^(i+7) - 84 bytes, so n needs the class of the power of
    // two that n + 84 fits in.
    if (n <= class_capacity(0)) return 0;
    if (n > class_capacity(str::size_classes - 1)) return str_large_class;
    return std::bit_width(static_cast<unsigned>(n) + 83u) - 7;
}

str_block* get_cstring_static(int n) { return take(n, 1, 0); }

void release_cstring(str_block* b) {
    if (!b) return;
    if (__atomic_load_n(&b->flags, __ATOMIC_RELAXED) & str_block_exact) {
        count(freed_memory, static_cast<uint64_t>(b->capacity) + header);
        std::free(b);
        return;
    }
    int c = size_class_of(b->capacity);
    if (c == str_large_class) {
        count(freed_memory, static_cast<uint64_t>(b->capacity) + header);
        count(large_block_count, -1);
        std::free(b);
        return;
    }
#ifdef TARVELO_POOL_PASSTHROUGH
    std::free(b);
#else
    __atomic_store_n(&b->refs, 0, __ATOMIC_RELAXED);
    int limit = cache_limit(c);
    if (limit > 0 && !cache.gone) {
        if (!cache.registered) register_cache();
        b->free_link = cache.head[c];
        cache.head[c] = b;
        if (++cache.count[c] > limit) give_back(c, limit / 2);
        return;
    }
    str_size_class& sc = str::block_size[c];
    class_hold hold(c);
    b->free_link = sc.free_head;
    sc.free_head = b;
#endif
}

str_block* str_class_blocks(int size_class) {
    class_hold hold(size_class);
    return str::block_size[size_class].all_head;
}

str_block* get_exact_block(int n, int refs, unsigned flags) {
    if (n < 0 || n > str_max_block) return nullptr;
    str_block* e = static_cast<str_block*>(std::malloc(static_cast<size_t>(n) + header));
    if (!e) return nullptr;
    e->class_link = nullptr;
    e->free_link = nullptr;
    e->refs = refs;
    e->used = refs > 0 ? n : 0;
    e->capacity = n;
    e->flags = flags | str_block_exact;
    count(allocated_memory, static_cast<uint64_t>(n) + header);
    return e;
}

void* str_pool_malloc(unsigned long n) {
    if (n > static_cast<unsigned long>(str_max_block)) return nullptr;
    // Objects (container nodes, records, transactions) live long and in
    // thousands: a power-of-two block would waste up to half of each, and a
    // block of the smallest class is 80 bytes with its header, for the
    // commonest nodes of 16 to 40 bytes (a 56-byte map node would take a
    // 208-byte block). So they get exactly their size from the C allocator,
    // with no header of ours: operator delete gives them straight back, so
    // nothing needs to tell them from class blocks, and a header of 16
    // bytes would be a third of a small node.
    void* p = std::malloc(n > 0 ? n : 1);
    if (p) count(allocated_memory, static_cast<uint64_t>(malloc_usable_size(p)));
    return p;
}

void str_pool_free_object(void* p) {
    if (!p) return;
    count(freed_memory, static_cast<uint64_t>(malloc_usable_size(p)));
    std::free(p);
}

void* str_pool_class_malloc(unsigned long n) {
    if (n > static_cast<unsigned long>(str_max_block)) return nullptr;
    str_block* b = take(static_cast<int>(n), 0, str_block_operator_new);
    return b ? b->data() : nullptr;
}

str_block* str_block_of(void* p) { return reinterpret_cast<str_block*>(static_cast<char*>(p) - header); }

void str_pool_free(void* p) {
    if (p) release_cstring(str_block_of(p));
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
void operator delete(void* p) noexcept { str_pool_free_object(p); }
void operator delete[](void* p) noexcept { str_pool_free_object(p); }
void operator delete(void* p, std::size_t) noexcept { str_pool_free_object(p); }
void operator delete[](void* p, std::size_t) noexcept { str_pool_free_object(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { str_pool_free_object(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { str_pool_free_object(p); }
#else
const bool str_pool_serves_new = false;
#endif
