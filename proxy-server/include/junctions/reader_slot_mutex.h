// A shared mutex for what every request reads and an administrator rarely
// changes (the junction tables). A reader counts itself in a slot of its
// thread's own, on a cache line no other thread writes as a rule, so that
// the serving threads taking it for every request never pass one line
// between them, as they do with a read-write lock's single count.
//
// Readers go first, as with the read-write locks of the C library: a
// thread that holds the mutex shared may take it shared again, even while
// a writer waits. A writer takes the mutex once no reader is in: it shows
// that it is writing, counts the readers of every slot, and steps back
// (showing nothing) while any is in, so that readers are kept out only
// for the moment of its count. A reader that comes while a writer shows
// steps back and waits until it no longer does.
//
// A reader may end its hold on another thread than the one that took it
// (a coroutine resumed elsewhere): the writer counts the sum of the slots,
// which stays right whichever slot each end is counted in.
#ifndef JUNCTIONS_READER_SLOT_MUTEX_H
#define JUNCTIONS_READER_SLOT_MUTEX_H

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

class ReaderSlotMutex {
  public:
    ReaderSlotMutex() = default;
    ReaderSlotMutex(const ReaderSlotMutex&) = delete;
    ReaderSlotMutex& operator=(const ReaderSlotMutex&) = delete;

    void lock_shared() {
        std::atomic<int64_t>& readers = slots_[slotOfThisThread()].readers;
        for (;;) {
            // The count goes up before the writer's flag is read, and the
            // writer shows its flag before it counts: one of the two sees
            // the other.
            readers.fetch_add(1, std::memory_order_seq_cst);
            if (writing_.load(std::memory_order_seq_cst) == 0) return;
            readers.fetch_sub(1, std::memory_order_seq_cst);
            writing_.wait(1, std::memory_order_acquire);
        }
    }

    void unlock_shared() { slots_[slotOfThisThread()].readers.fetch_sub(1, std::memory_order_release); }

    void lock() {
        writer_.lock();
        for (int tries = 0;; ++tries) {
            writing_.store(1, std::memory_order_seq_cst);
            if (readersIn() == 0) return;
            // Readers are in (perhaps one that takes the mutex again before
            // it lets it go): they are let on, and the count is taken again.
            writing_.store(0, std::memory_order_seq_cst);
            writing_.notify_all();
            // A request's hold ends within microseconds; an administration
            // command may hold it shared for seconds (a deletion waiting for
            // the junction's requests): the writer then sleeps between its
            // counts rather than spin, up to a millisecond at a time.
            if (tries < 16) {
                sched_yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(tries < 26 ? 50 << ((tries - 16) / 2) : 1000));
            }
        }
    }

    void unlock() {
        writing_.store(0, std::memory_order_release);
        writing_.notify_all();
        writer_.unlock();
    }

  private:
    static constexpr std::size_t kSlots = 64;

    static std::size_t slotOfThisThread() {
        static std::atomic<std::size_t> next{0};
        thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
        return slot;
    }

    int64_t readersIn() const {
        int64_t sum = 0;
        for (const Slot& slot : slots_) sum += slot.readers.load(std::memory_order_seq_cst);
        return sum;
    }

    struct alignas(64) Slot {
        std::atomic<int64_t> readers{0};
    };

    Slot slots_[kSlots];
    // 1 while a writer holds the mutex or counts the readers.
    alignas(64) std::atomic<int> writing_{0};
    // One writer at a time.
    std::mutex writer_;
};

#endif
