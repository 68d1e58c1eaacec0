// Reader counters per cache line, a writer flag, and waiting on condition
// variables only when a writer is about.
#include "zkn/zkn_read_mostly_lock.h"

#include "zkn/zkn_thread_stripe.h"

int ZKNReadMostlyLock::counterOfThisThread() { return zkn_thread_stripe(c_counters); }

/* Counts the reader in, then looks for a writer; the writer raises its flag
 * and then looks at the counters. Both in sequentially consistent order, so
 * at least one of the two sees the other. */
bool ZKNReadMostlyLock::enterShared(Counter& counter) {
    counter.readers.fetch_add(1, std::memory_order_seq_cst);
    if (!m_writer.load(std::memory_order_seq_cst)) return true;
    // A writer is about: step back and let it finish.
    if (counter.readers.fetch_sub(1, std::memory_order_seq_cst) == 1) {
        std::lock_guard<std::mutex> hold(m_wait);
        m_readersGone.notify_all();
    }
    return false;
}

void ZKNReadMostlyLock::lock_shared() {
    Counter& counter = m_counters[counterOfThisThread()];
    while (!enterShared(counter)) {
        std::unique_lock<std::mutex> hold(m_wait);
        m_writerGone.wait(hold, [this] { return !m_writer.load(std::memory_order_seq_cst); });
    }
}

bool ZKNReadMostlyLock::try_lock_shared() { return enterShared(m_counters[counterOfThisThread()]); }

void ZKNReadMostlyLock::unlock_shared() {
    Counter& counter = m_counters[counterOfThisThread()];
    if (counter.readers.fetch_sub(1, std::memory_order_seq_cst) == 1 && m_writer.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> hold(m_wait);
        m_readersGone.notify_all();
    }
}

int ZKNReadMostlyLock::readers() const {
    int n = 0;
    for (const Counter& c : m_counters) n += c.readers.load(std::memory_order_seq_cst);
    return n;
}

void ZKNReadMostlyLock::lock() {
    m_writers.lock();
    m_writer.store(true, std::memory_order_seq_cst);
    std::unique_lock<std::mutex> hold(m_wait);
    m_readersGone.wait(hold, [this] { return readers() == 0; });
}

bool ZKNReadMostlyLock::try_lock() {
    if (!m_writers.try_lock()) return false;
    m_writer.store(true, std::memory_order_seq_cst);
    if (readers() == 0) return true;
    unlock();
    return false;
}

void ZKNReadMostlyLock::unlock() {
    {
        std::lock_guard<std::mutex> hold(m_wait);
        m_writer.store(false, std::memory_order_seq_cst);
    }
    m_writerGone.notify_all();
    m_writers.unlock();
}
