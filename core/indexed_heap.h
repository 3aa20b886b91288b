// A binary heap in a vector whose entries know their place: whenever an
// entry moves, `place(index, entry)` stores it there and tells its owner the
// index, so an entry can be taken off or given a new key without a search.
// `before(a, b)` is true when a comes out first. The timer queues and the
// registrar's expiries share these steps.
#pragma once

#include <vector>

template <typename Slot, typename Before, typename Place>
void heap_sift_up(std::vector<Slot>& heap, int index, Before before, Place place) {
    Slot s = heap[static_cast<size_t>(index)];
    while (index > 0) {
        int parent = (index - 1) / 2;
        if (!before(s, heap[static_cast<size_t>(parent)])) break;
        place(index, heap[static_cast<size_t>(parent)]);
        index = parent;
    }
    place(index, s);
}

template <typename Slot, typename Before, typename Place>
void heap_sift_down(std::vector<Slot>& heap, int index, Before before, Place place) {
    int n = static_cast<int>(heap.size());
    Slot s = heap[static_cast<size_t>(index)];
    for (;;) {
        int child = 2 * index + 1;
        if (child >= n) break;
        if (child + 1 < n && before(heap[static_cast<size_t>(child + 1)], heap[static_cast<size_t>(child)])) child++;
        if (!before(heap[static_cast<size_t>(child)], s)) break;
        place(index, heap[static_cast<size_t>(child)]);
        index = child;
    }
    place(index, s);
}

// The entry at the index got a new key: it goes up or down to its place.
template <typename Slot, typename Before, typename Place>
void heap_resift(std::vector<Slot>& heap, int index, Before before, Place place) {
    if (index > 0 && before(heap[static_cast<size_t>(index)], heap[static_cast<size_t>((index - 1) / 2)]))
        heap_sift_up(heap, index, before, place);
    else
        heap_sift_down(heap, index, before, place);
}

// Takes the entry at the index off (the caller has told its owner); the
// last entry fills the gap and goes to its place.
template <typename Slot, typename Before, typename Place>
void heap_erase(std::vector<Slot>& heap, int index, Before before, Place place) {
    int last = static_cast<int>(heap.size()) - 1;
    if (index < 0 || index > last) return;
    if (index == last) {
        heap.pop_back();
        return;
    }
    Slot moved = heap.back();
    heap.pop_back();
    place(index, moved);
    heap_resift(heap, index, before, place);
}
