#include "dvweb/KXQueue.h"

KXQueue::Entry::~Entry() = default;

KXQueue::~KXQueue() { clear(); }

KXQueue::Entry* KXQueue::queue(Entry* entry) {
    Entry* oldLast = last_;
    entry->prev_ = oldLast;
    entry->next_ = nullptr;
    if (oldLast != nullptr) {
        oldLast->next_ = entry;
    } else {
        first_ = entry;
    }
    last_ = entry;
    ++count_;
    return oldLast;
}

KXQueue::Entry* KXQueue::dequeue() {
    Entry* entry = first_;
    if (entry == nullptr) return nullptr;
    first_ = entry->next_;
    if (first_ != nullptr) {
        first_->prev_ = nullptr;
    } else {
        last_ = nullptr;
    }
    entry->prev_ = nullptr;
    entry->next_ = nullptr;
    --count_;
    return entry;
}

void KXQueue::clear() {
    Entry* entry = first_;
    while (entry != nullptr) {
        Entry* next = entry->next_;
        delete entry;
        entry = next;
    }
    first_ = nullptr;
    last_ = nullptr;
    count_ = 0;
}
