// The shared steps of the tables that find their entries by open addressing
// with linear probing over a power-of-two array of slots (the transaction
// index by Call-ID, a column index's value runs): `is_free(slot)` tells a
// free slot, `home(slot)` the place where a held slot's probe starts.
// Removal shifts the later slots of a probe run back, so that no run has a
// gap and no slot needs a mark of a removed entry.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// The first free place from `at` on.
template <typename Slot, typename Free>
size_t probe_free_place(const std::vector<Slot>& slots, size_t at, Free is_free) {
    size_t mask = slots.size() - 1;
    while (!is_free(slots[at])) at = (at + 1) & mask;
    return at;
}

// Puts the held slots of `old` into `slots`, all free and sized anew.
template <typename Slot, typename Free, typename Home>
void probe_refill(std::vector<Slot>& slots, const std::vector<Slot>& old, Free is_free, Home home) {
    for (const Slot& slot : old)
        if (!is_free(slot)) slots[probe_free_place(slots, home(slot), is_free)] = slot;
}

// Frees the slot at `hole`: each later slot of its probe run moves into the
// hole unless its own probe starts after the hole.
template <typename Slot, typename Free, typename Home>
void probe_erase(std::vector<Slot>& slots, size_t hole, Free is_free, Home home) {
    size_t mask = slots.size() - 1;
    for (size_t at = (hole + 1) & mask; !is_free(slots[at]); at = (at + 1) & mask) {
        if (((at - home(slots[at])) & mask) >= ((at - hole) & mask)) {
            slots[hole] = std::move(slots[at]);
            hole = at;
        }
    }
    slots[hole] = Slot();
}
