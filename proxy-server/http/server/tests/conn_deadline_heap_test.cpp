// The keep-alive timer's heap: soonest deadline first, and a busy run of
// re-armed connections leaves it no larger than the connections it times.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "http/server/kx_deadline_heap.h"

namespace {

struct Record {
    int64_t deadline;
    int connection;
    uint64_t ticket;
};

TEST(DeadlineHeap, GivesTheSoonestDeadlineFirst) {
    KxDeadlineHeap<Record> heap;
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i) heap.push(Record{static_cast<int64_t>(random() % 100000), i, 0});
    int64_t last = -1;
    std::size_t popped = 0;
    while (!heap.empty()) {
        EXPECT_GE(heap.top().deadline, last);
        last = heap.top().deadline;
        heap.pop();
        ++popped;
    }
    EXPECT_EQ(popped, 5000u);
}

// 200 kept-alive connections served 500 requests each, every request
// arming its connection again before any deadline comes: the heap keeps
// about one record per connection, the current ones, still in order, and
// once the burst is over the vector has given back its room.
TEST(DeadlineHeap, ReArmedConnectionsLeaveOneRecordEach) {
    constexpr int kConnections = 200;
    constexpr int kRequests = 500;
    std::vector<uint64_t> ticket(kConnections, 0);
    KxDeadlineHeap<Record> heap;
    const auto stale = [&](const Record& r) { return ticket[r.connection] != r.ticket; };
    int64_t now = 0;
    std::size_t largest = 0;
    for (int round = 0; round < kRequests; ++round) {
        for (int c = 0; c < kConnections; ++c) {
            ++ticket[c];
            heap.push(Record{now + 5000 + c, c, ticket[c]});
        }
        heap.sweep(stale);
        largest = std::max(largest, heap.size());
        ++now;
    }
    EXPECT_LE(largest, 2 * kConnections + 2 * KxDeadlineHeap<Record>::kSweepFloor);
    EXPECT_LE(heap.capacity(), 4 * kConnections + 4 * KxDeadlineHeap<Record>::kSweepFloor);

    // Every current record is still there, and in deadline order.
    std::vector<int> current(kConnections, 0);
    int64_t last = -1;
    while (!heap.empty()) {
        const Record r = heap.top();
        heap.pop();
        EXPECT_GE(r.deadline, last);
        last = r.deadline;
        if (!stale(r)) ++current[r.connection];
    }
    for (int c = 0; c < kConnections; ++c) EXPECT_EQ(current[c], 1) << "connection " << c;
}

// A heap of current records only is left as it is: nothing to drop.
TEST(DeadlineHeap, KeepsEveryCurrentRecord) {
    KxDeadlineHeap<Record> heap;
    for (int i = 0; i < 10000; ++i) {
        heap.push(Record{10000 - i, i, 0});
        heap.sweep([](const Record&) { return false; });
    }
    EXPECT_EQ(heap.size(), 10000u);
    EXPECT_EQ(heap.top().deadline, 1);
}

}  // namespace
