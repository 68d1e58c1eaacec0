// The keep-alive timer's deadlines, soonest first. Each arming of a parked
// connection adds a record and makes the connection's earlier records stale
// (they are skipped when they come up), so under load the heap would hold
// one record per request of the last time-out period and its vector would
// keep the room of the busiest moment for good. Once the heap has doubled
// since its last sweep, the stale records go and the vector gives back what
// it no longer needs: it then holds about one record per parked connection,
// busy or not.
#ifndef KX_DEADLINE_HEAP_H
#define KX_DEADLINE_HEAP_H

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

template <typename Record>
class KxDeadlineHeap {
public:
    // A heap this small is never swept: a sweep would cost more than it frees.
    static constexpr std::size_t kSweepFloor = 1024;

    bool empty() const { return records_.empty(); }
    std::size_t size() const { return records_.size(); }
    std::size_t capacity() const { return records_.capacity(); }
    const Record& top() const { return records_.front(); }

    void push(const Record& r) {
        records_.push_back(r);
        std::push_heap(records_.begin(), records_.end(), Later{});
    }
    void pop() {
        std::pop_heap(records_.begin(), records_.end(), Later{});
        records_.pop_back();
    }

    // Drops the records `stale` names once the heap has doubled since the
    // last sweep. `stale` must answer as the records' consumer would when
    // they came up, so that dropping one early changes nothing.
    template <typename Stale>
    void sweep(Stale stale) {
        if (records_.size() <= 2 * afterSweep_ + kSweepFloor) return;
        records_.erase(std::remove_if(records_.begin(), records_.end(), stale), records_.end());
        std::make_heap(records_.begin(), records_.end(), Later{});
        if (records_.capacity() > 2 * records_.size() + kSweepFloor) records_.shrink_to_fit();
        afterSweep_ = records_.size();
    }

private:
    struct Later {
        bool operator()(const Record& a, const Record& b) const { return a.deadline > b.deadline; }
    };
    std::vector<Record> records_;
    std::size_t afterSweep_ = 0;
};

#endif
