// The deadlines of the connections the readiness thread watches: a binary
// min-heap on each entry's deadline, so the next connection to expire is
// found at once and none of the others is looked at (the entries keep their
// slot in pollIndex).
#ifndef KX_HTTP_SERVER_KX_PARK_HEAP_H
#define KX_HTTP_SERVER_KX_PARK_HEAP_H

#include <vector>

#include "http/server/KxWorker.h"

class KxParkHeap {
public:
    using Entry = KxWorker::PersistentEntry;

    void push(Entry* e);
    void remove(Entry* e);
    // After the entry's deadline changed.
    void update(Entry* e);
    Entry* top() const { return slots_.empty() ? nullptr : slots_.front(); }
    bool empty() const { return slots_.empty(); }
    size_t size() const { return slots_.size(); }

private:
    void place(size_t i, Entry* e);
    void up(size_t i);
    void down(size_t i);
    std::vector<Entry*> slots_;
};

#endif
