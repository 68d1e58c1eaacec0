/*
 * Keeps the members of one cluster by priority, hands them out in turn to callers, and coordinates
 * recovery and the members' poll threads. initialize makes the locks, builds the members from the
 * configuration, selects the first one and only then lets the poll threads run. The selection lock
 * guards the current priority, with the cursor mutex taken inside it for the position within that
 * priority, always in this order. Recovery has a mutex of its own, and a counter of ended
 * recoveries that waiting threads watch. Members live until purgeMembers, so calls must have ended
 * before shutdown.
 */
#include "dvwsoap/DVWSOAPCluster.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "dvwsoap/DVWSOAPCall.h"
#include "dvwsoap/DVWSOAPClusterMember.h"
#include "dvwsoap/DVWSOAPServiceFactory.h"
#include "dvwsoap/DVWSOAPTrace.h"
#include "soap_config.h"
#include "soap_sync.h"
#include "webcore/kvw_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"

namespace {

// The bits of DVWSOAPCluster::made_.
enum : unsigned {
    kStartMutex = 1u << 0,
    kStartCondition = 1u << 1,
    kPollMutex = 1u << 2,
    kPollCondition = 1u << 3,
    kCursorMutex = 1u << 4,
    kSelectionLock = 1u << 5,
};

// Gives members() something to refer to when the priority is out of range.
const std::vector<DVWSOAPClusterMember*> kNoMembers;

}  // namespace

// shutdown does nothing for a cluster that never started, so the other two steps clean up by
// themselves; after a full shutdown they find empty lists and no bits set.
DVWSOAPCluster::~DVWSOAPCluster() {
    shutdown();
    purgeMembers();
    destroySync();
}

unsigned long DVWSOAPCluster::loadClusterData(const char*, const dvw_soap_config_interface_t*) { return 0; }

const std::vector<DVWSOAPClusterMember*>& DVWSOAPCluster::members(int priority) const {
    return priority >= 0 && priority < kPriorities ? lists_[priority] : kNoMembers;
}

unsigned long DVWSOAPCluster::initialize(const char* name, bool pollAlways, const dvw_soap_config_interface_t* config,
                                         DVWSOAPServiceFactory* factory, DVWSOAPTrace* trace, DVWSOAPStats* stats) {
    factory_ = factory;
    trace_ = trace;
    stats_ = stats;
    stanza_ = factory->getStanzaName();
    DVWSOAP_TRACE(trace_, 7, "Initializing cluster: %s\n", name);
    name_ = name != nullptr ? name : "";
    pollAlways_ = pollAlways;
    stopping_ = false;

    // Every lock and condition first: the members' poll threads wait on the
    // start condition from the moment they are made.
    struct {
        unsigned bit;
        int (*make)(DVWSOAPCluster*);
    } const steps[] = {
        {kStartMutex, [](DVWSOAPCluster* c) { return dvwsoap_sync::makeMutex(&c->startMutex_); }},
        {kStartCondition, [](DVWSOAPCluster* c) { return dvwsoap_sync::makeCondition(&c->startCondition_); }},
        {kPollMutex, [](DVWSOAPCluster* c) { return dvwsoap_sync::makeMutex(&c->pollMutex_); }},
        {kPollCondition, [](DVWSOAPCluster* c) { return dvwsoap_sync::makeCondition(&c->pollCondition_); }},
        {kCursorMutex, [](DVWSOAPCluster* c) { return dvwsoap_sync::makeMutex(&c->cursorMutex_); }},
        {kSelectionLock, [](DVWSOAPCluster* c) { return dvwsoap_sync::makeRwLock(&c->selectionLock_); }},
    };
    // Each bit is set only after its object was made, so destroySync after a failure destroys just
    // those that exist.
    for (const auto& step : steps) {
        if (step.make(this) != 0) {
            destroySync();
            return QNFWA2853E;
        }
        made_ |= step.bit;
    }
    {
        std::lock_guard lock(recoveryMutex_);
        recovering_ = false;
    }

    std::vector<std::string> values;
    // Without an entry the limit stays as it was.
    if (dvwsoap_config::load(config, stanza_.c_str(), name_.c_str(), "max-queued-calls", true, &values)) {
        int ok = 0;
        const int64_t limit = config_item_parse_long(values[0].c_str(), &ok);
        // Accepts 1 to INT_MAX: 0 would refuse each call, and 2147483648 would not fit the int.
        if (!ok || limit <= 0 || limit > INT_MAX) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_error, QNFWA2058E, values[0].c_str(), "max-queued-calls",
                       stanza_.c_str());
            destroySync();
            return QNFWA2853E;
        }
        queueLimit_ = static_cast<int>(limit);
    }
    if (dvwsoap_config::load(config, stanza_.c_str(), name_.c_str(), "server", true, &values)) {
        if (values[0].empty()) {
            KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0156E, stanza_.c_str(), "server");
            destroySync();
            return QNFWA2853E;
        }
        const unsigned long status = parseServers(values, config);
        if (status != 0) {
            destroySync();
            return status;
        }
    }
    const unsigned long status = loadClusterData(name_.c_str(), config);
    if (status != 0) {
        purgeMembers();
        destroySync();
        return status;
    }

    if (dvwsoap_sync::writeLock(&selectionLock_) != 0) {
        purgeMembers();
        destroySync();
        return QNFWA2853E;
    }
    // selectMember needs both locks, here as in memberAvailable and memberUnavailable.
    if (dvwsoap_sync::lock(&cursorMutex_) == 0) {
        selectMember();
        dvwsoap_sync::unlock(&cursorMutex_);
    }
    dvwsoap_sync::unlock(&selectionLock_);

    if (dvwsoap_sync::lock(&startMutex_) != 0) {
        purgeMembers();
        destroySync();
        return QNFWA2853E;
    }
    // Set under the mutex, so that a poll thread in syncStart either sees the flag or is already
    // waiting when the broadcast comes.
    started_ = true;
    dvwsoap_sync::unlock(&startMutex_);
    dvwsoap_sync::broadcast(&startCondition_);
    return 0;
}

// A value is a URL with an optional digit and comma in front. "3,https:..." gives priority 3 and a
// secure member; without the digit the priority is 9, the highest. "10,http:..." is refused
// because its second character is no comma. The scheme must be in lower case. One bad value drops
// the members made before it.
unsigned long DVWSOAPCluster::parseServers(const std::vector<std::string>& values,
                                           const dvw_soap_config_interface_t* config) {
    for (const std::string& value : values) {
        bool valid = value.size() >= 2;
        int priority = 9;
        std::string url = value;
        if (valid && std::isdigit(static_cast<unsigned char>(value[0]))) {
            valid = value[1] == ',';
            priority = value[0] - '0';
            url = value.substr(2);
        }
        const bool secure = url.rfind("https:", 0) == 0;
        valid = valid && (secure || url.rfind("http:", 0) == 0);
        if (!valid) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_error, QNFWA2023E, stanza_.c_str(), "server",
                       value.c_str());
            purgeMembers();
            return QNFWA2853E;
        }
        auto* member = new DVWSOAPClusterMember();
        const unsigned long status =
            member->initialize(trace_, url.c_str(), priority, secure, pollAlways_, this, name_.c_str(), config);
        if (status != 0) {
            member->shutdown();
            // This member is in no list yet, so purgeMembers would not find it.
            delete member;
            purgeMembers();
            return status;
        }
        lists_[priority].push_back(member);
    }
    return 0;
}

// Takes the first available member of the highest priority that has one. With the only member of
// priority 9 down and two available at 5, the cursor becomes priority 5, position 0. With none
// available the cursor keeps its old value, and a current priority of -1 says not to use it. The
// caller holds the selection lock for writing and the cursor mutex.
void DVWSOAPCluster::selectMember() {
    for (int priority = kPriorities - 1; priority >= 0; --priority) {
        for (size_t i = 0; i < lists_[priority].size(); ++i) {
            DVWSOAPClusterMember* member = lists_[priority][i];
            if (!member->isAvailable()) continue;
            cursor_ = {priority, i};
            currentPriority_ = priority;
            DVWSOAP_TRACE(trace_, 4, "Cluster: %s - Selected member: URL %s, Pri %d\n", name_.c_str(), member->url(),
                          priority);
            return;
        }
    }
    currentPriority_ = -1;
    DVWSOAP_TRACE(trace_, 4, "Unable to find any available members in cluster: %s\n", name_.c_str());
}

// Returns the member under the cursor and moves the cursor to the next available one of the same
// priority, so the calls are spread over them. A null result means that no member is available or
// a lock failed.
DVWSOAPClusterMember* DVWSOAPCluster::getMember() {
    if ((made_ & kSelectionLock) == 0 || dvwsoap_sync::readLock(&selectionLock_) != 0) return nullptr;
    if (currentPriority_ == -1) {
        dvwsoap_sync::unlock(&selectionLock_);
        // The members are pinged now instead of at the end of the poll interval, so a server that
        // is back is noticed sooner.
        wakePollThreads();
        DVWSOAP_TRACE(trace_, 4, "DVWSOAPCluster::getMember(): No available members at any Pri!\n");
        return nullptr;
    }
    // Callers share the selection lock for reading, so moving the cursor needs a mutex of its own.
    if (dvwsoap_sync::lock(&cursorMutex_) != 0) {
        dvwsoap_sync::unlock(&selectionLock_);
        return nullptr;
    }
    const Cursor at = cursor_;
    dvwsoap_sync::unlock(&cursorMutex_);
    const std::vector<DVWSOAPClusterMember*>& list = lists_[at.priority];
    DVWSOAPClusterMember* result = list[at.position];
    if (list.size() <= 1) {
        DVWSOAP_TRACE(trace_, 4, "DVWSOAPCluster::getMember(): Returning %s (Only one at Pri %d)\n", result->url(),
                      at.priority);
        dvwsoap_sync::unlock(&selectionLock_);
        return result;
    }
    size_t next = at.position;
    // With three members and the cursor at 2, position (2 + 1) % 3 = 0 is tried, then 1 if 0 is
    // down. Coming back to 2 means that no other member is available, and the cursor stays.
    for (;;) {
        next = (next + 1) % list.size();
        if (next == at.position || list[next]->isAvailable()) break;
    }
    DVWSOAP_TRACE(trace_, 4, "DVWSOAPCluster::getMember(): Returning %s (Next %s, Pri %d)\n", result->url(),
                  list[next]->url(), at.priority);
    if (next != at.position && dvwsoap_sync::lock(&cursorMutex_) == 0) {
        cursor_.priority = at.priority;
        cursor_.position = next;
        dvwsoap_sync::unlock(&cursorMutex_);
    }
    dvwsoap_sync::unlock(&selectionLock_);
    return result;
}

bool DVWSOAPCluster::available() {
    if ((made_ & kSelectionLock) == 0 || dvwsoap_sync::readLock(&selectionLock_) != 0) return false;
    const bool any = currentPriority_ != -1;
    dvwsoap_sync::unlock(&selectionLock_);
    return any;
}

// The member must already count as available, since selectMember asks it again.
unsigned long DVWSOAPCluster::memberAvailable(DVWSOAPClusterMember* member) {
    if (int rc = dvwsoap_sync::writeLock(&selectionLock_); rc != 0) return static_cast<unsigned long>(rc);
    if (int rc = dvwsoap_sync::lock(&cursorMutex_); rc != 0) {
        dvwsoap_sync::unlock(&selectionLock_);
        return static_cast<unsigned long>(rc);
    }
    // Only a higher priority moves the selection: at 5, a member of priority 9 takes over. At 9,
    // another member of priority 9 changes nothing here, because getMember reaches it in turn.
    if (currentPriority_ == -1 || currentPriority_ < member->priority()) selectMember();
    dvwsoap_sync::unlock(&cursorMutex_);
    return static_cast<unsigned long>(dvwsoap_sync::unlock(&selectionLock_));
}

unsigned long DVWSOAPCluster::memberUnavailable(DVWSOAPClusterMember* member) {
    if (int rc = dvwsoap_sync::writeLock(&selectionLock_); rc != 0) return static_cast<unsigned long>(rc);
    if (int rc = dvwsoap_sync::lock(&cursorMutex_); rc != 0) {
        dvwsoap_sync::unlock(&selectionLock_);
        return static_cast<unsigned long>(rc);
    }
    // Only the loss of the member under the cursor needs a new selection; getMember passes over
    // the others. The test for 0 or more comes before the priority is used as an index.
    if (currentPriority_ == member->priority() && currentPriority_ >= 0 &&
        lists_[currentPriority_][cursor_.position] == member)
        selectMember();
    dvwsoap_sync::unlock(&cursorMutex_);
    return static_cast<unsigned long>(dvwsoap_sync::unlock(&selectionLock_));
}

// The record returned is the key for deregisterRecoveryCallback. It belongs to the cluster, which
// deletes it there or in shutdown. Null before initialize.
DVWSOAPClusterRecoveryCallback* DVWSOAPCluster::registerRecoveryCallback(void (*function)(void*), void* data,
                                                                         DVWSOAPClusterRecoveryCallbackExec_t mode) {
    if (made_ == 0) return nullptr;
    auto* record = new DVWSOAPClusterRecoveryCallback{function, data, mode};
    std::lock_guard lock(recoveryMutex_);
    callbacks_.push_back(record);
    return record;
}

// Once this returns 0 the callback is not running and will not run again, so its data may be
// freed. A callback must not deregister from within itself: it would wait for its own end.
unsigned long DVWSOAPCluster::deregisterRecoveryCallback(DVWSOAPClusterRecoveryCallback* handle) {
    if (made_ == 0) return QNFWA2850E;
    std::unique_lock lock(recoveryMutex_);
    // Compares addresses only, so an unknown handle is refused without being read.
    const auto found = std::find(callbacks_.begin(), callbacks_.end(), handle);
    if (found == callbacks_.end() || handle == nullptr) return STZ_E_INVALID_ARGUMENT;
    callbacks_.erase(found);
    // A recovery may be running this callback from its own copy of the list.
    while (callbacksRunning_ > 0) recoveryCondition_.wait(lock);
    lock.unlock();
    delete handle;
    return 0;
}

// The lock must be held and a recovery be under way, or the wait may not end. The counter is
// watched because the condition is also signalled after each group of callbacks: a thread that
// finds 4 waits until it is 5.
void DVWSOAPCluster::awaitRecovery(std::unique_lock<std::mutex>& lock) {
    // Until the recovery under way has ended, whatever wakes the wait.
    const unsigned long awaited = recoveries_;
    while (recoveries_ == awaited) recoveryCondition_.wait(lock);
}

void DVWSOAPCluster::runCallbacks(std::unique_lock<std::mutex>& lock, DVWSOAPClusterRecoveryCallbackExec_t mode) {
    // Copies are run without the lock, so a callback may register others or make calls that take
    // it. Counting up before the unlock is what makes deregisterRecoveryCallback wait for these
    // copies.
    std::vector<DVWSOAPClusterRecoveryCallback> due;
    for (const DVWSOAPClusterRecoveryCallback* callback : callbacks_)
        if (callback->mode == mode && callback->function != nullptr) due.push_back(*callback);
    ++callbacksRunning_;
    lock.unlock();
    for (const DVWSOAPClusterRecoveryCallback& callback : due) callback.function(callback.data);
    lock.lock();
    if (--callbacksRunning_ == 0) recoveryCondition_.notify_all();
}

unsigned long DVWSOAPCluster::recoverWait() {
    std::unique_lock lock(recoveryMutex_);
    if (recovering_) {
        DVWSOAP_TRACE(trace_, 4, "DVWSOAPCluster::recoverWait(): Waiting for cluster %s to recover\n", name_.c_str());
        awaitRecovery(lock);
    }
    return 0;
}

// One thread recovers; a thread that finds a recovery marked as running waits for its end and
// returns 0 without running the callbacks again.
unsigned long DVWSOAPCluster::recover() {
    std::unique_lock lock(recoveryMutex_);
    if (recovering_) {
        DVWSOAP_TRACE(trace_, 4, "DVWSOAPCluster::recover(): Waiting for cluster %s to recover\n", name_.c_str());
        awaitRecovery(lock);
        return 0;
    }
    DVWSOAP_TRACE(trace_, 4, "DVWSOAPCluster::recover(): Recovering cluster %s\n", name_.c_str());
    recovering_ = true;
    runCallbacks(lock, DVWSOAP_RECOVERY_DURING);
    // Cleared before the second group, whose own calls would otherwise block in recoverWait.
    recovering_ = false;
    runCallbacks(lock, DVWSOAP_RECOVERY_AFTER);
    ++recoveries_;
    recoveryCondition_.notify_all();
    return 0;
}

// The ping call is bound to the member, so a failure is not passed on to another one; execute
// itself reports it to the member.
unsigned long DVWSOAPCluster::pingMember(DVWSOAPClusterMember* member) {
    DVWSOAPCall* call = factory_->makePingCall(member);
    if (call == nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_soap, svc_c_sev_error, QNFWA0150E);
        return QNFWA0150E;
    }
    DVWSOAPHandleMgr::HandleRef ref;
    const unsigned long status = call->execute(this, &ref, nullptr);
    // The handle goes back to the pool before the call is deleted; the answer is not needed, only
    // the status.
    ref.release();
    delete call;
    return status;
}

// Sent without the poll mutex: a thread that is not asleep yet misses it and pings after its
// normal interval.
unsigned long DVWSOAPCluster::wakePollThreads() {
    if ((made_ & kPollCondition) == 0) return 0;
    return dvwsoap_sync::broadcast(&pollCondition_) == 0 ? 0 : QNFWA2850E;
}

// Holds a poll thread back until initialize has finished; false tells it to end without polling.
// The condition is shared by all members, so a wake-up meant for another one leads back to the
// wait.
bool DVWSOAPCluster::syncStart(DVWSOAPClusterMember* member) {
    if (dvwsoap_sync::lock(&startMutex_) != 0) return false;
    while (!started_ && !member->stop_ && !stopping_) {
        if (dvwsoap_sync::wait(&startCondition_, &startMutex_) != 0) break;
    }
    const bool go = started_ && !member->stop_ && !stopping_;
    dvwsoap_sync::unlock(&startMutex_);
    return go;
}

bool DVWSOAPCluster::pollThreadSleep(int milliseconds, DVWSOAPClusterMember* member) {
    // Without the poll mutex the thread must not wait: it ends.
    if (dvwsoap_sync::lock(&pollMutex_) != 0) return false;
    // One wait without a loop, because an early wake-up is meant to bring the next ping forward.
    // The flags are tested under the mutex, so a stop just before the wait is not missed.
    if (!member->stop_ && !stopping_)
        dvwsoap_sync::timedWait(&pollCondition_, &pollMutex_, dvwsoap_sync::deadlineAfter(milliseconds));
    const bool go = !member->stop_ && !stopping_;
    dvwsoap_sync::unlock(&pollMutex_);
    return go;
}

// Wakes both conditions, as the thread may be held at the start or asleep between two pings.
void DVWSOAPCluster::stopMember(DVWSOAPClusterMember* member) {
    member->stop_ = true;
    // Taking each mutex before the wake-up makes sure a thread that found
    // the flag clear is already waiting.
    if ((made_ & kStartMutex) != 0 && dvwsoap_sync::lock(&startMutex_) == 0) {
        dvwsoap_sync::broadcast(&startCondition_);
        dvwsoap_sync::unlock(&startMutex_);
    }
    if ((made_ & kPollMutex) != 0 && dvwsoap_sync::lock(&pollMutex_) == 0) {
        dvwsoap_sync::broadcast(&pollCondition_);
        dvwsoap_sync::unlock(&pollMutex_);
    }
}

// Must run before destroySync, since the poll threads still use the locks until they end. The
// lists are left empty, so a second call does nothing.
void DVWSOAPCluster::purgeMembers() {
    // All poll threads are told at once, then each is joined.
    for (auto& list : lists_)
        for (DVWSOAPClusterMember* member : list) member->stop_ = true;
    for (auto& list : lists_)
        for (DVWSOAPClusterMember* member : list) stopMember(member);
    for (auto& list : lists_) {
        for (DVWSOAPClusterMember* member : list) {
            member->shutdown();
            delete member;
        }
        list.clear();
    }
}

// Clearing the bits makes a repeated call harmless, and getMember and available then answer null
// and false without touching a destroyed lock.
void DVWSOAPCluster::destroySync() {
    if (made_ & kSelectionLock) pthread_rwlock_destroy(&selectionLock_);
    if (made_ & kCursorMutex) pthread_mutex_destroy(&cursorMutex_);
    if (made_ & kPollCondition) pthread_cond_destroy(&pollCondition_);
    if (made_ & kPollMutex) pthread_mutex_destroy(&pollMutex_);
    if (made_ & kStartCondition) pthread_cond_destroy(&startCondition_);
    if (made_ & kStartMutex) pthread_mutex_destroy(&startMutex_);
    made_ = 0;
}

void DVWSOAPCluster::shutdown() {
    if (!started_) return;
    DVWSOAP_TRACE(trace_, 7, "Shutting down cluster: %s\n", name_.c_str());
    // Makes syncStart and pollThreadSleep return false for every member, until initialize clears
    // it again.
    stopping_ = true;
    purgeMembers();
    currentPriority_ = -1;
    {
        std::lock_guard lock(recoveryMutex_);
        // Handles still held by users are invalid from here on.
        for (DVWSOAPClusterRecoveryCallback* callback : callbacks_) delete callback;
        callbacks_.clear();
    }
    destroySync();
    started_ = false;
}
