// The per-session store of junction single sign-on tokens: junction name to
// token record, under one mutex, with a condition and a fetch flag so that
// of several requests of one session needing tokens at once only one asks
// the token service while the others wait for its result. Counted, because
// requests keep using it after the session entry went back to the cache:
// every request of the session takes and drops a count, so the count is an
// atomic of its own and never takes the mutex the token records need.
#ifndef KX_CREDSCACHE_KXJUNCTIONSESSIONINFO_H
#define KX_CREDSCACHE_KXJUNCTIONSESSIONINFO_H

#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

#include "credscache/KXCountedReference.h"
#include "credscache/KXJunctionTokenInfo.h"
#include "kv/fiber/parker.h"

class KXJunctionSessionInfo {
  public:
    using Data = KXJunctionTokenInfo;

    // Holds one count on an object while it points at one.
    using Reference = KXCountedReference<KXJunctionSessionInfo>;

    // Holds an object's mutex and one junction's record while set.
    class DataReference {
      public:
        DataReference() = default;
        DataReference(const DataReference&) = delete;
        DataReference& operator=(const DataReference&) = delete;
        ~DataReference() { release(); }

        // Locks `info` and finds (or makes) the record of the junction.
        unsigned long set(KXJunctionSessionInfo* info, const char* junctionName);
        unsigned long release();
        KXJunctionSessionInfo* info() const { return info_; }
        Data* data() const { return data_; }

      private:
        KXJunctionSessionInfo* info_ = nullptr;
        Data* data_ = nullptr;
    };

    KXJunctionSessionInfo();
    KXJunctionSessionInfo(const KXJunctionSessionInfo&) = delete;
    KXJunctionSessionInfo& operator=(const KXJunctionSessionInfo&) = delete;
    ~KXJunctionSessionInfo();

    unsigned long lock();
    unsigned long unlock();
    // Both always 0: a count cannot fail.
    unsigned long getReference();
    // The last release frees the object.
    static unsigned long releaseReference(KXJunctionSessionInfo* info);

    // With the mutex held. No fetch running: the caller becomes the
    // fetcher. Otherwise waits once for the running fetch to end.
    unsigned long waitForData(bool& isFetcher);
    // With the mutex held: the fetch has ended (either way); wakes all.
    unsigned long dataHasArrived();

    // Holders of a Reference (for the requests-in-progress count): a
    // snapshot, as the other requests come and go meanwhile.
    int referenceCount() const { return references_.load(std::memory_order_acquire); }

  private:
    pthread_mutex_t mutex_;
    // Requests waiting for the fetcher park on it: the fetcher may be a
    // coroutine of the same serving thread.
    kv::fiber::Condition condition_;
    bool fetching_ = false;
    std::atomic<int> references_{0};
    std::unordered_map<std::string, std::unique_ptr<Data>> records_;
};

#endif
