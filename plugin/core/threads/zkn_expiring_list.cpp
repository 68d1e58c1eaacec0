// The expiring list and its cleaner thread, stopped cooperatively.
#include "zkn/zkn_expiring_list.h"

#include "zkn/zkn_thread_lock.h"
#include "zkn/zkn_thread_time.h"

namespace {
// Mutex and thread failures share this one status, so a caller cannot tell them apart.
constexpr unsigned long kThreadInitFailed = 0x35f02140;
}

ZKNExpiringListBase::ZKNExpiringListBase(bool owns_entries, ZKNAllocator* allocator)
    : m_owns(owns_entries),
      m_allocator(allocator),
      m_cleaner(),
      m_cleaner_running(false),
      m_mutex_ready(false),
      m_expiry(0),
      m_minimum(0),
      m_newest(nullptr),
      m_oldest(nullptr),
      m_count(0),
      m_clock(5) {}

ZKNExpiringListBase::~ZKNExpiringListBase() {
    if (m_cleaner_running) {
        // The cleaner uses the mutex and the links, so it must have ended before either is torn
        // down; the join also waits out a round in progress.
        m_stop.stop();
        pthread_join(m_cleaner, nullptr);
    }
    clear();
    if (m_mutex_ready) pthread_mutex_destroy(&m_mutex);
}

unsigned long ZKNExpiringListBase::initialize(uint32_t expiry_seconds, uint32_t minimum_entries) {
    m_expiry = expiry_seconds;
    m_minimum = minimum_entries;
    if (!m_mutex_ready) {
        if (pthread_mutex_init(&m_mutex, nullptr) != 0) return kThreadInitFailed;
        m_mutex_ready = true;
    }
    // With an expiry of 0 no cleaner runs, and entries leave only through removal or clear(). If
    // creation fails the mutex stays ready, so a later call retries just the thread.
    if (m_expiry != 0 && !m_cleaner_running) {
        if (zknthread_create_(__FILE__, __LINE__, &m_cleaner, nullptr, cleaner, this) != 0)
            return kThreadInitFailed;
        m_cleaner_running = true;
    }
    return 0;
}

void ZKNExpiringListBase::lock() { zknthread_mutex_lock(&m_mutex); }
void ZKNExpiringListBase::unlock() { zknthread_mutex_unlock(&m_mutex); }

// Takes no lock itself: a caller sharing the list with the cleaner holds lock() around this, and
// likewise around remove().
void ZKNExpiringListBase::add(ZKNExpiringListEntryBase* entry) {
    entry->m_added = m_clock.time();
    entry->m_newer = nullptr;
    entry->m_older = m_newest;
    if (m_newest != nullptr)
        m_newest->m_newer = entry;
    else
        m_oldest = entry;
    m_newest = entry;
    ++m_count;
}

// Takes from the newest end, like a stack, while cleanExpired() works from the oldest; null when
// the list is empty.
ZKNExpiringListEntryBase* ZKNExpiringListBase::remove() { return removeEntry(m_newest); }

ZKNExpiringListEntryBase* ZKNExpiringListBase::removeEntry(ZKNExpiringListEntryBase* entry) {
    if (entry == nullptr) return nullptr;
    if (entry->m_newer != nullptr)
        entry->m_newer->m_older = entry->m_older;
    else
        m_newest = entry->m_older;
    if (entry->m_older != nullptr)
        entry->m_older->m_newer = entry->m_newer;
    else
        m_oldest = entry->m_newer;
    entry->m_older = entry->m_newer = nullptr;
    --m_count;
    return entry;
}

void ZKNExpiringListBase::clear() {
    if (m_mutex_ready) lock();
    // Entries are unhooked under the lock but deleted after it, so their destructors run without
    // the mutex held.
    ZKNExpiringListEntryBase* all = nullptr;
    while (ZKNExpiringListEntryBase* e = remove()) {
        e->m_older = all;
        all = e;
    }
    if (m_mutex_ready) unlock();
    // Deleted newest first: the chain was built oldest-last.
    ZKNExpiringListEntryBase* reversed = nullptr;
    while (all != nullptr) {
        ZKNExpiringListEntryBase* next = all->m_older;
        all->m_older = reversed;
        reversed = all;
        all = next;
    }
    while (reversed != nullptr) {
        ZKNExpiringListEntryBase* next = reversed->m_older;
        delete reversed;
        reversed = next;
    }
}

void ZKNExpiringListBase::cleanExpired() {
    time_t now = m_clock.time();
    ZKNExpiringListEntryBase* due = nullptr;
    lock();
    // Entries are in order of adding, so the first one not yet due ends the search. The comparison
    // is strict: added at 100 with expiry 30, an entry stays at 130 and goes at 131. The newest
    // m_minimum entries stay however old they are.
    while (static_cast<uint32_t>(m_count) > m_minimum && m_oldest != nullptr &&
           m_oldest->m_added + static_cast<time_t>(m_expiry) < now) {
        ZKNExpiringListEntryBase* e = removeEntry(m_oldest);
        e->m_older = due;
        due = e;
    }
    unlock();
    while (due != nullptr) {
        ZKNExpiringListEntryBase* next = due->m_older;
        delete due;
        due = next;
    }
}

// Waits the expiry period between rounds; destruction ends the wait at once.
void* ZKNExpiringListBase::cleaner(void* arg) {
    // The wait comes first, so an entry can outlive its expiry by nearly a period: with expiry 30
    // and rounds at 30 and 60, one added at 1 goes at 60.
    auto* self = static_cast<ZKNExpiringListBase*>(arg);
    while (!self->m_stop.waitFor(self->m_expiry)) self->cleanExpired();
    return nullptr;
}
