/* A list whose entries expire after a period of rest: entries are stamped
 * when added, reuse takes the newest, and a cleaner thread deletes the
 * oldest ones that rested longer than the period (keeping a minimum). */
#ifndef ZKN_EXPIRING_LIST_H
#define ZKN_EXPIRING_LIST_H

#include <pthread.h>
#include <stdint.h>

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_stop_signal.h"
#include "zkn/zkn_time.h"

class ZKNExpiringListEntryBase : public ZKNAllocated {
public:
    virtual ~ZKNExpiringListEntryBase() = default;
    ZKNExpiringListEntryBase* m_older = nullptr;
    ZKNExpiringListEntryBase* m_newer = nullptr;
    time_t m_added = 0;
};

template <class T>
class ZKNExpiringListEntry : public ZKNExpiringListEntryBase {
public:
    ZKNExpiringListEntry(T* object, bool owns) : m_object(object), m_owns(owns) {}
    ~ZKNExpiringListEntry() override {
        if (m_owns && m_object != nullptr) delete m_object;
    }
    T* m_object;
    bool m_owns;
};

class ZKNExpiringListBase {
public:
    ZKNExpiringListBase(bool owns_entries, ZKNAllocator* allocator);
    ZKNExpiringListBase(const ZKNExpiringListBase&) = delete;
    ZKNExpiringListBase& operator=(const ZKNExpiringListBase&) = delete;
    virtual ~ZKNExpiringListBase();

    /* Sets up the mutex and, for a non-zero expiry, the cleaner thread;
     * 0 or 0x35f02140. */
    unsigned long initialize(uint32_t expiry_seconds, uint32_t minimum_entries);
    void lock();
    void unlock();
    /* The four below are called with the lock held. */
    void add(ZKNExpiringListEntryBase* entry);
    ZKNExpiringListEntryBase* remove();
    ZKNExpiringListEntryBase* removeEntry(ZKNExpiringListEntryBase* entry);
    int entries() const { return m_count; }
    time_t time() { return m_clock.time(); }
    /* Deletes every entry, newest first. */
    void clear();
    /* One round of the cleaner: deletes the entries due now. */
    void cleanExpired();
    bool ownsEntries() const { return m_owns; }
    ZKNAllocator* getAllocator() const { return m_allocator; }

private:
    static void* cleaner(void* self);

    bool m_owns;
    ZKNAllocator* m_allocator;
    pthread_t m_cleaner;
    bool m_cleaner_running;
    pthread_mutex_t m_mutex;
    bool m_mutex_ready;
    uint32_t m_expiry;
    uint32_t m_minimum;
    ZKNExpiringListEntryBase* m_newest;
    ZKNExpiringListEntryBase* m_oldest;
    int32_t m_count;
    ZKNTime m_clock;
    ZKNStopSignal m_stop;
};

template <class T>
class ZKNExpiringList : public ZKNExpiringListBase {
public:
    using ZKNExpiringListBase::ZKNExpiringListBase;
};

#endif
