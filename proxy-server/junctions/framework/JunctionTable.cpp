// The junction table: holds on junctions, adding, replacing and deleting
// them while requests use them, loading from the junction database and
// telling the listeners about every change.
#include "junctions/JunctionTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dvweb/runtime_msg.h"
#include "junctions/Junction.h"
#include "junctions/jct_interface.h"
#include "junctions/jct_status.h"
#include "kv/fiber/fiber.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"

namespace {

// Runs jct_destroy on each way out of a scope, early returns and loop continues included. The
// record starts value-initialised, so the destructor also meets one that nothing was read into.
struct RecordGuard {
    tarv_jct_s_t record{};
    ~RecordGuard() { jct_destroy(&record); }
};

// A local record keeps its flags in another member than the other types do, so the type decides
// which one is read.
uint32_t recordFlags(const tarv_jct_s_t& record) {
    return record.type == JCT_TYPE_LOCAL ? record.local.flags : record.ext.flags;
}

void logStatus(unsigned long message, const std::string& point, unsigned long status) {
    KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, message, point.c_str(), status);
}

}  // namespace

// A null directory becomes an empty string. db_ is built from the text of directory_, so
// directory_ has to be initialised first. No junction is read here; that is left to openTable.
JunctionTable::JunctionTable(const char* directory, bool isVirtualHost)
    : directory_(directory != nullptr ? directory : ""),
      virtualHost_(isVirtualHost),
      db_(directory_.c_str()),
      deleteTimeout_(kxcfg.junction_delete_timeout) {}

// Closing an open table still calls the listeners, so those registered must outlive it.
JunctionTable::~JunctionTable() { closeTable(); }

bool JunctionTable::isOpen() const {
    std::shared_lock<ReaderSlotMutex> hold(mutex_);
    return open_;
}

// A match has to end at a segment boundary: "/app" matches "/app" and "/app/x" but not "/apple",
// where url[4] is 'l'. The point "/" needs its own case, since in "/app" the character after it is
// 'a' and not a slash.
bool JunctionTable::isPrefix(const std::string& point, const char* url) {
    size_t length = std::strlen(url);
    if (length < point.size() || std::memcmp(point.data(), url, point.size()) != 0) return false;
    return length == point.size() || point == "/" || url[point.size()] == '/';
}

// Entries being deleted are treated as absent by look-ups: a look-up that
// searched again while keeping the mutex would starve the deleting thread.
JunctionTable::EntryList::iterator JunctionTable::findExact(const char* name) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) {
        return entry->state != JunctionTableEntry::DELETING && entry->junction->point() == name;
    });
}

// The longest matching point wins, whatever the order of the entries: with "/", "/a" and "/a/b" in
// the table, "/a/b/c" gives "/a/b".
JunctionTable::EntryList::iterator JunctionTable::findPrefix(const char* url) {
    auto best = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        const auto& entry = *it;
        if (entry->state == JunctionTableEntry::DELETING) continue;
        const std::string& point = entry->junction->point();
        if (!isPrefix(point, url)) continue;
        if (best == entries_.end() || point.size() > (*best)->junction->point().size()) best = it;
    }
    return best;
}

// Compares the pointer and does not skip entries being deleted, because waitDeleteEntry looks up
// its own entry here while that is in the DELETING state.
JunctionTable::EntryList::iterator JunctionTable::findByJunction(const Junction* junction) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const auto& entry) { return entry->junction == junction; });
}

// The slow path of both shared getters, entered with the exclusive lock held. Success raises
// sharedCount by one, which one releaseJunction call has to give back; on failure *junction stays
// null.
unsigned long JunctionTable::holdShared(Lock& lock, bool prefix, const char* name,
                                        Junction** junction) {
    *junction = nullptr;
    if (!open_ || name == nullptr) return QNFWA1201E;
    // Waiting gives up the mutex, so the entry found may be on its way out afterwards and the
    // search starts over. With "/a/b" being deleted, a prefix search for "/a/b/c" then settles on
    // "/a".
    for (;;) {
        auto it = prefix ? findPrefix(name) : findExact(name);
        if (it == entries_.end()) return QNFWA1201E;
        JunctionTableEntry* entry = it->get();
        // A deletion does not free an entry while waiters is above zero, which keeps this pointer
        // usable across the waits below.
        ++entry->waiters;
        // An exclusive hold or a deletion waiting for the shared holds to
        // end goes first, for a while only: a request that already holds
        // this junction and asks for it again must not wait for ever.
        const int64_t until = kv::fiber::now_ms() + kExclusiveFirstMs;
        for (;;) {
            if (entry->state == JunctionTableEntry::EXCLUSIVE) {
                // A granted exclusive hold is waited for without a limit; the time limit counts
                // against exclusive holds that are still waiting.
                changed_.wait(lock);
                continue;
            }
            const int64_t left = until - kv::fiber::now_ms();
            if (entry->exclusiveWanted.load() == 0 || left <= 0) break;
            changed_.waitFor(lock, left);
        }
        --entry->waiters;
        if (entry->state == JunctionTableEntry::DELETING) {
            // The deletion may be waiting for waiters to reach zero, so it has to be woken before
            // this request turns away from the entry.
            changed_.notify_all();
            continue;  // searched again without it
        }
        entry->sharedCount.fetch_add(1);
        *junction = entry->junction;
        return 0;
    }
}

// True means the answer is final, a failure in *status included. False means that nothing is held
// and the caller must go on to holdShared under the exclusive lock.
bool JunctionTable::tryHoldShared(bool prefix, const char* name, Junction** junction,
                                  unsigned long* status) {
    std::shared_lock<ReaderSlotMutex> lock(mutex_);
    *junction = nullptr;
    *status = 0;
    if (!open_ || name == nullptr) {
        *status = QNFWA1201E;
        return true;
    }
    auto it = prefix ? findPrefix(name) : findExact(name);
    if (it == entries_.end()) {
        *status = QNFWA1201E;
        return true;
    }
    JunctionTableEntry* entry = it->get();
    // The state changes only under the exclusive lock, which waits for this
    // one: a free entry stays free until the count has been raised. One an
    // exclusive hold or a deletion waits for is left to the slow path.
    if (entry->state.load() != JunctionTableEntry::FREE || entry->exclusiveWanted.load() != 0) return false;
    // Other requests may raise the same count at this moment, as the shared lock lets them in
    // together; the increment therefore has to be atomic.
    entry->sharedCount.fetch_add(1);
    *junction = entry->junction;
    return true;
}

unsigned long JunctionTable::getJunctionShared(const char* name, Junction** junction) {
    unsigned long status = 0;
    if (tryHoldShared(false, name, junction, &status)) return status;
    // The table may have changed between the two locks, so holdShared searches again and takes
    // nothing over from the fast path.
    Lock lock(mutex_);
    return holdShared(lock, false, name, junction);
}

unsigned long JunctionTable::getMatchingJunctionShared(const char* url, Junction** junction) {
    unsigned long status = 0;
    if (tryHoldShared(true, url, junction, &status)) return status;
    Lock lock(mutex_);
    return holdShared(lock, true, url, junction);
}

// On true the entry is EXCLUSIVE, and the caller must set it to FREE again and notify. On false it
// is being deleted and may be freed as soon as the mutex is given up, so it must not be touched
// any more.
bool JunctionTable::waitExclusive(Lock& lock, JunctionTableEntry* entry) {
    ++entry->waiters;
    // From here on tryHoldShared refuses the entry and holdShared stands back for a while. Without
    // this, overlapping shared holds could keep sharedCount above zero for as long as requests
    // arrive.
    ++entry->exclusiveWanted;
    changed_.wait(lock, [&] {
        return entry->sharedCount.load() == 0 && entry->state != JunctionTableEntry::EXCLUSIVE;
    });
    --entry->exclusiveWanted;
    --entry->waiters;
    // Shared holds that waited for this one go on (once it ends, if it is
    // granted).
    changed_.notify_all();
    if (entry->state == JunctionTableEntry::DELETING) {
        changed_.notify_all();
        return false;
    }
    entry->state = JunctionTableEntry::EXCLUSIVE;
    return true;
}

// The hold ends in releaseJunction, which also writes the junction to the database, so changes
// made under the hold are stored at that point.
unsigned long JunctionTable::getJunctionExclusive(const char* name, Junction** junction) {
    Lock lock(mutex_);
    *junction = nullptr;
    if (!open_ || name == nullptr) return QNFWA1201E;
    auto it = findExact(name);
    if (it == entries_.end()) return QNFWA1201E;
    JunctionTableEntry* entry = it->get();
    if (!waitExclusive(lock, entry)) return QNFWA1201E;
    *junction = entry->junction;
    return 0;
}

// Stores the junction under the point in its own record. When convert fails, the database is left
// as it was.
unsigned long JunctionTable::writeRecord(Junction* junction) {
    RecordGuard guard;
    unsigned long st = junction->convert(&guard.record);
    if (st != 0) return st;
    db_.add_jct(&guard.record, guard.record.jct_point, &st);
    return st;
}

// Ends either kind of hold; the state of the entry tells which one it is. An exclusive hold needs
// the second part, because changing the state takes the exclusive lock.
unsigned long JunctionTable::releaseJunction(Junction* junction) {
    {
        // A shared hold ends under the shared lock; only the last one of an
        // entry somebody waits for wakes the waiters (they look at the count
        // under the exclusive lock, which this shared one kept out).
        std::shared_lock<ReaderSlotMutex> lock(mutex_);
        if (!open_) return 0;
        auto it = findByJunction(junction);
        if (it == entries_.end()) return QNFWA1201E;
        JunctionTableEntry* entry = it->get();
        if (entry->state.load() != JunctionTableEntry::EXCLUSIVE) {
            uint32_t count = entry->sharedCount.load();
            // A plain decrement would wrap the count from 0 to its largest value on a surplus
            // release. After a failed exchange count holds the current value, so the test for zero
            // is made again.
            do {
                if (count == 0) return 0;
            } while (!entry->sharedCount.compare_exchange_weak(count, count - 1));
            // Going from 3 to 2 wakes nobody, since those waiting for the shared holds need zero;
            // going from 1 to 0 does.
            if (count == 1 && entry->waiters.load() != 0) {
                lock.unlock();
                changed_.notify_all();
            }
            return 0;
        }
    }
    Lock lock(mutex_);
    if (!open_) return 0;
    // Searched again, because the shared lock was given up before the exclusive one was taken and
    // the entry found above may be gone.
    auto it = findByJunction(junction);
    if (it == entries_.end()) return QNFWA1201E;
    JunctionTableEntry* entry = it->get();
    if (entry->state == JunctionTableEntry::EXCLUSIVE) {
        unsigned long st = writeRecord(junction);
        if (st != 0) logStatus(QNFWA1213E, junction->point(), st);
        // The hold ends either way: an entry left exclusive would block
        // every later request on the junction.
        entry->state = JunctionTableEntry::FREE;
        changed_.notify_all();
        // This gives up the mutex for a time, so the entry must not be used afterwards.
        notifyListeners(lock);
        return st;
    }
    return 0;
}

// Runs before anything is changed, so a refusal needs no undoing. A partnering junction names its
// partner in partnerLabel; one that is not partnering but has a label there is the partner of
// another junction.
unsigned long JunctionTable::checkVirtualHostRules(Junction* j, JunctionTableEntry* existing) {
    // Two empty host names do not count as the same host.
    auto sameHost = [](const Junction* a, const Junction* b) {
        return !a->virtualHostname().empty() && !b->virtualHostname().empty() &&
               strcasecmp(a->virtualHostname().c_str(), b->virtualHostname().c_str()) == 0;
    };
    auto plain = [](const Junction* a) { return a->getProtocolFlag() == 2; };
    Junction* e = existing != nullptr ? existing->junction : nullptr;
    bool eIsPartnered = e != nullptr && !e->isPartnering() && !e->partnerLabel().empty();
    if (j->isPartnering()) {
        auto pit = findExact(j->partnerLabel().c_str());
        if (pit == entries_.end()) return QNFWA1244E;
        Junction* p = (*pit)->junction;
        if (!sameHost(j, p)) return QNFWA1245E;
        if (j->partnerLabel() == j->point()) return QNFWA1246E;
        // Exactly one of the pair must have protocol flag 2.
        if (plain(j) == plain(p)) return QNFWA1252E;
        // A partner belongs to one junction at a time. Its label may already be this junction's
        // point, which is the case when a partnering junction is replaced under its own label.
        if (!p->partnerLabel().empty() && p->partnerLabel() != j->point()) return QNFWA1253E;
        if (eIsPartnered) return QNFWA1247E;
    } else if (eIsPartnered) {
        // The junction that partners with the old one stays in the table, so the replacement has
        // to keep to the same side of the protocol pair and to the same host.
        if (plain(j) != plain(e)) return QNFWA1254E;
        if (!sameHost(j, e)) return QNFWA1255E;
    }
    std::string label;
    // When a label is found for the host and port, the junction must carry it, compared without
    // regard to case.
    if (jct_get_vhost_label(plain(j) ? 1 : 0,
                            (j->virtualHostname() + ":" + std::to_string(j->port())).c_str(),
                            &label) &&
        strcasecmp(label.c_str(), j->point().c_str()) != 0)
        return QNFWA1256E;
    return 0;
}

// True means that the partner was changed in memory; a failed database write is logged and does
// not alter the result. A null newPartner clears the label.
bool JunctionTable::rewritePartner(Lock& lock, const std::string& label,
                                   const std::string* newPartner, uint16_t port,
                                   const Junction* onlyWhileIn) {
    auto it = findExact(label.c_str());
    if (it == entries_.end()) return false;
    JunctionTableEntry* entry = it->get();
    if (!waitExclusive(lock, entry)) return false;
    if (onlyWhileIn != nullptr && onlyWhileIn->retired_) {
        // The partnering junction left the table while this waited: its
        // removal has settled the partner already.
        entry->state = JunctionTableEntry::FREE;
        changed_.notify_all();
        return false;
    }
    entry->junction->setPartnerLabel(newPartner != nullptr ? *newPartner : std::string());
    entry->junction->setPartnerPort(port);
    unsigned long st = writeRecord(entry->junction);
    if (st != 0) logStatus(QNFWA1249E, entry->junction->point(), st);
    entry->state = JunctionTableEntry::FREE;
    changed_.notify_all();
    return true;
}

// Works out the partner's state from the table as it is after the wait, and not from what the
// caller saw. If a removed junction's label is taken again by one partnering with the same label,
// the partner gets the new junction's port and not an empty label.
void JunctionTable::settlePartner(Lock& lock, const std::string& label, const std::string& point,
                                  bool write) {
    auto it = findExact(label.c_str());
    if (it == entries_.end()) return;
    JunctionTableEntry* entry = it->get();
    if (!waitExclusive(lock, entry)) return;
    Junction* partnering = nullptr;
    // This look-up has to follow waitExclusive, which gives up the mutex: an iterator taken
    // earlier could be stale.
    auto cur = findExact(point.c_str());
    if (cur != entries_.end() && (*cur)->state != JunctionTableEntry::DELETING) {
        Junction* candidate = (*cur)->junction;
        if (candidate != nullptr && candidate->isPartnering() &&
            candidate->partnerLabel() == label)
            partnering = candidate;
    }
    Junction* partner = entry->junction;
    const std::string wantLabel = partnering != nullptr ? point : std::string();
    const uint16_t wantPort = partnering != nullptr ? partnering->port() : 0;
    if (partner->partnerLabel() != wantLabel || partner->partnerPort() != wantPort) {
        partner->setPartnerLabel(wantLabel);
        partner->setPartnerPort(wantPort);
        // A removal that keeps the stored junction passes false, so the partner's stored record
        // goes on matching it.
        if (write) {
            unsigned long st = writeRecord(partner);
            if (st != 0) logStatus(QNFWA1249E, partner->point(), st);
        }
    }
    if (partnering != nullptr) partnering->setPartnerPort(partner->port());
    entry->state = JunctionTableEntry::FREE;
    changed_.notify_all();
}

// On success the table owns the junction, which may already be gone when this returns. The failure
// paths neither keep nor delete it, so it stays with the caller.
unsigned long JunctionTable::doAddJunction(Lock& lock, Junction* j) {
    if (!open_) return QNFWA1201E;
    if (!virtualHost_ && (j->point().empty() || j->point()[0] != '/')) return QNFWA1206E;
    auto it = findExact(j->point().c_str());
    JunctionTableEntry* existing = it != entries_.end() ? it->get() : nullptr;
    if (virtualHost_) {
        unsigned long st = checkVirtualHostRules(j, existing);
        if (st != 0) return st;
    }
    RecordGuard guard;
    // Converted before any waiting, so a failure here leaves no hold to give back.
    unsigned long st = j->convert(&guard.record);
    if (st != 0) return st;
    // False means that the old entry was deleted meanwhile; the junction is then added as a new
    // one.
    if (existing != nullptr && !waitExclusive(lock, existing)) existing = nullptr;
    // The database comes before the table: if the write fails, the old junction goes on serving
    // unchanged.
    db_.add_jct(&guard.record, guard.record.jct_point, &st);
    if (st != 0) {
        logStatus(QNFWA1249E, j->point(), st);
        if (existing != nullptr) {
            existing->state = JunctionTableEntry::FREE;
            changed_.notify_all();
        }
        return QNFWA1248E;
    }
    std::string oldPartner;
    bool oldWasPartnering = false;
    JunctionTableEntry* entry = existing;
    if (existing != nullptr) {
        Junction* old = existing->junction;
        // Read before retire, which may delete the old junction; both values are needed after the
        // swap.
        oldWasPartnering = old->isPartnering();
        oldPartner = old->partnerLabel();
        old->onDeactivate();
        existing->junction = j;
        retire(old);
        existing->state = JunctionTableEntry::FREE;
        changed_.notify_all();
    } else {
        entries_.push_back(std::make_unique<JunctionTableEntry>(j));
        entry = entries_.back().get();
    }
    j->onActivate(entry);
    if (virtualHost_) {
        // The bookkeeping waits for other entries and gives up the mutex
        // meanwhile, when the same label may be replaced or removed: the pin
        // keeps the new junction's object alive until it is done (its entry
        // may be gone, so only the junction is used).
        ++j->tablePins_;
        const std::string point = j->point();
        // If the old junction partnered with B and the new one partners with C, B is cleared here
        // and C is set below. If both name B, this one call covers it and the next is skipped.
        if (oldWasPartnering && !oldPartner.empty()) settlePartner(lock, oldPartner, point, true);
        if (j->isPartnering()) {
            if (!j->partnerLabel().empty() && !(oldWasPartnering && oldPartner == j->partnerLabel()))
                settlePartner(lock, j->partnerLabel(), point, true);
        } else if (!j->partnerLabel().empty()) {
            auto pit = findExact(j->partnerLabel().c_str());
            if (pit != entries_.end()) {
                // Read before rewritePartner, whose wait may leave pit stale.
                uint16_t partnerPort = (*pit)->junction->port();
                if (rewritePartner(lock, j->partnerLabel(), &j->point(), j->port(), j))
                    j->setPartnerPort(partnerPort);
            }
        }
        unpin(j);
    }
    // Listeners run without the mutex: the junction is not touched after
    // this.
    notifyListeners(lock);
    return 0;
}

void JunctionTable::retire(Junction* junction) {
    if (junction == nullptr) return;
    if (junction->tablePins_ > 0) {
        junction->retired_ = true;  // the last unpin deletes it
        return;
    }
    delete junction;
}

void JunctionTable::unpin(Junction* junction) {
    if (--junction->tablePins_ == 0 && junction->retired_) delete junction;
}

unsigned long JunctionTable::addJunction(Junction* junction) {
    Lock lock(mutex_);
    return doAddJunction(lock, junction);
}

// Waits for the holds to end, or with untilAlone for the waiters to leave; false means that the
// time ran out. With untilAlone the caller must have taken itself out of waiters, or the wait
// could not succeed.
bool JunctionTable::waitWhileHeld(Lock& lock, JunctionTableEntry* entry, bool untilAlone) {
    auto done = [&] {
        return untilAlone ? entry->waiters == 0
                          : (entry->sharedCount.load() == 0 &&
                             entry->state != JunctionTableEntry::EXCLUSIVE);
    };
    if (deleteTimeout_ <= 0) {
        changed_.wait(lock, done);
        return true;
    }
    // The timeout is in seconds, so 5 gives 5000 ms. The end is fixed once, and wake-ups in
    // between do not extend it.
    const int64_t until = kv::fiber::now_ms() + static_cast<int64_t>(deleteTimeout_) * 1000;
    while (!done()) {
        const int64_t left = until - kv::fiber::now_ms();
        if (left <= 0) return false;
        changed_.waitFor(lock, left);
    }
    return true;
}

// Deletes in two stages: first the holds have to end, then the entry is hidden and its waiters
// have to leave. Each stage has the full timeout, so a removal can take twice that long. A caller
// that finds another thread deleting the entry gets 0 without waiting for it to finish.
unsigned long JunctionTable::waitDeleteEntry(Lock& lock, JunctionTableEntry* entry, bool deleteFile) {
    const std::string point = entry->junction->point();
    ++entry->waiters;
    ++entry->exclusiveWanted;
    bool freed = waitWhileHeld(lock, entry, false);
    --entry->exclusiveWanted;
    --entry->waiters;
    if (!freed) {
        changed_.notify_all();
        logStatus(QNFWA1212E, point, 12);
        return QNFWA1225E;
    }
    if (entry->state == JunctionTableEntry::DELETING) {
        changed_.notify_all();
        return 0;
    }
    // Read only now, because the junction may have been replaced during the wait.
    Junction* j = entry->junction;
    // A junction that another one partners with cannot go first. Removing the partnering one
    // clears this label through settlePartner.
    if (virtualHost_ && !j->isPartnering() && !j->partnerLabel().empty()) return QNFWA1250E;
    // From here the look-ups by name pass over the entry, and requests that wake up on it search
    // again.
    entry->state = JunctionTableEntry::DELETING;
    changed_.notify_all();
    if (!waitWhileHeld(lock, entry, true)) {
        // Nothing has been deleted yet, so the entry simply becomes visible to look-ups again.
        entry->state = JunctionTableEntry::FREE;
        changed_.notify_all();
        logStatus(QNFWA1212E, point, 12);
        return QNFWA1225E;
    }
    if (deleteFile) {
        unsigned long st = 0;
        db_.delete_jct(point.c_str(), &st);
        // The junction leaves the table even so; a record that stayed in the database is met again
        // at the next load.
        if (st != 0) logStatus(QNFWA1212E, point, st);
    }
    auto it = findByJunction(j);
    std::unique_ptr<JunctionTableEntry> owned = std::move(*it);
    entries_.erase(it);
    if (virtualHost_ && j->isPartnering() && !j->partnerLabel().empty()) {
        // The entry is out of the table: the partner ends up with nobody,
        // unless a new junction took the label while this waited.
        settlePartner(lock, j->partnerLabel(), point, deleteFile);
    }
    j->onDeactivate();
    // Detached before the entry is destroyed, so that retire alone decides when the junction is
    // deleted: at once, or at the last unpin.
    owned->junction = nullptr;
    owned.reset();
    retire(j);
    changed_.notify_all();
    return 0;
}

unsigned long JunctionTable::removeJunction(const char* name, bool deleteFile) {
    Lock lock(mutex_);
    if (!open_ || name == nullptr) return QNFWA1201E;
    // Entries being deleted are not skipped as in findExact, so a second removal of the same name
    // reaches waitDeleteEntry and gets 0 instead of QNFWA1201E.
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& entry) { return entry->junction->point() == name; });
    if (it == entries_.end()) return QNFWA1201E;
    unsigned long st = waitDeleteEntry(lock, it->get(), deleteFile);
    notifyListeners(lock);
    return st;
}

// Changes the database alone; the junction in the table and the listeners do not learn of it.
unsigned long JunctionTable::updateJunctionDB(tarv_jct_s_t* record) {
    Lock lock(mutex_);
    if (!open_) return QNFWA1201E;
    unsigned long st = 0;
    db_.add_jct(record, record->jct_point, &st);
    if (st != 0) logStatus(QNFWA1249E, record->jct_point != nullptr ? record->jct_point : "", st);
    return st;
}

// Appends to the list without clearing it, and includes entries that are being deleted. A closed
// table adds nothing and still returns 0.
unsigned long JunctionTable::listJunctions(std::vector<std::string>* list) {
    Lock lock(mutex_);
    if (!open_) return 0;
    for (const auto& entry : entries_) list->push_back(entry->junction->point());
    return 0;
}

// Removes the junctions nobody holds, waits for or has pinned, and returns true once none is left,
// so it can be called until it does. The database is not touched and the listeners are not told.
bool JunctionTable::deleteIdleJunctions() {
    Lock lock(mutex_);
    if (!open_) return true;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if ((*it)->currentState() == JunctionTableEntry::FREE && (*it)->waiters == 0 &&
            (*it)->junction->tablePins_ == 0) {
            (*it)->junction->onDeactivate();
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    return entries_.empty();
}

void JunctionTable::getFileName(const char* name, char** fileName, unsigned long* status) {
    db_.get_file_name(name, fileName, status);
}

void JunctionTable::fetchFromDb(const char* name, tarv_jct_s_t* record, unsigned long* status) {
    db_.fetch_jct(record, const_cast<char*>(name), status);
}

void JunctionTable::addJunctionTableListener(JunctionTableListener* listener) {
    std::lock_guard<std::mutex> hold(listenerMutex_);
    listeners_.push_back(listener);
}

void JunctionTable::removeJunctionTableListener(JunctionTableListener* listener) {
    std::lock_guard<std::mutex> hold(listenerMutex_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// Enters and returns with the mutex held but gives it up to call the listeners, so callers must
// not rely on entries or iterators afterwards. If a round is already running, it leaves a flag and
// returns at once.
void JunctionTable::notifyListeners(Lock& lock) {
    if (notifyInProgress_) {
        notifyAgain_ = true;
        return;
    }
    notifyInProgress_ = true;
    lock.unlock();
    {
        std::lock_guard<std::mutex> hold(listenerMutex_);
        do {
            lock.lock();
            // Cleared before the listeners run, so that a change made during the round sets it
            // again and leads to another round.
            notifyAgain_ = false;
            lock.unlock();
            // A copy: a listener may register or unregister while it runs.
            std::vector<JunctionTableListener*> round = listeners_;
            for (JunctionTableListener* listener : round) listener->junctionTableChanged(this);
            lock.lock();
            bool again = notifyAgain_;
            lock.unlock();
            if (!again) break;
        } while (true);
    }
    lock.lock();
    notifyInProgress_ = false;
}

void JunctionTable::deleteAll() {
    for (auto& entry : entries_) entry->junction->onDeactivate();
    entries_.clear();
}

void JunctionTable::closeTable() {
    Lock lock(mutex_);
    // A second close does nothing, so destroying a table that was closed before does not notify
    // again.
    if (!open_) return;
    deleteAll();
    open_ = false;
    notifyListeners(lock);
}

// Takes over root in each case: it ends up in the table or is deleted, also on failure, so the
// caller must not use it afterwards.
unsigned long JunctionTable::openTable(Junction* root) {
    Lock lock(mutex_);
    if (open_) {
        delete root;
        return 0;
    }
    unsigned long st = doOpenTable(root);
    if (st != 0) return st;
    open_ = true;
    notifyListeners(lock);
    return 0;
}

unsigned long JunctionTable::doOpenTable(Junction* root) {
    unsigned long st = 0;
    db_.test_root(&st);
    if (root != nullptr) {
        // A database without a root gets this one, and no further records are read. Otherwise the
        // stored root counts and the one passed in is deleted.
        if (st == JDB_NO_ROOT) {
            unsigned long wst = writeRecord(root);
            if (wst != 0) {
                logStatus(QNFWA1213E, root->point(), wst);
                delete root;
                return QNFWA1226E;
            }
            entries_.push_back(std::make_unique<JunctionTableEntry>(root));
            root->onActivate(entries_.back().get());
            return 0;
        }
        delete root;
    }
    db_.iter_start(&st);
    while (st == 0) {
        char* rawPoint = nullptr;
        db_.iter_next_jct(&rawPoint, &st);
        if (st != 0) break;
        std::string point = rawPoint;
        std::free(rawPoint);
        // Points with a leading slash belong to the ordinary table and the others to the virtual
        // host table: "/demo" is skipped when virtualHost_ is true, "demo" when it is false.
        if ((point[0] == '/') == virtualHost_) continue;
        RecordGuard guard;
        unsigned long fst = 0;
        db_.fetch_jct(&guard.record, point.data(), &fst);
        // One unreadable record costs that junction alone, while another fetch error ends the
        // load.
        if (fst == JDB_READ_FAILED) {
            logStatus(QNFWA1214W, point, fst);
            continue;
        }
        if (fst != 0) {
            st = fst;
            break;
        }
        tarv_jct_s_t& record = guard.record;
        if (record.type > 6) {
            logStatus(QNFWA1214W, point, 0);
            continue;
        }
        if (record.type == JCT_TYPE_LOCAL && kxcfg.junction_disable_local_junctions) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_warning, QNFWA1257E, point.c_str());
            continue;
        }
        if (((recordFlags(record) & JCT_FLAG_VIRTUAL_HOST) != 0) != virtualHost_) continue;
        Junction* j = nullptr;
        unsigned long bst = JunctionFactory::buildJunction(&record, &j);
        // A record without a replica set gets a second try with its virtual host name, taken from
        // the first server unless it is local. The change is stored once the junction builds; if
        // storing fails, the junction is dropped and the error handled below.
        if (bst == QNFAD0753E && (record.replica_set == nullptr || record.replica_set[0] == '\0')) {
            const char* host = record.type == JCT_TYPE_LOCAL ? record.local.virtual_host
                               : record.ext.server_count > 0 ? record.ext.servers[0].virtual_host
                                                             : nullptr;
            if (host != nullptr) {
                record.replica_set = strdup(host);
                bst = JunctionFactory::buildJunction(&record, &j);
                if (bst == 0) {
                    db_.add_jct(&record, record.jct_point, &bst);
                    if (bst != 0) {
                        delete j;
                        j = nullptr;
                    }
                }
            }
        }
        if (bst == QNFWA1218E) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1228E, point.c_str());
            // The table does not open when its root cannot be built; other junctions are logged
            // and left out.
            if (point == "/") {
                st = bst;
                break;
            }
            continue;
        }
        if (bst != 0) {
            if (point == "/") {
                st = bst;
                break;
            }
            char* file = nullptr;
            unsigned long nst = 0;
            db_.get_file_name(point.c_str(), &file, &nst);
            const char* text = kvw_i18n_msg(bst);
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1230E, point.c_str(),
                            file != nullptr ? file : "", text != nullptr ? text : "");
            std::free(file);
            continue;
        }
        // Not activated yet: the load may still fail, and checkLoadedPartners may drop the entry.
        entries_.push_back(std::make_unique<JunctionTableEntry>(j));
    }
    // A status of its own, so that the one that ended the loop is kept for the test below.
    unsigned long dst = 0;
    db_.iter_done(&dst);
    if (st != JDB_NO_MORE && st != JDB_READ_FAILED && st != 0) {
        logStatus(QNFWA1211E, directory_, st);
        entries_.clear();
        return st;
    }
    if (virtualHost_) checkLoadedPartners();
    for (auto& entry : entries_) entry->junction->onActivate(entry.get());
    return 0;
}

// Keeps a partnering junction whose partner is not partnering itself, names it back and has the
// same host. One that fails a test leaves the table but not the database; one whose partner is
// absent stays.
void JunctionTable::checkLoadedPartners() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        Junction* j = (*it)->junction;
        if (!j->isPartnering()) {
            ++it;
            continue;
        }
        auto pit = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) {
            return e->junction->point() == j->partnerLabel();
        });
        if (pit == entries_.end()) {
            ++it;
            continue;
        }
        Junction* p = (*pit)->junction;
        const char* jp = j->point().c_str();
        const char* pp = p->point().c_str();
        bool drop = false;
        if (p->isPartnering()) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1241E, jp, pp);
            drop = true;
        } else if (p->partnerLabel() == j->point()) {
            if (!j->virtualHostname().empty() && !p->virtualHostname().empty() &&
                strcasecmp(j->virtualHostname().c_str(), p->virtualHostname().c_str()) == 0) {
                j->setPartnerPort(p->port());
                p->setPartnerPort(j->port());
            } else {
                KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1243E, jp, pp);
                drop = true;
            }
        } else {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1242E, jp, pp,
                            p->partnerLabel().c_str());
            drop = true;
        }
        it = drop ? entries_.erase(it) : std::next(it);
    }
}

// The guard covers the pointer alone and is released before the listener lists are changed. Those
// calls wait for listenerMutex_, which a running round holds, so a callback that took the guard
// could otherwise deadlock with this.
bool JunctionTableListener::followTable(JunctionTable* table, JunctionTable** current,
                                        std::mutex& guard) {
    JunctionTable* old = nullptr;
    {
        std::lock_guard<std::mutex> pointing(guard);
        if (table == *current) return false;
        old = *current;
        *current = table;
    }
    if (old != nullptr) old->removeJunctionTableListener(this);
    if (table != nullptr) table->addJunctionTableListener(this);
    return true;
}
