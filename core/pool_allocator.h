// `pool_allocator`, the allocator of containers whose elements are made on
// one thread and dropped on another (the bus queues and the values they
// carry), or are large and live for moments only (requests and packets
// waiting within a transaction): their memory comes from the string pool's
// size classes, see str_pool_class_malloc. Any thread may allocate or free.
#pragma once

#include <cstddef>
#include <new>

#include "core/str_pool.h"

template <typename T>
struct pool_allocator {
    using value_type = T;

    pool_allocator() = default;
    template <typename U>
    pool_allocator(const pool_allocator<U>&) {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(str_max_block) / sizeof(T)) throw std::bad_alloc();
        void* p = str_pool_class_malloc(static_cast<unsigned long>(n * sizeof(T)));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { str_pool_free(p); }

    template <typename U>
    bool operator==(const pool_allocator<U>&) const {
        return true;
    }
};
