// The buffer pool behind every `str` and (in the normal build) every object
// made with operator new: 20 power-of-two size classes with free lists,
// refilled in batches from the C allocator and never given back, plus large
// blocks taken from and returned to the C allocator one by one.
// Callers of get_cstring_static and release_cstring hold str_mutex.
#pragma once

#include <cstdint>

class str;

// Header directly ahead of a block's data bytes. It is 32 bytes so that the
// data, and every object operator new places there, is 16-byte aligned.
struct alignas(16) str_block {
    str_block* class_link;  // next block in the class's list of all blocks
    str_block* free_link;   // next free block of the class, while free
    str* owner;             // a view of the block's ring; null when free or operator new's
    int capacity;           // data bytes
    unsigned flags;         // bit 0: handed out (bytes must never move); 5: operator new's

    char* data() { return reinterpret_cast<char*>(this) + sizeof(str_block); }
};
static_assert(sizeof(str_block) == 32);

constexpr unsigned str_block_handed_out = 1;
constexpr unsigned str_block_operator_new = 5;
constexpr int str_large_class = 20;
constexpr int str_large_granule = 32768;
// Largest capacity a block can have: the largest multiple of the large-block
// granule that a signed 32-bit capacity holds.
constexpr int str_max_block = 0x7FFF8000;

// Bytes one block of the class takes from a refill area, header included.
int str_block_stride(int size_class);

// The smallest class whose capacity is at least n (0 for n <= 44); 20 when
// n exceeds the largest class (a large block).
int size_class_of(int n);

// A block with at least n data bytes whose owner is owner; null when n is
// above str_max_block.
str_block* get_cstring_static(int n, str* owner);
void release_cstring(str_block* block);

// The header of the block whose data begins at p.
str_block* str_block_of(void* p);

// The pool's raw allocation for operator new; null for sizes it refuses.
void* str_pool_malloc(unsigned long n);
void str_pool_free(void* p);

// True when this build serves the global operator new from the pool.
extern const bool str_pool_serves_new;

extern uint64_t allocated_memory;  // bytes ever requested from the C allocator
extern uint64_t freed_memory;      // bytes given back (large blocks only)
extern int large_block_count;      // large blocks in use
