/* One value per thread for an owner that many threads use at once (an
 * allocator pool, a class allocator): each thread finds its own slot again
 * without taking a lock, so the owner's common path shares nothing between
 * threads. A slot's value is a pointer that the owner gives its own meaning.
 *
 * When a thread ends, the owner's hand-back callback receives each value
 * the thread's slots still hold, so that nothing the thread kept is lost.
 * When the owner goes first, drain() hands the values still held by any
 * thread to the caller and cuts the slots loose; the threads then drop
 * them when they end. Slots are made, handed back and drained under one
 * process-wide lock, taken only on those rare occasions: a callback runs
 * under it and must not make, drain or count slots itself. */
#ifndef ZKN_THREAD_SLOTS_H
#define ZKN_THREAD_SLOTS_H

#include <stdint.h>

#include <atomic>

class ZKNThreadSlots {
public:
    using HandBack = void (*)(void* context, void* value);

    /* handBack(context, value) runs for every non-null value a thread
     * leaves behind when it ends. */
    ZKNThreadSlots(HandBack handBack, void* context);
    /* Cuts the slots loose; values still in them are left to the owner
     * (drain() first to have them). */
    ~ZKNThreadSlots();
    ZKNThreadSlots(const ZKNThreadSlots&) = delete;
    ZKNThreadSlots& operator=(const ZKNThreadSlots&) = delete;

    /* The calling thread's slot, made (holding null) on first use; null
     * only when no memory could be had for it. Only the calling thread
     * reads or writes its slot on the common path. */
    std::atomic<void*>* mine();
    /* Every non-null value of every thread's slot to take(context, value),
     * each slot left null. */
    void drain(HandBack take, void* context);
    /* How many slots hold a value now. */
    int held();

    struct Slot;

private:
    void detachAll();

    const uint64_t m_serial;  // never reused: a thread tells its slots apart by it
    HandBack m_handBack;
    void* m_context;
    Slot* m_slots = nullptr;  // every thread's slot of this owner (under the process lock)

    friend struct ZKNThreadSlotsThread;
};

#endif
