// A session cache for tests that only knows its replica sets: new keys come
// for those sets alone (QNFNS1065E otherwise), and it holds no sessions. It
// stands where a distributed cache's replica-set check is what a test needs.
#ifndef KVTEST_REPLICA_SET_CACHE_H
#define KVTEST_REPLICA_SET_CACHE_H

#include <sstream>
#include <string>
#include <vector>

#include "dvweb/session/KXCache.h"
#include "dvweb/session/KXLocalCacheKey.h"
#include "wns_msgs.h"

namespace kvtest {

// Answers each call of the cache interface at once from a list of names that the constructor fills
// and nothing changes later. getNewKey is the one method that reads the list. The others put a
// fixed status in *status, null the out pointers that findEntry, popEntry and unlockEntry have,
// and otherwise leave their arguments alone.
class ReplicaSetCache : public KXCache {
  public:
    // Names separated by blanks.
    explicit ReplicaSetCache(const char* names) {
        // A null argument gives an empty list, so getNewKey then refuses each name.
        std::istringstream in(names != nullptr ? names : "");
        std::string name;
        while (in >> name) sets_.push_back(name);
    }

    // Matches whole names, case included: with "alpha beta", "beta" gets a key, while "bet" gets
    // nullptr and QNFNS1065E. The key comes from new and no pointer to it is kept here.
    KXCacheKey* getNewKey(const char* replicaSet, unsigned long* status) override {
        *status = 0;
        for (const std::string& name : sets_) {
            // The null test has to come first, because comparing a std::string with a null char
            // pointer is undefined.
            if (replicaSet != nullptr && name == replicaSet) return new KXLocalCacheKey(replicaSet);
        }
        *status = QNFNS1065E;
        return nullptr;
    }

    void addEntry(KXCacheKey*, KXCacheEntry*, long, unsigned long* status) override { *status = QNFNS1201E; }
    void findEntry(KXCacheKey*, ExtendTimer, KXCacheEntry** entry, unsigned long* status) override {
        *entry = nullptr;
        *status = QNFNS1052W;
    }
    void maintainSessionPolicy(KXCacheEntry**, unsigned long* status) override { *status = 0; }
    void removeEntry(KXCacheEntry*, unsigned long* status) override { *status = QNFNS1201E; }
    // Succeeds without reading the list of keys, since there is no entry to remove.
    void removeEntriesByKey(ZArrayList_7_0_0*, unsigned long* status) override { *status = 0; }
    void pushEntry(KXCacheEntry*, KXCacheEntry*, unsigned long* status) override { *status = QNFNS1201E; }
    void popEntry(KXCacheEntry*, KXCacheEntry** original, unsigned long* status) override {
        *original = nullptr;
        *status = QNFNS1201E;
    }
    void renameEntry(KXCacheEntry*, KXCacheKey*, unsigned long* status) override { *status = QNFNS1201E; }
    void reactivateEntry(KXCacheEntry*, unsigned long* status) override { *status = QNFNS1201E; }
    void setEntryInactivityTimeout(KXCacheEntry*, unsigned long* status) override { *status = QNFNS1201E; }
    void unlockEntry(KXCacheEntry*, KXCacheKey** newKey, unsigned long* status) override {
        // newKey may be null here, whereas findEntry and popEntry write through their out pointers
        // untested.
        if (newKey != nullptr) *newKey = nullptr;
        *status = QNFNS1201E;
    }
    void getSessionList(const char*, ZArrayList_7_0_0*, unsigned long* status) override { *status = 0; }
    void flushLocalCache(unsigned long* status) override { *status = 0; }
    void registerAuthFailure(const char*, const char*, const char*, unsigned long* status) override { *status = 0; }

  private:
    std::vector<std::string> sets_;
};

}  // namespace kvtest

#endif
