// A process-wide cache of message texts by identifier: each text is looked
// up once (catalog, else the built-in tables) and kept until the cache goes.
// Look-ups run in parallel under a shared lock; texts handed out stay valid
// for the cache's life and belong to it.
#ifndef DVS_DVSMSGCACHE_H
#define DVS_DVSMSGCACHE_H

#include <pthread.h>

class DVSMsgCache {
public:
    DVSMsgCache();
    ~DVSMsgCache();
    DVSMsgCache(const DVSMsgCache&) = delete;
    DVSMsgCache& operator=(const DVSMsgCache&) = delete;

    const char* getMessage(unsigned id);
    const char* searchHashTable(unsigned id);
    // Caches *text under id (the cache owns it from now on); when another
    // thread cached id meanwhile, *text is freed and replaced by the cached
    // text. 0, or the lock's error.
    int addToHashTable(unsigned id, const char** text);

    static constexpr unsigned kBuckets = 97;

private:
    struct Node {
        unsigned id;
        char* text;
        Node* next;
    };
    Node* buckets_[kBuckets] = {};
    pthread_rwlock_t lock_;
};

#endif
