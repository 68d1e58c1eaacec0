/*
 * Caches sessions by key in a fixed number of buckets, each a queue with its own locks, so that
 * work on different buckets does not contend. A queue keeps its sessions in most-recently-used
 * order with a hash index beside the list, and moves those removed while a request still refers to
 * them to an in-use list. A look-up takes a reference under the queue's read lock, takes the write
 * lock only if the order or a chain must change, and locks the session itself after both are
 * released. Except in shutdown, sessions are deleted after the queue lock is released.
 * checkTimeouts has to be called repeatedly, as it ends expired sessions and collects the in-use
 * ones.
 */
#include "zkn/module/zkn_session_cache.h"

#include <errno.h>
#include <stdlib.h>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_stats_mgr.h"
#include "zkn/zkn_stats_ses_cache.h"
#include "zkn/zkn_trace.h"

namespace {

constexpr int kSvcSession = 12;

void event(ZKNStatsSesCacheEvent e) { ZKNStatsMgr::c_statsSesCache._event(e); }

}  // namespace

/* A container of the queue. It sits on exactly one of: the MRU list, the
 * in-use list, the free list, a caller's private list, or the set-aside
 * chain of another entry. */
struct ZKNSessionMRUQueue::Entry {
    // One pair of links serves every list an entry can be on, so it must be taken off one list
    // before it goes on another. The free and private lists use next alone.
    Entry* next = nullptr;
    Entry* prev = nullptr;
    bool inUse = false;
    // Set by checkTimeouts for a session that ran out of time. It survives a stay on the in-use
    // list, so the listeners are still told when a later run collects the entry.
    bool ended = false;
    bool inMRU = false;
    uint32_t hash = 0;  // the key's, so a search rarely touches other keys
    // The queue owns the key once put succeeds, and deletes it together with the session.
    ZKNSessionKey* key = nullptr;
    ZKNSession* session = nullptr;
    // The earlier session under the same key, hidden by this one. Entries down this chain are in
    // neither the index nor the count, and come back to the list when the one above them goes.
    Entry* setAside = nullptr;
    Entry* indexNext = nullptr;  // the next entry of its index chain (MRU list only)
};

namespace {

// The index starts with 16 chains and doubles whenever the list holds more
// entries than it has chains.
constexpr uint32_t kIndexStartBits = 4;

/* Entries whose session and key go once the queue lock is released. */
struct Disposal {
    ZKNSessionMRUQueue::Entry* head = nullptr;
    void add(ZKNSessionMRUQueue::Entry* e) {
        e->next = head;
        e->prev = nullptr;
        head = e;
    }
};

void deleteSessionAndKey(ZKNSession* session, ZKNSessionKey* key) {
    if (session != nullptr) session->deleteMe();
    if (key != nullptr) key->deleteMe();
}

}  // namespace

/* ---------------------------------------------------------------- queue */

ZKNSessionMRUQueue::~ZKNSessionMRUQueue() {
    // A non-zero capacity marks the queue as initialised. shutdown sets it to 0, so a queue
    // already shut down is not taken apart a second time here.
    if (m_capacity != 0) shutdown();
}

uint32_t ZKNSessionMRUQueue::initialize(ZKNTrace* trace, int capacity, int freeBlock) {
    if (m_capacity != 0) return DVZIC0015E;
    if (capacity <= 0) return DVZIC0053E;
    m_trace = trace;
    m_capacity = static_cast<uint32_t>(capacity);
    m_count = 0;
    m_head = m_tail = nullptr;
    m_inUse = nullptr;
    m_inUseCount = 0;
    // Bounds how many empty containers recycle keeps: a capacity of 100 gives a limit of 25.
    m_spareLimit = capacity / 4;
    m_freeBlock = freeBlock > 0 ? freeBlock : 1;
    m_index = new (std::nothrow) Entry*[size_t{1} << kIndexStartBits]();
    if (m_index == nullptr) {
        // Back to 0 on each failure, so the other methods go on treating the queue as
        // uninitialised and initialize can be called again.
        m_capacity = 0;
        return DVZIC0012E;
    }
    m_indexBits = kIndexStartBits;
    std::lock_guard<std::mutex> free(m_freeLock);
    if (!refill()) {
        delete[] m_index;
        m_index = nullptr;
        m_indexBits = 0;
        m_capacity = 0;
        return DVZIC0012E;
    }
    return 0;
}

/* Keys of one bucket share their hash modulo the bucket count, and integer
 * keys are their own hash: a multiplication spreads them before the top
 * bits choose the chain. */
uint32_t ZKNSessionMRUQueue::slotOf(uint32_t hash) const {
    // The product wraps at 32 bits and its top bits are the chain number. With 4 index bits, hash
    // 1 goes to chain 9 and hash 2 to chain 3. The index never has fewer than 4 bits while in use,
    // which keeps the shift below 32, where it would be undefined.
    return static_cast<uint32_t>((hash * 0x9E3779B1u) >> (32 - m_indexBits));
}

void ZKNSessionMRUQueue::indexInsert(Entry* e) {
    Entry*& chain = m_index[slotOf(e->hash)];
    e->indexNext = chain;
    chain = e;
}

void ZKNSessionMRUQueue::indexErase(Entry* e) {
    // Walks the links rather than the entries, so removing the first of a chain needs no special
    // case. The chain is found from the stored hash, which therefore must not change while the
    // entry is indexed.
    for (Entry** link = &m_index[slotOf(e->hash)]; *link != nullptr; link = &(*link)->indexNext)
        if (*link == e) {
            *link = e->indexNext;
            break;
        }
    e->indexNext = nullptr;
}

/* Twice the chains, refilled from the tail of the list to its head so that
 * each chain again lists its entries in the list's order. Without memory
 * the index stays as it is: longer chains, the same answers. */
void ZKNSessionMRUQueue::indexGrow() {
    if (m_indexBits >= 24) return;
    Entry** grown = new (std::nothrow) Entry*[size_t{1} << (m_indexBits + 1)]();
    if (grown == nullptr) return;
    // Only the array of chains is freed. The entries stay on the list, and indexInsert overwrites
    // each one's old chain link as they are filed again.
    delete[] m_index;
    m_index = grown;
    ++m_indexBits;
    for (Entry* e = m_tail; e != nullptr; e = e->prev) indexInsert(e);
}

// Called with the free-list lock held. Running out of memory part way still counts as success if
// any spare is available: when the third allocation of a block fails, the first two remain usable.
bool ZKNSessionMRUQueue::refill() {
    for (int i = 0; i < m_freeBlock; ++i) {
        Entry* e = new (std::nothrow) Entry;
        if (e == nullptr) return m_freeHead != nullptr;
        e->next = m_freeHead;
        m_freeHead = e;
        ++m_spares;
    }
    return true;
}

// Needs the queue lock, shared or exclusive, and an initialised queue, as the index does not exist
// otherwise.
ZKNSessionMRUQueue::Entry* ZKNSessionMRUQueue::find(ZKNSessionKey* key) const {
    const uint32_t h = key->hash();
    for (Entry* e = m_index[slotOf(h)]; e != nullptr; e = e->indexNext)
        if (e->hash == h && e->key->compare(key) == 0) return e;
    return nullptr;
}

// Does nothing for an entry that is not on the MRU list. The set-aside chain stays attached, so a
// caller that wants to keep the sessions below must detach them itself.
void ZKNSessionMRUQueue::unlink(Entry* e) {
    if (!e->inMRU) return;
    indexErase(e);
    if (e->prev != nullptr) e->prev->next = e->next;
    else m_head = e->next;
    if (e->next != nullptr) e->next->prev = e->prev;
    else m_tail = e->prev;
    e->next = e->prev = nullptr;
    e->inMRU = false;
    --m_count;
}

void ZKNSessionMRUQueue::pushHead(Entry* e) {
    e->prev = nullptr;
    e->next = m_head;
    if (m_head != nullptr) m_head->prev = e;
    m_head = e;
    if (m_tail == nullptr) m_tail = e;
    e->inMRU = true;
    ++m_count;
    // The entry is linked into the list before it is indexed, because indexGrow rebuilds the index
    // from the list and would otherwise lose it. Starting from 16 chains, the seventeenth entry
    // doubles them to 32.
    indexInsert(e);
    if (m_count > (uint32_t{1} << m_indexBits)) indexGrow();
}

// Overwrites both links, so the entry must be off the MRU list by now. Nothing on this list can be
// found by key; it waits for checkTimeouts to see its last reference gone.
void ZKNSessionMRUQueue::pushInUse(Entry* e) {
    e->prev = nullptr;
    e->next = m_inUse;
    if (m_inUse != nullptr) m_inUse->prev = e;
    m_inUse = e;
    e->inUse = true;
    ++m_inUseCount;
}

void ZKNSessionMRUQueue::unlinkInUse(Entry* e) {
    if (e->prev != nullptr) e->prev->next = e->next;
    else m_inUse = e->next;
    if (e->next != nullptr) e->next->prev = e->prev;
    e->next = e->prev = nullptr;
    e->inUse = false;
    --m_inUseCount;
}

/* Takes an entry and its set-aside chain out (queue lock held for writing).
 * A session still referenced by a request waits on the in-use list with the
 * rest of its chain; the others go to the disposal. Every session taken out
 * leaves the identifier table first, so nobody can find it any more when
 * its references are counted. */
void ZKNSessionMRUQueue::removeEntry(Entry* e, Entry** toDispose) {
    Disposal disposal{*toDispose};
    unlink(e);
    for (Entry* x = e; x != nullptr;) {
        x->session->removeFromSessionTable();
        if (!x->session->releaseIfUnreferenced()) {
            // The rest of the chain stays attached to this entry. When checkTimeouts collects it,
            // the session directly below returns to the MRU list.
            pushInUse(x);
            break;
        }
        Entry* below = x->setAside;
        x->setAside = nullptr;
        disposal.add(x);
        x = below;
    }
    *toDispose = disposal.head;
}

// The caller holds the free-list lock and has already dealt with the session and the key, since
// the reset forgets both pointers.
void ZKNSessionMRUQueue::recycle(Entry* e) {
    *e = Entry{};
    if (m_spares <= m_spareLimit) {
        e->next = m_freeHead;
        m_freeHead = e;
        ++m_spares;
    } else {
        delete e;
    }
}

namespace {

/* Deletes the sessions and keys of a disposal list outside the queue lock,
 * then recycles the containers under the free-list lock. */
template <class Recycle>
void finishDisposal(ZKNSessionMRUQueue::Entry* list, std::mutex& freeLock, Recycle recycle) {
    if (list == nullptr) return;
    // Deletion comes first and without either lock, so that slow session clean-up does not hold up
    // the bucket. The containers stay linked meanwhile and are walked again under the free-list
    // lock.
    for (auto* e = list; e != nullptr; e = e->next) {
        deleteSessionAndKey(e->session, e->key);
        e->session = nullptr;
        e->key = nullptr;
    }
    std::lock_guard<std::mutex> free(freeLock);
    while (list != nullptr) {
        auto* next = list->next;
        recycle(list);
        list = next;
    }
}

}  // namespace

// On success the queue takes over the key. On an error return the key has been neither stored nor
// deleted.
uint32_t ZKNSessionMRUQueue::put(ZKNSessionKey* key, ZKNSession* session) {
    if (key == nullptr || session == nullptr) return DVZIC0053E;
    if (m_capacity == 0) return DVZIC0016E;
    // The session stays locked and referenced for the request that stores
    // it. A session that request already holds (an authentication leaves a
    // new one in the request's reference, locked and referenced) keeps the
    // one lock and reference its reference gives back: a second reference
    // would outlive the request and keep the session in use for ever.
    const bool held = session->isLockedByMe();
    if (!held) {
        session->takeReference();
        // The session lock is taken before the queue lock. Waiting for a busy session while
        // holding the queue would stall every request of the bucket.
        const uint32_t rc = session->lock(false);
        if (rc != 0) {
            session->dropReference();
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcSession, svc_c_sev_warning, DVZIC0447W);
            return rc;
        }
    }
    session->setCached(true);

    Entry* disposal = nullptr;
    ZKNSession* evictedSession = nullptr;
    ZKNSessionKey* evictedKey = nullptr;
    Entry* container = nullptr;
    Entry* setAside = nullptr;
    {
        std::unique_lock<std::shared_mutex> queue(m_queueLock);
        if (Entry* found = find(key)) {
            // A new session whose storage mode is not the normal one hides the old session instead
            // of replacing it. The old one leaves the list and index but stays in the identifier
            // table, ready for remove to bring it back.
            if (session->getStorageMode() != ZKNSession::zkn_storage_normal && !found->inUse && !found->ended) {
                unlink(found);
                setAside = found;
            } else {
                removeEntry(found, &disposal);
            }
        }
        if (m_count > m_capacity && m_tail != nullptr) {
            event(zkn_stats_sescache_removed);
            Entry* tail = m_tail;
            unlink(tail);
            // Leaving the table comes before the reference count is tested; otherwise a look-up by
            // identifier could pick up the session just after it was found to be unreferenced.
            tail->session->removeFromSessionTable();
            if (tail->setAside == nullptr && tail->session->releaseIfUnreferenced()) {
                // The tail's container is reused for the new session, which spares a trip to the
                // free list. Its session and key are saved here because the container is wiped
                // below, and they are deleted once the queue lock is gone.
                evictedSession = tail->session;
                evictedKey = tail->key;
                container = tail;
            } else {
                // Referenced, or with earlier sessions under its key: the
                // removal puts each where it belongs.
                removeEntry(tail, &disposal);
            }
        }
        if (container == nullptr) {
            // The free-list lock is taken inside the queue lock here and in shutdown. Taking them
            // in the opposite order elsewhere could deadlock.
            std::lock_guard<std::mutex> free(m_freeLock);
            if (m_freeHead == nullptr && !refill()) {
                queue.unlock();
                if (!held) session->unlock();
                session->setCached(false);
                finishDisposal(disposal, m_freeLock, [this](Entry* e) { recycle(e); });
                return DVZIC0012E;
            }
            container = m_freeHead;
            m_freeHead = container->next;
            --m_spares;
        }
        *container = Entry{};
        container->key = key;
        // Must be stored before pushHead, which picks the index chain from it.
        container->hash = key->hash();
        container->session = session;
        container->setAside = setAside;
        pushHead(container);
    }
    deleteSessionAndKey(evictedSession, evictedKey);
    finishDisposal(disposal, m_freeLock, [this](Entry* e) { recycle(e); });
    return 0;
}

/* Searches under the read lock and takes a reference on the session found,
 * which keeps it (and its entry off the free list) across the gap until the
 * write lock is held. *settled: the entry is the most recently used one
 * already and no session of its chain has ended, so the look-up changes
 * nothing in the queue and needs no write lock (a user's requests one after
 * another, or in parallel, then share the bucket only for reading). */
ZKNSessionMRUQueue::Entry* ZKNSessionMRUQueue::findReferenced(ZKNSessionKey* key, ZKNSession** session,
                                                              bool* settled) {
    std::shared_lock<std::shared_mutex> queue(m_queueLock);
    Entry* e = find(key);
    if (e != nullptr) {
        *session = e->session;
        // Taken while the read lock still keeps writers out, so no removal can delete the session
        // between finding it and referring to it.
        e->session->takeReference();
        if (settled != nullptr) {
            *settled = e == m_head;
            for (Entry* x = e; *settled && x != nullptr; x = x->setAside)
                if (x->session->terminated() || x->session->doomed()) *settled = false;
        }
    }
    return e;
}

uint32_t ZKNSessionMRUQueue::get(ZKNSessionKey* key, ZKNSessionRef* sessionRef) {
    if (key == nullptr || sessionRef == nullptr) return DVZIC0053E;
    if (m_capacity == 0) return DVZIC0384E;
    ZKNSession* session = nullptr;
    bool settled = false;
    Entry* e = findReferenced(key, &session, &settled);
    if (e == nullptr) {
        event(zkn_stats_sescache_miss);
        return DVZIC0384E;
    }
    event(zkn_stats_sescache_hit);

    Entry* disposal = nullptr;
    if (!settled) {
        std::unique_lock<std::shared_mutex> queue(m_queueLock);
        // Neither lock was held for a moment, so another thread may have removed the entry or
        // given it another session. The look-up then counts as not found and gives its reference
        // back.
        if (!e->inMRU || e->session != session) {
            if (m_trace != nullptr) m_trace->ftrace(8, __FILE__, __LINE__, "matched stale session");
            queue.unlock();
            session->dropReference();
            return DVZIC0384E;
        }
        // The deepest ended session of the chain hides everything above it.
        Entry* deepest = nullptr;
        // With a chain A, B, C from the top and only B ended, deepest is B: A and B are both
        // removed, and C becomes the session returned.
        for (Entry* x = e; x != nullptr; x = x->setAside)
            if (x->session->terminated() || x->session->doomed()) deepest = x;
        if (deepest != nullptr) {
            Entry* below = deepest->setAside;
            // Cutting the chain here keeps removeEntry away from the session that is to survive.
            deepest->setAside = nullptr;
            // The look-up's reference moves from the top session to the surviving one. It must be
            // dropped from the top before removeEntry, or our own reference would make that
            // session look in use.
            if (below != nullptr) below->session->takeReference();
            session->dropReference();
            removeEntry(e, &disposal);
            if (below == nullptr) {
                queue.unlock();
                finishDisposal(disposal, m_freeLock, [this](Entry* x) { recycle(x); });
                return DVZIC0384E;
            }
            e = below;
            session = below->session;
            pushHead(e);
        } else {
            unlink(e);
            pushHead(e);
        }
    }
    finishDisposal(disposal, m_freeLock, [this](Entry* x) { recycle(x); });
    // Done with no queue lock held, since another request may keep the session locked for long.
    // The reference taken earlier keeps the session alive during the wait, and on success stays in
    // place for sessionRef.
    uint32_t rc = session->lock(false);
    if (rc == 0) {
        sessionRef->setSession(session);
        return 0;
    }
    {
        std::unique_lock<std::shared_mutex> queue(m_queueLock);
        // A session that cannot be locked is taken out, so later look-ups do not meet it again.
        // The check is repeated because another thread may have moved the entry during the wait.
        if (e->inMRU && e->session == session) {
            unlink(e);
            session->removeFromSessionTable();
            pushInUse(e);
        }
    }
    session->dropReference();
    KV_SVC_MSG(kv_zkn_svc_handle, kSvcSession, svc_c_sev_warning, DVZIC0447W);
    return DVZIC0384E;
}

uint32_t ZKNSessionMRUQueue::remove(ZKNSessionKey* key, bool* restored) {
    if (restored != nullptr) *restored = false;
    if (key == nullptr) return DVZIC0053E;
    if (m_capacity == 0) return DVZIC0384E;
    ZKNSession* session = nullptr;
    Entry* e = findReferenced(key, &session);
    if (e == nullptr) return DVZIC0384E;

    std::unique_lock<std::shared_mutex> queue(m_queueLock);
    if (!e->inMRU || e->session != session) {
        queue.unlock();
        session->dropReference();
        return DVZIC0384E;
    }
    session->removeFromSessionTable();
    unlink(e);
    // A count of 1 means that only the reference findReferenced took just now is left, so the
    // session can be deleted here and the one it hid restored at once.
    if (session->refCount() == 1) {
        if (Entry* below = e->setAside) {
            e->setAside = nullptr;
            pushHead(below);
            below->session->resetExpirationTime();
            if (restored != nullptr) *restored = true;
        }
        session->dropReference();
        session->releaseIfUnreferenced();
        queue.unlock();
        // The entry is on no list by now, so no other thread can reach it and the deletion can run
        // without the queue lock.
        deleteSessionAndKey(session, e->key);
        e->session = nullptr;
        e->key = nullptr;
        std::lock_guard<std::mutex> free(m_freeLock);
        recycle(e);
        return 0;
    }
    session->dropReference();
    // Other requests still hold the session. It is finished off by a later checkTimeouts, which
    // also brings back a set-aside session; *restored stays false in this case.
    pushInUse(e);
    return 0;
}

// Takes no reference and does not alter the order, so the answer may be out of date as soon as it
// is returned. A session that has ended but is still listed counts as present.
bool ZKNSessionMRUQueue::contains(ZKNSessionKey* key) {
    if (key == nullptr || m_capacity == 0) return false;
    std::shared_lock<std::shared_mutex> queue(m_queueLock);
    return find(key) != nullptr;
}

// Each removeEntry takes the head off the list, which ends the loop. Sessions still held by
// requests move to the in-use list and outlive this call.
uint32_t ZKNSessionMRUQueue::clear() {
    if (m_capacity == 0) return DVZIC0016E;
    Entry* disposal = nullptr;
    {
        std::unique_lock<std::shared_mutex> queue(m_queueLock);
        while (m_head != nullptr) removeEntry(m_head, &disposal);
    }
    finishDisposal(disposal, m_freeLock, [this](Entry* x) { recycle(x); });
    return 0;
}

uint32_t ZKNSessionMRUQueue::checkTimeouts(long now) {
    if (m_capacity == 0) return 0;
    Entry* ended = nullptr;  // the private list
    {
        std::shared_lock<std::shared_mutex> reading(m_queueLock);
        std::unique_lock<std::shared_mutex> writing(m_queueLock, std::defer_lock);
        auto expiredAt = [now](Entry* e) {
            long when = e->session->getExpirationTime();
            // An expiry of 0 or less means the session never runs out. The comparison is strict: a
            // session expiring at 100 stays when now is 100 and ends when it is 101.
            return when > 0 && when < now;
        };
        bool any = false;
        for (Entry* e = m_head; e != nullptr; e = e->next)
            if (expiredAt(e)) {
                any = true;
                break;
            }
        // In-use entries are collected only under the write lock, so their presence alone is
        // reason enough to take it. Otherwise an idle pass gets by with the read lock.
        if (!any && m_inUse != nullptr) any = true;
        if (any) {
            // A shared lock cannot be upgraded, so it is released first. Another thread may change
            // the list in between, which is why every expiry is tested again below.
            reading.unlock();
            writing.lock();
            for (Entry* e = m_head; e != nullptr;) {
                Entry* next = e->next;
                if (expiredAt(e)) {
                    ZKNSession* s = e->session;
                    // Tells the two causes apart for the statistics and the recorded reason: if
                    // the time that ran out is the lifetime's, it is a lifetime expiry, otherwise
                    // the session was idle too long. When both fall together, lifetime wins.
                    bool lifetime = s->getLifetimeExpirationTime() == s->getExpirationTime();
                    event(lifetime ? zkn_stats_sescache_lifetime : zkn_stats_sescache_inactive);
                    s->setTermReason(lifetime ? ZKNSession::termExpired : ZKNSession::termIdleTimeout);
                    s->removeFromSessionTable();
                    unlink(e);
                    event(zkn_stats_sescache_removed);
                    e->ended = true;
                    if (s->releaseIfUnreferenced()) {
                        e->next = ended;
                        ended = e;
                    } else {
                        pushInUse(e);
                    }
                }
                e = next;
            }
            // Picks up sessions whose last request has finished since an earlier removal, along
            // with any that the loop above has just moved here.
            for (Entry* e = m_inUse; e != nullptr;) {
                Entry* next = e->next;
                if (e->session->releaseIfUnreferenced()) {
                    unlinkInUse(e);
                    e->next = ended;
                    ended = e;
                }
                e = next;
            }
        }
    }
    if (ended == nullptr) return 0;
    // Outside the locks: tell the listeners, delete, bring back what the
    // ended sessions had set aside.
    for (Entry* e = ended; e != nullptr; e = e->next) {
        // Only sessions that ran out of time are announced. Those that came here through remove or
        // a replacement have the mark unset and are deleted without this event.
        if (e->ended) e->session->handleEvent(ZKNSession::eventTerminated, nullptr);
        deleteSessionAndKey(e->session, e->key);
        e->session = nullptr;
        e->key = nullptr;
        if (Entry* below = e->setAside) {
            e->setAside = nullptr;
            // The lock is taken anew for each restored entry, so that the event and the deletion
            // above run without it.
            std::unique_lock<std::shared_mutex> queue(m_queueLock);
            pushHead(below);
            below->session->resetExpirationTime();
        }
    }
    std::lock_guard<std::mutex> free(m_freeLock);
    while (ended != nullptr) {
        Entry* next = ended->next;
        recycle(ended);
        ended = next;
    }
    return 0;
}

uint32_t ZKNSessionMRUQueue::shutdown() {
    if (m_capacity == 0) return DVZIC0016E;
    std::unique_lock<std::shared_mutex> queue(m_queueLock);
    std::lock_guard<std::mutex> free(m_freeLock);
    // Set-aside entries are on no list of their own, so each listed entry has to take its whole
    // chain with it. The containers are deleted, not recycled, as the free list is emptied below.
    auto dropChain = [](Entry* e) {
        while (e != nullptr) {
            Entry* below = e->setAside;
            // The sessions end with the cache: their record says the server
            // stopped. A session still held by a request goes with its last
            // reference.
            if (e->session != nullptr) e->session->setTermReasonIfNone(ZKNSession::termServerShutdown);
            if (e->session != nullptr && e->session->releaseIfUnreferenced(true)) e->session->deleteMe();
            if (e->key != nullptr) e->key->deleteMe();
            delete e;
            e = below;
        }
    };
    for (Entry* list : {m_head, m_inUse}) {
        while (list != nullptr) {
            Entry* next = list->next;
            dropChain(list);
            list = next;
        }
    }
    while (m_freeHead != nullptr) {
        Entry* next = m_freeHead->next;
        delete m_freeHead;
        m_freeHead = next;
    }
    m_head = m_tail = m_inUse = nullptr;
    // With the capacity at 0, put and clear report an uninitialised queue, look-ups find nothing,
    // and initialize may be called again.
    m_capacity = m_count = 0;
    m_spares = m_inUseCount = 0;
    delete[] m_index;
    m_index = nullptr;
    m_indexBits = 0;
    return 0;
}

// Counts the MRU list only, so sessions set aside or waiting on the in-use list are not included.
int ZKNSessionMRUQueue::count() {
    std::shared_lock<std::shared_mutex> queue(m_queueLock);
    return static_cast<int>(m_count);
}

int ZKNSessionMRUQueue::inUseCount() {
    std::shared_lock<std::shared_mutex> queue(m_queueLock);
    return m_inUseCount;
}

int ZKNSessionMRUQueue::spareCount() {
    std::lock_guard<std::mutex> free(m_freeLock);
    return m_spares;
}

/* ---------------------------------------------------------------- cache */

ZKNSessionCache::~ZKNSessionCache() { shutdown(); }

uint32_t ZKNSessionCache::initialize(ZKNTrace* trace, int idleLimit, int lifetimeLimit, int bucketCount,
                                     int maxEntries, int freeBlock) {
    if (m_bucketCount != 0) return DVZIC0015E;
    if (bucketCount <= 0 || maxEntries < 0) return DVZIC0053E;
    m_buckets = new (std::nothrow) ZKNSessionMRUQueue[bucketCount];
    if (m_buckets == nullptr) return DVZIC0012E;
    for (int i = 0; i < bucketCount; ++i) {
        // The added 1 keeps the capacity above zero, which the queue demands, even with fewer
        // entries than buckets. 100 entries over 8 buckets give 100 / 8 + 1 = 13 each.
        uint32_t rc = m_buckets[i].initialize(trace, maxEntries / bucketCount + 1, freeBlock);
        if (rc != 0) {
            // Deleting the array runs the queues' destructors, which shut down the buckets already
            // initialised. m_bucketCount is still 0, so the cache stays uninitialised.
            delete[] m_buckets;
            m_buckets = nullptr;
            return rc;
        }
    }
    m_trace = trace;
    m_idleLimit = idleLimit;
    m_lifetimeLimit = lifetimeLimit;
    m_bucketCount = bucketCount;
    return 0;
}

uint32_t ZKNSessionCache::initializeFromConfig(ZKNConfigMgr* config, ZKNTrace* trace, const char* instanceName,
                                               const char* vhostName, int bucketCount, int freeBlock) {
    static const char* const keys[] = {"max-entries", "timeout", "inactive-timeout"};
    long values[3] = {0, 0, 0};
    uint32_t status = 0;
    for (int i = 0; i < 3; ++i) {
        bool found = false;
        // The instance's own entry is tried first, then the one under "sessions". Text that is not
        // a valid number counts as missing, so it falls through to the second place too.
        for (int round = 0; round < 2 && !found; ++round) {
            char** text = nullptr;
            bool ok = round == 0 ? ZKNConfigMgr::loadEntryIgnoreCommas(config->asContext(), instanceName, vhostName,
                                                                       keys[i], &text, 1)
                                 : ZKNConfigMgr::loadEntryIgnoreCommas(config->asContext(), "sessions", nullptr,
                                                                       keys[i], &text, 1);
            if (ok && text != nullptr && text[0] != nullptr) {
                char* end = nullptr;
                // strtol reports overflow only through errno and never clears it, so an older
                // error has to be wiped first.
                errno = 0;
                long v = strtol(text[0], &end, 10);
                // The whole text must be a number that fits an int: "3600" passes, while "", "30x"
                // and "-1" do not. The upper bound is what makes the casts below lossless.
                if (errno == 0 && end != text[0] && *end == '\0' && v >= 0 && v <= 0x7fffffff) {
                    values[i] = v;
                    found = true;
                }
            }
            if (text != nullptr) ZKNConfigMgr::releaseEntryData(text);
        }
        if (!found) {
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcSession, svc_c_sev_error, DVZIC0400E, instanceName,
                            vhostName != nullptr ? vhostName : "", keys[i]);
            // The loop goes on after a missing entry, so one start reports all the absent settings
            // instead of the first alone.
            status = DVZIC0216E;
        }
    }
    if (status != 0) return status;
    // The arguments do not follow the order of the keys: the idle limit is values[2], the lifetime
    // limit values[1] and the entry count values[0].
    return initialize(trace, static_cast<int>(values[2]), static_cast<int>(values[1]), bucketCount,
                      static_cast<int>(values[0]), freeBlock);
}

ZKNSessionMRUQueue* ZKNSessionCache::bucketOf(const ZKNSessionKey* key) {
    // Callers must have checked that there are buckets, or this would divide by zero. With 8
    // buckets, hash 1003 goes to bucket 3.
    return &m_buckets[key->hash() % static_cast<uint32_t>(m_bucketCount)];
}

uint32_t ZKNSessionCache::put(ZKNSessionKey* key, ZKNSession* session) {
    if (key == nullptr || session == nullptr) return DVZIC0053E;
    if (m_bucketCount == 0) return DVZIC0016E;
    // The cache's limits are ceilings: with an idle limit of 600, a session's 0 or 900 becomes
    // 600, while 300 is kept. The lifetime is treated in the same way.
    if (session->getIdleTimeout() == 0 || session->getIdleTimeout() > m_idleLimit)
        session->setIdleTimeout(m_idleLimit);
    if (session->getLifetimeTimeout() == 0 || session->getLifetimeTimeout() > m_lifetimeLimit)
        session->setLifetimeTimeout(m_lifetimeLimit);
    return bucketOf(key)->put(key, session);
}

uint32_t ZKNSessionCache::get(ZKNSessionKey* key, ZKNSessionRef* sessionRef) {
    if (key == nullptr || sessionRef == nullptr) return DVZIC0053E;
    if (m_bucketCount == 0) return DVZIC0384E;
    return bucketOf(key)->get(key, sessionRef);
}

uint32_t ZKNSessionCache::remove(ZKNSessionKey* key, bool* restored) {
    if (restored != nullptr) *restored = false;
    if (key == nullptr) return DVZIC0053E;
    if (m_bucketCount == 0) return DVZIC0384E;
    return bucketOf(key)->remove(key, restored);
}

bool ZKNSessionCache::contains(ZKNSessionKey* key) {
    if (key == nullptr || m_bucketCount == 0) return false;
    return bucketOf(key)->contains(key);
}

uint32_t ZKNSessionCache::clear() {
    // A failing bucket does not stop the others from being cleared; the last error seen is the one
    // returned.
    uint32_t last = 0;
    for (int i = 0; i < m_bucketCount; ++i) {
        uint32_t rc = m_buckets[i].clear();
        if (rc != 0) last = rc;
    }
    return last;
}

uint32_t ZKNSessionCache::checkTimeouts(long now) {
    for (int i = 0; i < m_bucketCount; ++i) m_buckets[i].checkTimeouts(now);
    return 0;
}

// Sets both limits outright, unlike put, so a session with a shorter timeout of its own loses it
// here.
void ZKNSessionCache::resetTimeouts(ZKNSession* session) {
    if (session == nullptr) return;
    session->setIdleTimeout(m_idleLimit);
    session->setLifetimeTimeout(m_lifetimeLimit);
}

uint32_t ZKNSessionCache::shutdown() {
    // Calling this again, or from the destructor after an explicit shutdown, finds no buckets and
    // returns at once.
    if (m_bucketCount == 0) return 0;
    for (int i = 0; i < m_bucketCount; ++i) m_buckets[i].shutdown();
    delete[] m_buckets;
    m_buckets = nullptr;
    m_bucketCount = 0;
    return 0;
}
