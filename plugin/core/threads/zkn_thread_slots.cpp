// Per-thread values of an owner: found without a lock, handed back when
// their thread ends.
#include "zkn/zkn_thread_slots.h"

#include <mutex>
#include <new>

namespace {

// Never destroyed: threads may end, and hand their values back, after the
// static objects of the process are gone.
std::mutex& processLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::atomic<uint64_t> nextSerial{1};

}  // namespace

struct ZKNThreadSlots::Slot {
    std::atomic<void*> value{nullptr};
    uint64_t serial = 0;              // the owner's; fixed
    ZKNThreadSlots* owner = nullptr;  // null once the owner is gone (process lock)
    Slot* ownerNext = nullptr;        // the owner's list (process lock)
    Slot* ownerPrev = nullptr;
    Slot* threadNext = nullptr;  // the thread's list (its thread only)
};

/* The slots of one thread, of every owner it used. */
struct ZKNThreadSlotsThread {
    ZKNThreadSlots::Slot* slots = nullptr;
    bool ended = false;

    ZKNThreadSlots::Slot* find(uint64_t serial) const {
        for (ZKNThreadSlots::Slot* s = slots; s != nullptr; s = s->threadNext)
            if (s->serial == serial) return s;
        return nullptr;
    }

    static void unlinkFromOwner(ZKNThreadSlots::Slot* s) {
        if (s->ownerPrev != nullptr) s->ownerPrev->ownerNext = s->ownerNext;
        else s->owner->m_slots = s->ownerNext;
        if (s->ownerNext != nullptr) s->ownerNext->ownerPrev = s->ownerPrev;
        s->owner = nullptr;
        s->ownerNext = s->ownerPrev = nullptr;
    }

    /* Slots whose owner has gone (process lock held). */
    void prune() {
        for (ZKNThreadSlots::Slot** link = &slots; *link != nullptr;) {
            ZKNThreadSlots::Slot* s = *link;
            if (s->owner == nullptr) {
                *link = s->threadNext;
                delete s;
            } else {
                link = &s->threadNext;
            }
        }
    }

    ~ZKNThreadSlotsThread() {
        std::lock_guard<std::mutex> hold(processLock());
        while (slots != nullptr) {
            ZKNThreadSlots::Slot* s = slots;
            slots = s->threadNext;
            if (ZKNThreadSlots* owner = s->owner) {
                if (void* value = s->value.exchange(nullptr, std::memory_order_acquire))
                    owner->m_handBack(owner->m_context, value);
                unlinkFromOwner(s);
            }
            delete s;
        }
        // A later destructor of this thread that uses an owner goes to the
        // owner's shared path instead of making a slot nobody hands back.
        ended = true;
    }
};

namespace {
thread_local ZKNThreadSlotsThread t_slots;
}

ZKNThreadSlots::ZKNThreadSlots(HandBack handBack, void* context)
    : m_serial(nextSerial.fetch_add(1, std::memory_order_relaxed)), m_handBack(handBack), m_context(context) {}

ZKNThreadSlots::~ZKNThreadSlots() { detachAll(); }

void ZKNThreadSlots::detachAll() {
    std::lock_guard<std::mutex> hold(processLock());
    while (m_slots != nullptr) ZKNThreadSlotsThread::unlinkFromOwner(m_slots);
}

std::atomic<void*>* ZKNThreadSlots::mine() {
    ZKNThreadSlotsThread& thread = t_slots;
    if (Slot* s = thread.find(m_serial)) return &s->value;
    if (thread.ended) return nullptr;
    Slot* s = new (std::nothrow) Slot;
    if (s == nullptr) return nullptr;
    s->serial = m_serial;
    std::lock_guard<std::mutex> hold(processLock());
    thread.prune();
    s->owner = this;
    s->ownerNext = m_slots;
    if (m_slots != nullptr) m_slots->ownerPrev = s;
    m_slots = s;
    s->threadNext = thread.slots;
    thread.slots = s;
    return &s->value;
}

void ZKNThreadSlots::drain(HandBack take, void* context) {
    std::lock_guard<std::mutex> hold(processLock());
    for (Slot* s = m_slots; s != nullptr; s = s->ownerNext)
        if (void* value = s->value.exchange(nullptr, std::memory_order_acquire)) take(context, value);
}

int ZKNThreadSlots::held() {
    std::lock_guard<std::mutex> hold(processLock());
    int n = 0;
    for (Slot* s = m_slots; s != nullptr; s = s->ownerNext)
        if (s->value.load(std::memory_order_relaxed) != nullptr) ++n;
    return n;
}
