// The buffer pool behind every `str` and the containers of pool_allocator:
// 20 power-of-two size classes with free lists, refilled in batches from
// the C allocator and never given back, plus large blocks taken from and
// returned to the C allocator one by one. In the normal build it also
// serves the global operator new, with exactly each object's size from the
// C allocator, and counts those bytes with its own. Every
// function here is thread-safe: each size class has a lock of its own, held
// only while a block goes onto or off its free list (or the class refills),
// and the counters are updated atomically.
#pragma once

#include <cstdint>

// Header directly ahead of a block's data bytes. It is 32 bytes so that the
// data, and every object placed there, is 16-byte aligned.
// refs, used and flags are accessed atomically (views of one block live in
// several threads); the links belong to the class's lock.
struct alignas(16) str_block {
    str_block* class_link;  // next block in the class's list of all blocks
    str_block* free_link;   // next free block of the class, while free
    int refs;               // views of the block; 0 when free or operator new's
    int used;               // bytes from the start that views may show
    int capacity;           // data bytes
    unsigned flags;         // bit 0: handed out (bytes must never move); 5: operator new's; bit 6: exact

    char* data() { return reinterpret_cast<char*>(this) + sizeof(str_block); }
};
static_assert(sizeof(str_block) == 32);

constexpr unsigned str_block_handed_out = 1;
constexpr unsigned str_block_operator_new = 5;
// Bit 6: a block of exactly its size, taken from the C allocator and given
// back to it: the packed texts of str_pack.
constexpr unsigned str_block_exact = 64;
constexpr int str_large_class = 20;
constexpr int str_large_granule = 32768;
// The most free blocks of one class a thread keeps for itself.
constexpr int str_thread_cache_max = 128;
// Largest capacity a block can have: the largest multiple of the large-block
// granule that a signed 32-bit capacity holds.
constexpr int str_max_block = 0x7FFF8000;

// Bytes one block of the class takes from a refill area, header included.
int str_block_stride(int size_class);

// The smallest class whose capacity is at least n (0 for n <= 44); 20 when
// n exceeds the largest class (a large block).
int size_class_of(int n);

// A block with at least n data bytes, one reference and n bytes used; null
// when n is above str_max_block or the system has no memory.
str_block* get_cstring_static(int n);
// A block of exactly n data bytes from the C allocator, outside every class
// (flag str_block_exact added to flags); given back to the C allocator when
// released. With refs above 0 all n bytes count as used. Null when n is
// out of range or the system has no memory.
str_block* get_exact_block(int n, int refs, unsigned flags);
// Gives a block back; the caller held its last reference.
void release_cstring(str_block* block);

// The header of the block whose data begins at p.
str_block* str_block_of(void* p);

// The allocation for operator new: exactly n bytes (one for 0) from the C
// allocator, counted in allocated_memory; null for sizes it refuses. Not a
// block of the pool: given back with str_pool_free_object only.
void* str_pool_malloc(unsigned long n);
void str_pool_free_object(void* p);
// The same, always from a size class (never an exact block of the C
// allocator). For memory that one thread makes and another gives back,
// such as the bus queues: each thread's cache of a class passes blocks to
// the class's list in batches, where the C allocator would take the owning
// thread's arena lock for every single free. And for large objects that
// live for moments: a freed block is taken again as it is, where the C
// allocator would split it for longer-lived objects and grow its heap.
void* str_pool_class_malloc(unsigned long n);
// Gives back a block of str_pool_class_malloc.
void str_pool_free(void* p);

// The head of the class's list of every block it obtained, read under the
// class's lock. The list only ever grows at its head and a block's
// class_link never changes, so it may be walked from there without the lock.
str_block* str_class_blocks(int size_class);

// True when this build serves the global operator new (str_pool_malloc).
extern const bool str_pool_serves_new;

// Counters, changed atomically; read them with a relaxed atomic load where
// other threads may be allocating.
extern uint64_t allocated_memory;  // bytes ever requested from the C allocator
extern uint64_t freed_memory;      // bytes given back (large blocks only)
extern int large_block_count;      // large blocks in use
