// The reader/writer lock with read-intent. Everyone waits on one condition
// variable and every wake-up is a broadcast: waiters re-check their own
// condition.
#include "webcore/ytlock.h"

#include <cerrno>
#include <new>

#include "kv/fiber/may_block.h"
#include "sync_fail.h"
#include "wyt_msgs.h"

using webcore_sync::fail;

namespace {

// Takes the lock's mutex; without wait a busy mutex is no failure, only "no".
bool enter(ytlock_s_t* l, int wait) {
    int rc = wait ? pthread_mutex_lock(&l->mutex) : pthread_mutex_trylock(&l->mutex);
    if (rc == 0) return true;
    if (!wait && rc == EBUSY) return false;
    fail(QNFYT0456E, rc);
}

void leave(ytlock_s_t* l) {
    int rc = pthread_mutex_unlock(&l->mutex);
    if (rc != 0) fail(QNFYT0457E, rc);
}

// One wait on the condition, not cancellable: a cancelled waiter would
// leave the counts wrong.
void wait_once(ytlock_s_t* l) {
    int old_state = 0;
    int rc = pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
    if (rc != 0) fail(QNFYT0463E, rc);
    kv::fiber::check_may_block("ytlock wait");
    // Changed only under the mutex; kvw_lock__unlock reads it to skip the broadcast when nobody
    // waits.
    ++l->waiters;
    rc = pthread_cond_wait(&l->condition, &l->mutex);
    --l->waiters;
    if (rc != 0) fail(QNFYT0460E, rc);
    rc = pthread_setcancelstate(old_state, nullptr);
    if (rc != 0) fail(QNFYT0463E, rc);
}

// Records the exclusive holder, with the mutex held. kvw_lock__unlock compares owner to tell the
// end of an exclusive hold from the end of a read hold.
void hold(ytlock_s_t* l, int state, const char* file, int line) {
    l->state = state;
    l->owner = pthread_self();
    l->holderFile = file;
    l->holderLine = line;
}

}  // namespace

extern "C" {

int kvw_lock__create(ytlock_s_t** lock, const char* file, int line) {
    auto* l = new ytlock_s_t();
    int rc = pthread_mutex_init(&l->mutex, nullptr);
    if (rc != 0) fail(QNFYT0454E, rc);
    rc = pthread_cond_init(&l->condition, nullptr);
    if (rc != 0) fail(QNFYT0458E, rc);
    l->readers = 0;
    l->state = YTLOCK_FREE;
    l->owner = pthread_t();
    l->createdFile = file;
    l->createdLine = line;
    l->holderFile = nullptr;
    l->holderLine = 0;
    l->waiters = 0;
    *lock = l;
    return 0;
}

// Nobody may hold the lock or wait on it any more, since mutex and condition are destroyed under
// them.
void kvw_lock__delete(ytlock_s_t* lock) {
    if (lock == nullptr) return;
    pthread_mutex_destroy(&lock->mutex);
    pthread_cond_destroy(&lock->condition);
    delete lock;
}

// Returns 1 with a read hold, or 0 when wait is off and the lock is busy. Readers share the lock
// with a read-intent holder: only the count grows then, and the state stays YTLOCK_READ_INTENT.
int kvw_lock__read(ytlock_s_t* l, const char*, int, int wait) {
    if (!enter(l, wait)) return 0;
    while (l->state == YTLOCK_WRITE) {
        if (!wait) {
            leave(l);
            return 0;
        }
        wait_once(l);
    }
    ++l->readers;
    if (l->state == YTLOCK_FREE) l->state = YTLOCK_READ;
    leave(l);
    return 1;
}

// Read intent shuts out other intents and writers but lets readers stay and enter, so the readers
// count is not looked at.
int kvw_lock__riw(ytlock_s_t* l, const char* file, int line, int wait) {
    if (!enter(l, wait)) return 0;
    while (l->state == YTLOCK_READ_INTENT || l->state == YTLOCK_WRITE) {
        if (!wait) {
            leave(l);
            return 0;
        }
        wait_once(l);
    }
    hold(l, YTLOCK_READ_INTENT, file, line);
    leave(l);
    return 1;
}

// Upgrades a read intent that the caller must already hold: the state is overwritten without a
// test, and a failed attempt puts YTLOCK_READ_INTENT back. The caller must not also have a read
// hold, or it would wait for itself.
int kvw_lock__write(ytlock_s_t* l, const char* file, int line, int wait) {
    if (!enter(l, wait)) return 0;
    // Announce the writer first, so that no new reader enters meanwhile.
    l->state = YTLOCK_WRITE;
    while (l->readers > 0) {
        if (!wait) {
            l->state = YTLOCK_READ_INTENT;
            leave(l);
            return 0;
        }
        wait_once(l);
    }
    hold(l, YTLOCK_WRITE, file, line);
    leave(l);
    return 1;
}

int kvw_lock__justwrite(ytlock_s_t* l, const char* file, int line, int wait) {
    if (!enter(l, wait)) return 0;
    while (l->state == YTLOCK_READ_INTENT || l->state == YTLOCK_WRITE) {
        if (!wait) {
            leave(l);
            return 0;
        }
        wait_once(l);
    }
    // Tested before hold(), so that a refused attempt leaves state and owner as they were.
    if (!wait && l->readers > 0) {
        leave(l);  // the lock stays in the read state
        return 0;
    }
    // Taking the state before the readers have left keeps new readers and writers out; the readers
    // still inside only count down.
    hold(l, YTLOCK_WRITE, file, line);
    while (l->readers > 0) wait_once(l);
    leave(l);
    return 1;
}

// Gives back one hold. The owner's exclusive hold goes before any read hold: an intent holder with
// two readers inside leaves YTLOCK_READ and a count of 2, and with none inside the state passes
// through YTLOCK_READ to YTLOCK_FREE.
void kvw_lock__unlock(ytlock_s_t* l) {
    enter(l, 1);
    switch (l->state) {
        case YTLOCK_READ:
            if (l->readers > 0) --l->readers;
            if (l->readers == 0) l->state = YTLOCK_FREE;
            break;
        case YTLOCK_READ_INTENT:
        case YTLOCK_WRITE:
            if (pthread_equal(l->owner, pthread_self())) {
                l->state = YTLOCK_READ;  // the owner's hold is gone
                l->owner = pthread_t();
            } else if (l->readers > 0) {
                --l->readers;
            }
            if (l->readers == 0 && l->state == YTLOCK_READ) l->state = YTLOCK_FREE;
            break;
        default:
            leave(l);
            return;
    }
    // Decided while the mutex is held. During a read intent no waiter could go on, and a pending
    // writer can only go on after the last reader, so those cases need no wake-up.
    const bool wake = l->waiters > 0 && l->state != YTLOCK_READ_INTENT &&
                      !(l->state == YTLOCK_WRITE && l->readers > 0);
    leave(l);
    if (wake) {
        int rc = pthread_cond_broadcast(&l->condition);
        if (rc != 0) fail(QNFYT0461E, rc);
    }
}

void kvw_lock__spy(void) {}

}  // extern "C"
