// Deadline heap of the readiness thread.
#include "http/server/kx_park_heap.h"

// Keeps parked entries in a binary min-heap ordered by deadline, the earliest at slot 0. Entries
// are moved through place, which writes the slot number back into pollIndex, so remove and update
// find an entry without a search. A negative pollIndex marks an entry outside the heap.
void KxParkHeap::place(size_t i, Entry* e) {
    slots_[i] = e;
    e->pollIndex = static_cast<int32_t>(i);
}

void KxParkHeap::up(size_t i) {
    Entry* e = slots_[i];
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        if (slots_[parent]->deadline <= e->deadline) break;
        place(i, slots_[parent]);
        i = parent;
    }
    place(i, e);
}

void KxParkHeap::down(size_t i) {
    Entry* e = slots_[i];
    const size_t n = slots_.size();
    for (;;) {
        size_t child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && slots_[child + 1]->deadline < slots_[child]->deadline) ++child;
        if (e->deadline <= slots_[child]->deadline) break;
        place(i, slots_[child]);
        i = child;
    }
    place(i, e);
}

void KxParkHeap::push(Entry* e) {
    slots_.push_back(e);
    up(slots_.size() - 1);
}

void KxParkHeap::remove(Entry* e) {
    const int32_t at = e->pollIndex;
    // An entry that is not in the heap, or whose index does not lead back to it, is left alone.
    if (at < 0 || static_cast<size_t>(at) >= slots_.size() || slots_[at] != e) return;
    e->pollIndex = -1;
    Entry* last = slots_.back();
    slots_.pop_back();
    if (last == e) return;
    place(static_cast<size_t>(at), last);
    up(static_cast<size_t>(at));
    // up may have moved last, so down starts from its current slot.
    down(static_cast<size_t>(last->pollIndex));
}

void KxParkHeap::update(Entry* e) {
    const int32_t at = e->pollIndex;
    if (at < 0) return push(e);
    up(static_cast<size_t>(at));
    down(static_cast<size_t>(e->pollIndex));
}
